#include "apply/row_copy.h"

#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "db/statement.h"
#include "apply/copy_error.h"
#include "view/side_text.h"
#include "apply/source_reader.h"
#include "apply/table_structure.h"
#include "apply/window_source_read.h"
#include "text/names.h"

#include <QString>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace replication {
namespace {

// Which source column feeds each destination column the server does not compute (none: the
// source lacks it).
struct Pairing {
    std::vector<std::string> columns;
    std::vector<std::optional<size_t>> sources;
    std::vector<std::optional<size_t>> keySources;  // per primary-key column

    bool pairsAny() const
    {
        return std::any_of(sources.begin(), sources.end(), [](const auto& index) { return index.has_value(); });
    }
    // Whether the read gives every column the destination table writes. A missing table
    // (no columns) is created from a read of every column, so no kept read covers it.
    bool pairsEvery() const
    {
        return !columns.empty() &&
               std::all_of(sources.begin(), sources.end(), [](const auto& index) { return index.has_value(); });
    }
    // The columns a row writes: those the source feeds. A destination column the origin lacks
    // is the destination's own: an updated row keeps its value there, an inserted row takes
    // the column's default.
    Pairing written() const
    {
        Pairing fed{{}, {}, keySources};
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!sources[i])
                continue;
            fed.columns.push_back(columns[i]);
            fed.sources.push_back(sources[i]);
        }
        return fed;
    }
};

std::optional<size_t> sourceIndex(const std::vector<db::FieldInfo>& fields, const std::string& name)
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (text::sameName(fields[i].name, name))
            return i;
    return std::nullopt;
}

Pairing pairColumns(const TableStructure& destination, const std::vector<db::FieldInfo>& fields)
{
    Pairing pairing;
    for (const ColumnDefinition& column : destination.columns) {
        if (column.generated)
            continue;  // the server computes it; writing it would fail every row
        pairing.columns.push_back(column.name);
        pairing.sources.push_back(sourceIndex(fields, column.name));
    }
    for (const std::string& key : destination.primaryKey)
        pairing.keySources.push_back(sourceIndex(fields, key));
    return pairing;
}

// A row's primary-key values, as an update's WHERE takes them.
std::vector<db::Value> keyValues(const Pairing& pairing, const std::vector<db::Value>& row)
{
    std::vector<db::Value> keys;
    for (const auto& index : pairing.keySources)
        keys.push_back(index ? row[*index] : db::Value::null());
    return keys;
}

std::string columnList(const std::vector<std::string>& columns)
{
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i)
        list += (i ? ", " : "") + db::quoteIdentifier(columns[i]);
    return list;
}

std::string insertStatement(const std::string& table, const Pairing& pairing, size_t rows)
{
    std::string tuple = "(";
    for (size_t i = 0; i < pairing.columns.size(); ++i)
        tuple += i ? ", ?" : "?";
    tuple += ")";
    std::string sql = "INSERT INTO " + db::quoteIdentifier(table) + " (" + columnList(pairing.columns) + ") VALUES ";
    for (size_t i = 0; i < rows; ++i)
        sql += (i ? ", " : "") + tuple;
    return sql;
}

std::string updateStatement(const std::string& table, const Pairing& pairing, const TableStructure& destination)
{
    std::string sql = "UPDATE " + db::quoteIdentifier(table) + " SET ";
    for (size_t i = 0; i < pairing.columns.size(); ++i)
        sql += (i ? ", " : "") + db::quoteIdentifier(pairing.columns[i]) + " = ?";
    sql += " WHERE ";
    for (size_t i = 0; i < destination.primaryKey.size(); ++i)
        sql += (i ? " AND " : "") + db::quoteIdentifier(destination.primaryKey[i]) + " = ?";
    return sql;
}

// Sends the copied rows to the destination in groups bounded by rows, bytes and markers.
// With bulk execution a group is one call of a single-row statement for all its rows;
// without it, one multi-row INSERT (append) or a statement per row. A group call that
// fails for one row's values failed as a whole (the server undoes the statement), so it is
// sent again in halves, each half that fails in halves again, down to the failing row: its
// error is its own, the rows before it stay and none after it is sent, as when every row is
// sent alone, in about twice log2(rows) calls instead of one per row. Duplicates of an append
// go row by row instead: each is skipped, and there may be many.
class RowWriter {
public:
    struct Shape {
        std::size_t rows;
        std::size_t bytes;
        bool bulk;
    };

    RowWriter(db::Connection& destino, const std::string& table, const TableStructure& structure,
              const Pairing& pairing, RowCopy::Mode mode, Shape shape)
        : destino_(destino), table_(table), structure_(structure), pairing_(pairing), mode_(mode), shape_(shape)
    {
        const std::size_t markers =
            pairing.columns.size() + (mode == RowCopy::Mode::Update ? pairing.keySources.size() : 0);
        const bool multiRow = !shape.bulk && mode == RowCopy::Mode::Append && !structure.hasLargeColumn();
        if (!shape.bulk && !multiRow)
            shape_.rows = 1;
        else if (multiRow)
            shape_.rows =
                std::max<std::size_t>(1, std::min(shape_.rows, kMaxMarkers / std::max<std::size_t>(markers, 1)));
    }

    // Asked right before each write the writer sends.
    void beforeWriting(std::function<void()> hook) { beforeWrite_ = std::move(hook); }

    void add(SourceRow row)
    {
        if (!group_.empty() && (group_.size() >= shape_.rows || groupBytes_ + row.bytes > shape_.bytes))
            send();
        groupBytes_ += row.bytes;
        group_.push_back(parameters(std::move(row.values)));
    }

    RowCopy::Result finish()
    {
        send();
        return std::move(result_);
    }

    // Counts, as they go, the rows sent without error (skipped duplicates among them).
    void countSentRows(std::size_t* sent) { sent_ = sent; }
    // Tells, for rows as the statement binds them, whether each one's primary key is in the
    // destination now: an appended group that meets a duplicate then sends only the others.
    using KeysThere = std::function<std::vector<bool>(const std::vector<std::vector<db::Value>>&)>;
    void askKeysThere(KeysThere keysThere) { keysThere_ = std::move(keysThere); }
    // The write statement last prepared or sent: after a failure, the one the destination refused.
    const std::string& lastStatement() const { return lastStatement_; }

private:
    static constexpr std::size_t kMaxMarkers = 65535;

    // The row's values in the statement's order; each source value is moved, not copied,
    // except a key value an update also needs for its WHERE.
    std::vector<db::Value> parameters(std::vector<db::Value>&& source) const
    {
        std::vector<db::Value> values;
        values.reserve(pairing_.sources.size() + pairing_.keySources.size());
        std::vector<db::Value> keys;
        if (mode_ == RowCopy::Mode::Update)
            for (const auto& index : pairing_.keySources)
                keys.push_back(index ? source[*index] : db::Value::null());
        for (const auto& index : pairing_.sources)
            values.push_back(index ? std::move(source[*index]) : db::Value::null());
        for (db::Value& key : keys)
            values.push_back(std::move(key));
        return values;
    }

    void send()
    {
        if (group_.empty())
            return;
        if (beforeWrite_)
            beforeWrite_();
        try {
            sendRange(0, group_.size());
            sent(group_.size());
        } catch (const db::DbError& error) {
            // Only a row's own fault is worth finding by sending the rows again; a lock wait
            // or a deadlock would only be waited for a second time.
            if (!error.belongsToOneRow() || group_.size() == 1)
                throw;
            if (mode_ != RowCopy::Mode::Append || error.code() != db::server_error::kDuplicateEntry)
                sendHalves(0, group_.size());
            else if (!sendThoseNotThere())
                sendRowByRow();
        }
        group_.clear();
        groupBytes_ = 0;
    }

    void sent(std::size_t rows)
    {
        if (sent_)
            *sent_ += rows;
    }

    // The rows [begin, end) of the group, at least two, after they failed together.
    void sendHalves(std::size_t begin, std::size_t end)
    {
        const std::size_t middle = begin + (end - begin) / 2;
        for (const auto& [from, to] : {std::pair{begin, middle}, std::pair{middle, end}}) {
            if (to - from == 1) {
                sendRow(group_[from]);
                sent(1);
                continue;
            }
            try {
                sendRange(from, to);
            } catch (const db::DbError& error) {
                if (!error.belongsToOneRow())
                    throw;
                sendHalves(from, to);
                continue;
            }
            sent(to - from);
        }
    }

    void sendRange(std::size_t begin, std::size_t end)
    {
        if (end - begin == 1) {
            // A row alone (the usual change, or one too large to share a call) goes as it is.
            sendRow(group_[begin]);
        } else if (shape_.bulk) {
            const std::vector<std::vector<db::Value>> rows(group_.begin() + static_cast<std::ptrdiff_t>(begin),
                                                           group_.begin() + static_cast<std::ptrdiff_t>(end));
            single().executeMany(rows);
            counted(single());
        } else {
            std::vector<db::Value> flat;
            for (std::size_t row = begin; row < end; ++row)
                for (const auto& value : group_[row])
                    flat.push_back(value);  // kept: a failure sends the rows again
            db::PreparedStatement& statement = multiRow(end - begin);
            statement.execute(flat);
            counted(statement);
        }
    }

    // After a group met a duplicate: the rows whose primary key the destination has are the
    // ones a statement each would see refused as duplicates, so the others go as one call.
    // False (nothing sent) when that call fails too, for a key the others share among
    // themselves or with a secondary unique key, or for any other row's fault: the group then
    // goes row by row, as it always did.
    bool sendThoseNotThere()
    {
        if (!keysThere_)
            return false;
        const std::vector<bool> there = keysThere_(group_);
        std::vector<std::vector<db::Value>> absent;
        for (std::size_t row = 0; row < group_.size(); ++row)
            if (!there[row])
                absent.push_back(group_[row]);
        if (absent.size() == group_.size())
            return false;
        if (!absent.empty()) {
            try {
                if (absent.size() == 1) {
                    single().execute(absent.front());
                    counted(single());
                } else if (shape_.bulk) {
                    single().executeMany(absent);
                    counted(single());
                } else {
                    std::vector<db::Value> flat;
                    for (const auto& row : absent)
                        flat.insert(flat.end(), row.begin(), row.end());
                    db::PreparedStatement& statement = multiRow(absent.size());
                    statement.execute(flat);
                    counted(statement);
                }
            } catch (const db::DbError& error) {
                if (!error.belongsToOneRow())
                    throw;
                return false;
            }
        }
        sent(group_.size());
        return true;
    }

    void sendRowByRow()
    {
        for (const auto& row : group_) {
            sendRow(row);
            sent(1);
        }
    }

    // An appended row whose primary or unique key is already in the destination is skipped,
    // and the row there keeps its values. Only that: every other refusal (a foreign key, a
    // check, a value strict mode rejects) fails the copy, where IGNORE would have made it a
    // warning and the change would have counted as carried. A duplicate makes a group fail
    // as a whole, so its rows go again one by one and only the existing ones are skipped.
    void sendRow(const std::vector<db::Value>& row)
    {
        try {
            single().execute(row);
        } catch (const db::DbError& error) {
            if (mode_ == RowCopy::Mode::Append && error.code() == db::server_error::kDuplicateEntry)
                return;
            throw;
        }
        counted(single());
    }

    db::PreparedStatement& single()
    {
        if (!single_) {
            singleSql_ = mode_ == RowCopy::Mode::Update ? updateStatement(table_, pairing_, structure_)
                                                        : insertStatement(table_, pairing_, 1);
            lastStatement_ = singleSql_;
            single_ = destino_.prepared(singleSql_);
        }
        lastStatement_ = singleSql_;
        return *single_;
    }

    db::PreparedStatement& multiRow(std::size_t rows)
    {
        if (!groupStatement_ || groupStatementRows_ != rows) {
            // Full groups recur; the last, shorter one of a copy is prepared for itself.
            groupSql_ = insertStatement(table_, pairing_, rows);
            lastStatement_ = groupSql_;
            groupStatement_ = rows == shape_.rows ? destino_.prepared(groupSql_)
                                                  : std::make_shared<db::PreparedStatement>(destino_, groupSql_);
            groupStatementRows_ = rows;
        }
        lastStatement_ = groupSql_;
        return *groupStatement_;
    }

    void counted(db::PreparedStatement& statement)
    {
        result_.rowsWritten += statement.affectedRows();
        collectWarnings();
    }

    void collectWarnings()
    {
        if (destino_.warningCount() == 0)
            return;
        db::Statement warnings(destino_, "qryAvisos");
        warnings.setText("SHOW WARNINGS");
        warnings.open();
        const size_t code = warnings.fieldIndex("Code"), message = warnings.fieldIndex("Message");
        for (; !warnings.eof(); warnings.next())
            if (warnings.value(code).bytesValue() != std::to_string(db::server_error::kDuplicateEntry))
                result_.warnings.push_back(warnings.value(message).bytesValue());
    }

    std::function<void()> beforeWrite_;
    db::Connection& destino_;
    const std::string& table_;
    const TableStructure& structure_;
    const Pairing& pairing_;
    RowCopy::Mode mode_;
    Shape shape_;
    std::shared_ptr<db::PreparedStatement> single_;
    std::shared_ptr<db::PreparedStatement> groupStatement_;
    std::string singleSql_;
    std::string groupSql_;
    std::string lastStatement_;  // the write last prepared or sent
    std::size_t groupStatementRows_ = 0;
    std::vector<std::vector<db::Value>> group_;
    std::size_t groupBytes_ = 0;
    std::size_t* sent_ = nullptr;
    KeysThere keysThere_;
    RowCopy::Result result_;
};

// `write` run with the writer's refused statement kept in `failedWrite` when the destination
// refuses it; an origin's failure leaves it empty.
RowCopy::Result keepingFailedWrite(const RowWriter& writer, std::string& failedWrite,
                                   const std::function<RowCopy::Result()>& write)
{
    try {
        return write();
    } catch (const OriginFailure&) {
        throw;
    } catch (...) {
        failedWrite = writer.lastStatement();
        throw;
    }
}

// How a copy's writes are grouped: within the limits, at most half the destination's packet.
RowWriter::Shape writerShape(const RowCopy::Limits& limits, std::size_t maxAllowedPacket, bool bulk)
{
    return {limits.groupRows, std::min(limits.groupBytes, maxAllowedPacket / 2), limits.bulk && bulk};
}

// Where each primary-key column is among the values an insert binds; nothing when the
// origin does not feed one of them.
std::optional<std::vector<std::size_t>> keyPositions(const TableStructure& destination, const Pairing& written)
{
    std::vector<std::size_t> positions;
    for (const std::string& key : destination.primaryKey) {
        const auto at = std::find_if(written.columns.begin(), written.columns.end(),
                                     [&](const std::string& column) { return text::sameName(column, key); });
        if (at == written.columns.end())
            return std::nullopt;
        positions.push_back(static_cast<std::size_t>(at - written.columns.begin()));
    }
    return positions;
}

// The refusals every copy makes before it writes, in their order.
void requireKeyAndMapping(const TableStructure& destination, const Pairing& pairing)
{
    if (destination.primaryKey.empty())
        throw copyError("Key fields are not defined");
    if (!pairing.pairsAny())
        throw copyError("Mapping of source to destination fields is not defined");
}

}  // namespace

void RowCopy::noteUncopied(const std::string& table, const TableStructure& destination,
                           const std::vector<db::FieldInfo>& fields)
{
    // A column added on the origin and not on the destination would otherwise be dropped at
    // every copy without a word; a missing destination table is created, not noted.
    if (destination.columns.empty())
        return;
    std::vector<std::string> missing;
    for (const db::FieldInfo& field : fields) {
        const bool there =
            std::any_of(destination.columns.begin(), destination.columns.end(),
                        [&](const ColumnDefinition& column) { return text::sameName(column.name, field.name); });
        if (!there)
            missing.push_back(field.name);
    }
    // When no column pairs at all the copy fails with its own error, which says it.
    if (missing.size() == fields.size())
        return;
    std::vector<std::string>& told = toldUncopied_[table];
    if (missing == told)
        return;
    told = missing;
    if (!missing.empty())
        uncopied_.push_back({table, std::move(missing)});
}

RowCopy::RowCopy(db::Connection& origem, db::Connection& destino)
    : origem_(origem), destino_(destino), keptReads_(origem)
{}

struct RowCopy::Transport {
    std::size_t maxAllowedPacket;
    bool bulk;
};

TableStructure RowCopy::destinationStructure(const std::string& table, const std::optional<std::string>& definition)
{
    // The catalogue is read again only when the table's definition text changed: the text
    // names every column, its type and generation, and every key.
    if (!definition) {
        known_.erase(table);
        return {};
    }
    auto found = known_.find(table);
    if (found != known_.end() && found->second.session == destino_.session() &&
        found->second.definition == *definition) {
        found->second.window = window_;
        return *found->second.structure;
    }
    constexpr size_t kKnownTables = 256;
    if (known_.size() >= kKnownTables)
        known_.clear();
    auto structure = std::make_shared<const TableStructure>(readTableStructure(destino_, table));
    known_[table] = {destino_.session(), *definition, structure, window_};
    return *structure;
}

std::optional<TableStructure> RowCopy::structureOfWindow(const std::string& table) const
{
    if (window_ == 0)
        return std::nullopt;
    auto found = known_.find(table);
    if (found == known_.end() || found->second.window != window_ || found->second.session != destino_.session())
        return std::nullopt;
    return *found->second.structure;
}

std::optional<std::pair<std::string, TableStructure>> RowCopy::windowDefinition(const std::string& table) const
{
    std::optional<TableStructure> structure = structureOfWindow(table);
    if (!structure)
        return std::nullopt;
    return std::pair{known_.at(table).definition, std::move(*structure)};
}

bool RowCopy::coversInWindow(const std::string& table, const std::vector<db::FieldInfo>& fields) const
{
    const std::optional<TableStructure> structure = structureOfWindow(table);
    return structure && pairColumns(*structure, fields).pairsEvery();
}

TableStructure RowCopy::currentStructure(const std::string& table)
{
    if (std::optional<TableStructure> kept = structureOfWindow(table))
        return *kept;
    return destinationStructure(table, tableDefinitionText(destino_, table));
}

void RowCopy::forgetWindowOf(const std::string& table)
{
    // A write that failed may have met a definition changed since: the next copy asks again.
    auto found = known_.find(table);
    if (found != known_.end())
        found->second.window = 0;
}

void RowCopy::beforeWrite()
{
    if (transaction_)
        transaction_->beforeWrite();
}

bool RowCopy::bulkWrites() { return limits_.bulk && transport().bulk; }

bool RowCopy::takeDefinition(const std::string& destinationTable, const std::optional<db::Rows>& answer)
{
    const std::optional<std::string> definition =
        answer ? std::optional<std::string>(tableDefinitionText(*answer)) : std::nullopt;
    return !destinationStructure(destinationTable, definition).columns.empty();
}

RowCopy::Transport RowCopy::transport()
{
    if (knownSession_ != destino_.session() || !destino_.connected()) {
        auto statement = destino_.prepared("SELECT @@max_allowed_packet");
        statement->execute({});
        std::vector<db::Value> row;
        if (!statement->fetch(row))
            throw copyError("The destination's max_allowed_packet is not known");
        maxAllowedPacket_ = static_cast<std::size_t>(std::stoull(row[0].plainText()));
        statement->freeResult();
        bulkSupported_ = db::bulkExecutionSupported(destino_);
        knownSession_ = destino_.session();
    }
    return {maxAllowedPacket_, bulkSupported_};
}

CreatedTable RowCopy::createDestination(const std::string& sourceTable, const std::string& destinationTable,
                                        const std::vector<db::FieldInfo>& fields)
{
    const TableStructure origin = onOrigin([&] { return readTableStructure(origem_, sourceTable); });
    if (origin.columns.empty())
        throw OriginFailure(copyError("Table " + sourceTable + " of the source is not found"));
    std::vector<ColumnDefinition> columns;
    for (const db::FieldInfo& field : fields) {
        auto found = std::find_if(origin.columns.begin(), origin.columns.end(), [&](const ColumnDefinition& column) {
            return text::sameName(column.name, field.name);
        });
        if (found == origin.columns.end())
            throw OriginFailure(copyError("Column " + field.name + " of the source is not in table " + sourceTable));
        ColumnDefinition column = *found;
        column.name = field.name;
        column.generated = false;  // the copy carries the values, not the formula
        columns.push_back(std::move(column));
    }
    db::Statement create(destino_, "qryCriarTabela");
    // A type text the servers do not write is the origin's catalogue's fault.
    create.setText(onOrigin([&] { return createTableStatement(destinationTable, columns, origin); }));
    create.execute();
    CreatedTable created{destinationTable, std::move(columns), {}};
    for (size_t i = 0; i < origin.primaryKey.size(); ++i)
        created.primaryKey.push_back(origin.primaryKey[i] +
                                     (origin.keyPrefixes[i].empty() ? "" : "(" + origin.keyPrefixes[i] + ")"));
    return created;
}

SourceResult RowCopy::runSource(const Source& source, bool mayKeep)
{
    return onOrigin([&]() -> SourceResult {
        if (mayKeep && source.keyColumn && source.parameters.size() == 1)
            if (auto kept = keptReads_.run(source.table, *source.keyColumn, source.parameters.front()))
                return SourceResult(kept, true);
        return SourceResult(std::make_shared<db::PreparedStatement>(origem_, source.sql, source.parameters,
                                                                    db::PreparedStatement::StreamNow{}),
                            false);
    });
}

void RowCopy::keepRead(const Source& source, bool coversDestination, const std::vector<db::FieldInfo>& fields)
{
    if (!source.keyColumn)
        return;
    // A destination column the origin lacks would leave every kept read short of it: such a
    // table is read with every column at each copy.
    if (coversDestination)
        keptReads_.keep(source.table, *source.keyColumn, fields);
    else
        keptReads_.forget(source.table, *source.keyColumn);
}

RowCopy::Result RowCopy::run(const Source& source, const std::string& destinationTable, Mode mode)
{
    failedWrite_.clear();
    try {
        return copy(source, destinationTable, mode);
    } catch (...) {
        forgetWindowOf(destinationTable);
        throw;
    }
}

std::optional<RowCopy::Result> RowCopy::writeRows(const std::string& destinationTable,
                                                  const std::vector<db::FieldInfo>& fields,
                                                  std::vector<std::vector<db::Value>> rows, Mode mode,
                                                  std::size_t* rowsSent)
{
    failedWrite_.clear();
    try {
        const TableStructure destination = currentStructure(destinationTable);
        if (destination.columns.empty())
            return std::nullopt;
        const Pairing pairing = pairColumns(destination, fields);
        noteUncopied(destinationTable, destination, fields);
        requireKeyAndMapping(destination, pairing);
        // A window writes what a change alone writes: a column the origin lacks is the destination's.
        const Pairing written = pairing.written();
        const Transport link = transport();
        RowWriter writer(destino_, destinationTable, destination, written, mode,
                         writerShape(limits_, link.maxAllowedPacket, link.bulk));
        writer.countSentRows(rowsSent);
        writer.beforeWriting([this] { beforeWrite(); });
        if (mode == Mode::Append)
            if (const auto positions = keyPositions(destination, written))
                writer.askKeysThere([&, positions = *positions](const std::vector<std::vector<db::Value>>& bound) {
                    std::vector<std::vector<db::Value>> keys;
                    for (const auto& row : bound) {
                        std::vector<db::Value>& key = keys.emplace_back();
                        for (std::size_t position : positions)
                            key.push_back(row[position]);
                    }
                    return keysPresent(destinationTable, destination, keys);
                });
        std::vector<std::vector<db::Value>> keys;
        Result result = keepingFailedWrite(writer, failedWrite_, [&] {
            for (std::vector<db::Value>& values : rows) {
                if (mode == Mode::Update && rows.size() > 1)
                    keys.push_back(keyValues(pairing, values));
                const std::size_t bytes = wireBytes(values);
                writer.add({std::move(values), bytes});
            }
            return writer.finish();
        });
        result.rowsRead = rows.size();
        // Updates together tell only their sum: which rows were missing is asked for then.
        if (mode == Mode::Update && rows.size() > 1 && result.rowsWritten < rows.size())
            result.rowMatched = keysPresent(destinationTable, destination, keys);
        return result;
    } catch (...) {
        forgetWindowOf(destinationTable);
        throw;
    }
}

std::vector<bool> RowCopy::keysPresent(const std::string& table, const TableStructure& destination,
                                       const std::vector<std::vector<db::Value>>& keys)
{
    // An update by key never adds, removes or re-keys a row (a trigger may not touch its own
    // table), so the keys there now are those that matched. The server compares, as the
    // updates did; each row of the answer lists the keys it equals. Its one column is the
    // program's own, so the statement is kept prepared for the session, the keys padded to a
    // few counts with copies of the first (a padded key's number is past the keys and names
    // none): once kept, an answer costs one round trip.
    const std::size_t count = keptReadSize(keys.size()).value_or(keys.size());
    std::string match;
    for (size_t i = 0; i < destination.primaryKey.size(); ++i)
        match += (i ? " AND " : "") + db::quoteIdentifier(destination.primaryKey[i]) + " = ?";
    std::string list = "CONCAT_WS(','";
    std::string where;
    std::vector<db::Value> parameters;
    const auto keyAt = [&](std::size_t row) -> const std::vector<db::Value>& {
        return row < keys.size() ? keys[row] : keys.front();
    };
    for (size_t row = 0; row < count; ++row) {
        list += ", IF(" + match + ", '" + std::to_string(row) + "', NULL)";
        parameters.insert(parameters.end(), keyAt(row).begin(), keyAt(row).end());
    }
    for (size_t row = 0; row < count; ++row) {
        where += (row ? " OR (" : "(") + match + ")";
        parameters.insert(parameters.end(), keyAt(row).begin(), keyAt(row).end());
    }
    const std::shared_ptr<db::PreparedStatement> read =
        destino_.prepared("SELECT " + list + ") FROM " + db::quoteIdentifier(table) + " WHERE " + where);
    read->execute(parameters);
    std::vector<bool> present(keys.size(), false);
    std::vector<db::Value> row;
    while (read->fetch(row)) {
        const std::string& numbers = row.front().bytesValue();
        for (size_t at = 0; at < numbers.size();) {
            const size_t comma = std::min(numbers.find(',', at), numbers.size());
            const size_t number = std::stoul(numbers.substr(at, comma - at));
            if (number < present.size())
                present[number] = true;
            at = comma + 1;
        }
    }
    read->freeResult();
    return present;
}

RowCopy::Result RowCopy::copy(const Source& source, const std::string& destinationTable, Mode mode)
{
    // The destination's definition is asked for first (unless this window asked already) and
    // read after the source query ran, so the two servers work at the same time; the source
    // query's failure comes first.
    std::optional<TableStructure> kept = structureOfWindow(destinationTable);
    std::optional<db::PendingQuery> definition;
    if (!kept)
        definition.emplace(destino_, tableDefinitionQuery(destinationTable));
    SourceResult query = runSource(source, true);
    TableStructure destination =
        kept ? std::move(*kept) : destinationStructure(destinationTable, tableDefinitionText(*definition));
    Pairing pairing = pairColumns(destination, query.statement().fields());
    if (query.kept() && !pairing.pairsEvery()) {
        // The origin may have gained a column since the read was kept: every column is read.
        query.release();
        query = runSource(source, false);
        pairing = pairColumns(destination, query.statement().fields());
    }
    if (destination.columns.empty()) {
        const std::vector<db::FieldInfo> fields = query.statement().fields();
        // The origin's catalogue is read on the origin's session: the result gives way first.
        query.release();
        created_ = createDestination(source.table, destinationTable, fields);
        if (transaction_)
            transaction_->reopen();
        destination = destinationStructure(destinationTable, tableDefinitionText(destino_, destinationTable));
        query = runSource(source, false);
        pairing = pairColumns(destination, query.statement().fields());
    }
    if (!query.kept())
        keepRead(source, pairing.pairsEvery(), query.statement().fields());
    noteUncopied(destinationTable, destination, query.statement().fields());
    SourceReader reader =
        onOrigin([&] { return SourceReader(std::move(query), limits_.queueRows, limits_.queueBytes); });
    requireKeyAndMapping(destination, pairing);
    const Pairing written = pairing.written();
    const Transport link = transport();
    RowWriter writer(destino_, destinationTable, destination, written, mode,
                     writerShape(limits_, link.maxAllowedPacket, link.bulk));
    writer.beforeWriting([this] { beforeWrite(); });
    std::deque<SourceRow> rows;
    std::uint64_t rowsRead = 0;
    Result result = keepingFailedWrite(writer, failedWrite_, [&] {
        while (onOrigin([&] { return reader.takeAll(rows); })) {
            rowsRead += rows.size();
            for (SourceRow& row : rows)
                writer.add(std::move(row));
            rows.clear();
        }
        return writer.finish();
    });
    result.rowsRead = rowsRead;
    return result;
}

}  // namespace replication
