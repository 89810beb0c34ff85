/*
 * Copies the rows returned by a query on the origin into a destination table, creating that table
 * first when no columns are found for it. run() executes the query, reads the destination's
 * structure, pairs columns by name and feeds the rows one at a time to a RowWriter. The writer
 * flattens them into statement parameters and works in groups of up to 100 rows, each group being
 * one INSERT or a run of single-row statements. finish() must follow the last row, because it
 * sends or commits the incomplete group; abandon() takes its place when a row fails.
 */
#include "replication/row_copy.h"

#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "db/statement.h"
#include "replication/table_structure.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <optional>

namespace replication {
namespace {

constexpr const char* kCopyTag = "[Replicador][RowCopy]";
// Rows per INSERT when rows share a statement, and rows per transaction when each has its own.
constexpr size_t kGroupSize = 100;

bool sameName(const std::string& a, const std::string& b)
{
    // MySQL column names ignore case, so `ID` on one side has to meet `id` on the other.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

db::DbError copyError(const std::string& text) { return db::DbError(std::string(kCopyTag) + " " + text); }

// Which source column feeds each written destination column (none: written as NULL).
struct Pairing {
    // Runs parallel to `sources`: entry i of both describes the same written column, in the order
    // of the statement's placeholders.
    std::vector<std::string> columns;
    std::vector<std::optional<size_t>> sources;
    std::vector<std::optional<size_t>> keySources;   // per primary-key column
};

std::optional<size_t> sourceIndex(const std::vector<db::FieldInfo>& fields, const std::string& name)
{
    // The first match wins when a result has two columns of the same name.
    for (size_t i = 0; i < fields.size(); ++i)
        if (sameName(fields[i].name, name))
            return i;
    return std::nullopt;
}

// With destination columns id, nome and a generated total, and source fields valor and ID, this
// gives columns {id, nome} and sources {1, none}: nome is written as NULL and valor is ignored.
Pairing pairColumns(const TableStructure& destination, const std::vector<db::FieldInfo>& fields)
{
    Pairing pairing;
    bool anyPaired = false;
    for (const ColumnDefinition& column : destination.columns) {
        if (column.generated)
            continue;  // the server computes it; writing it would fail every row
        pairing.columns.push_back(column.name);
        pairing.sources.push_back(sourceIndex(fields, column.name));
        anyPaired = anyPaired || pairing.sources.back().has_value();
    }
    if (!anyPaired)
        throw copyError("Mapping of source to destination fields is not defined");
    // A key column without a source field is bound as NULL in the WHERE, and `= NULL` matches no
    // row.
    for (const std::string& key : destination.primaryKey)
        pairing.keySources.push_back(sourceIndex(fields, key));
    return pairing;
}

std::string columnList(const std::vector<std::string>& columns)
{
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i)
        list += (i ? ", " : "") + db::quoteIdentifier(columns[i]);
    return list;
}

// Two columns and two rows end in `VALUES (?, ?), (?, ?)`, so the parameters must come row after
// row. IGNORE makes the server skip a row whose key already exists, and turns some data errors
// into warnings, which collectWarnings() gathers.
std::string insertStatement(const std::string& table, const Pairing& pairing, size_t rows)
{
    std::string tuple = "(";
    for (size_t i = 0; i < pairing.columns.size(); ++i)
        tuple += i ? ", ?" : "?";
    tuple += ")";
    std::string sql = "INSERT IGNORE INTO " + db::quoteIdentifier(table) + " (" + columnList(pairing.columns) + ") VALUES ";
    for (size_t i = 0; i < rows; ++i)
        sql += (i ? ", " : "") + tuple;
    return sql;
}

// The SET placeholders come first and the key's follow, the order in which RowWriter::add() queues
// the values. The key columns are also in the SET list, with the same source values.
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

// Sends the copied rows to the destination: many rows per INSERT where the table allows
// it, otherwise one statement per row inside a transaction per group.
class RowWriter {
public:
    // Rows share a statement only when appending, since an UPDATE addresses one row by its key,
    // and only without large columns, so that a statement never has to carry a hundred large
    // values. `rows` is the source's row count, from which sendRow() knows whether more rows
    // follow.
    RowWriter(db::Connection& destino, const std::string& table, const TableStructure& structure,
              const Pairing& pairing, RowCopy::Mode mode, std::uint64_t rows)
        : destino_(destino), table_(table), structure_(structure), pairing_(pairing), mode_(mode),
          manyRowsPerStatement_(mode == RowCopy::Mode::Append && !structure.hasLargeColumn()),
          rowsLeft_(rows), control_(destino, "qryTransacao")
    {
    }

    void add(const std::vector<db::Value>& row)
    {
        // The order must match the placeholders of the statement: written columns first, then, for
        // an UPDATE, the key.
        for (const auto& source : pairing_.sources)
            pending_.push_back(source ? row[*source] : db::Value::null());
        if (mode_ == RowCopy::Mode::Update)
            for (const auto& source : pairing_.keySources)
                pending_.push_back(source ? row[*source] : db::Value::null());
        ++pendingRows_;
        // Counted down before the row is sent, so sendRow() sees only the rows after this one. The
        // test keeps the unsigned count from wrapping below zero.
        if (rowsLeft_ > 0)
            --rowsLeft_;
        if (!manyRowsPerStatement_)
            sendRow();
        // One of the two counts is zero here: rows sharing a statement wait in pendingRows_, while
        // rows sent alone have already moved to rowsInTransaction_. Either way the group closes at
        // its 100th row.
        if (pendingRows_ + rowsInTransaction_ >= kGroupSize)
            endGroup();
    }

    RowCopy::Result finish()
    {
        // Sends or commits what the last full group left over; with 250 rows, the final 50. The
        // result is moved out, so this is called once.
        endGroup();
        return std::move(result_);
    }

    // Leaves the destination without a half-sent group when a row failed.
    void abandon() noexcept
    {
        // A lost session took its transaction with it; opening one just to roll back
        // would hide the loss.
        if (!inTransaction_ || !destino_.connected())
            return;
        inTransaction_ = false;
        try {
            control_.setText("ROLLBACK");
            control_.execute();
        } catch (...) {
            // The row's own error is the one reported; a lost connection rolls back anyway.
        }
    }

private:
    void sendRow()
    {
        // A row alone needs no transaction of its own: autocommit gives it the same effect.
        if (!inTransaction_ && rowsInTransaction_ == 0 && rowsLeft_ > 0) {
            control_.setText("START TRANSACTION");
            control_.execute();
            inTransaction_ = true;
        }
        // Prepared on the first row and kept for the rest of the copy, as the text doesn't change
        // from row to row.
        if (!single_)
            single_ = destino_.prepared(mode_ == RowCopy::Mode::Update ? updateStatement(table_, pairing_, structure_)
                                                                       : insertStatement(table_, pairing_, 1));
        send(*single_);
        ++rowsInTransaction_;
    }

    void endGroup()
    {
        // For 250 rows, the first group prepares a 100-row INSERT, the second reuses it, and the
        // last prepares one for 50 rows, because the number of placeholders must equal the
        // parameters sent. An empty source sends nothing.
        if (manyRowsPerStatement_ && pendingRows_ > 0) {
            if (!group_ || groupRows_ != pendingRows_) {
                // Full groups recur; the last, shorter one of a copy is prepared for itself.
                const std::string sql = insertStatement(table_, pairing_, pendingRows_);
                group_ = pendingRows_ == kGroupSize ? destino_.prepared(sql)
                                                    : std::make_shared<db::PreparedStatement>(destino_, sql);
                groupRows_ = pendingRows_;
            }
            send(*group_);
        }
        if (inTransaction_) {
            control_.setText("COMMIT");
            control_.execute();
            // Cleared only once COMMIT has succeeded, so that after a failing one abandon() still
            // tries the rollback.
            inTransaction_ = false;
        }
        rowsInTransaction_ = 0;
    }

    // Takes the whole of pending_ as parameters, so it must hold exactly the rows the statement
    // was prepared for. The warnings are read before anything else runs on the session, since the
    // next statement, even a COMMIT, may replace them.
    void send(db::PreparedStatement& statement)
    {
        statement.execute(pending_);
        result_.rowsWritten += statement.affectedRows();
        pending_.clear();
        pendingRows_ = 0;
        collectWarnings();
    }

    void collectWarnings()
    {
        // The client library already knows this count, so a statement without warnings costs no
        // extra round trip.
        if (destino_.api().mysql_warning_count(destino_.handle()) == 0)
            return;
        db::Statement warnings(destino_, "qryAvisos");
        warnings.setText("SHOW WARNINGS");
        warnings.open();
        const size_t code = warnings.fieldIndex("Code"), message = warnings.fieldIndex("Message");
        // Duplicates are the rows INSERT IGNORE is expected to skip and are not reported; they
        // show only as a lower rowsWritten.
        for (; !warnings.eof(); warnings.next())
            if (warnings.value(code).bytesValue() != std::to_string(db::server_error::kDuplicateEntry))
                result_.warnings.push_back(warnings.value(message).bytesValue());
    }

    db::Connection& destino_;
    // The table name, structure and pairing are references to objects of run(), which must outlive
    // the writer.
    const std::string& table_;
    const TableStructure& structure_;
    const Pairing& pairing_;
    RowCopy::Mode mode_;
    bool manyRowsPerStatement_;
    std::uint64_t rowsLeft_;   // source rows not yet added
    db::Statement control_;
    std::shared_ptr<db::PreparedStatement> single_;
    std::shared_ptr<db::PreparedStatement> group_;
    // The number of rows group_ was prepared for.
    size_t groupRows_ = 0;
    // The values of the waiting rows laid end to end, without row boundaries; pendingRows_ holds
    // how many rows they make.
    std::vector<db::Value> pending_;
    size_t pendingRows_ = 0;
    // Rows sent singly since the last group ended, counted even when the row went out under
    // autocommit.
    size_t rowsInTransaction_ = 0;
    bool inTransaction_ = false;
    RowCopy::Result result_;
};

}  // namespace

RowCopy::RowCopy(db::Connection& origem, db::Connection& destino) : origem_(origem), destino_(destino) {}

// A structure without columns is taken to mean that the table does not exist yet. After creating
// it, the structure is read again, so that the caller works with what the server actually holds.
TableStructure RowCopy::destinationStructure(const std::string& sourceTable, const std::string& destinationTable,
                                             const std::vector<db::FieldInfo>& fields)
{
    TableStructure structure = readTableStructure(destino_, destinationTable);
    if (!structure.columns.empty())
        return structure;
    createDestination(sourceTable, destinationTable, fields);
    return readTableStructure(destino_, destinationTable);
}

// Builds the table from the query's fields, in their order, with types, collations and nullability
// taken from the origin's table. The primary key is taken over whole, so the query has to select
// each of its columns or the server refuses the statement.
void RowCopy::createDestination(const std::string& sourceTable, const std::string& destinationTable,
                                const std::vector<db::FieldInfo>& fields)
{
    TableStructure origin = readTableStructure(origem_, sourceTable);
    if (origin.columns.empty())
        throw copyError("Table " + sourceTable + " of the source is not found");
    std::vector<ColumnDefinition> columns;
    for (const db::FieldInfo& field : fields) {
        auto found = std::find_if(origin.columns.begin(), origin.columns.end(),
                                  [&](const ColumnDefinition& column) { return sameName(column.name, field.name); });
        // An alias or a computed field has no definition to copy, so it stops the copy before any
        // table is created.
        if (found == origin.columns.end())
            throw copyError("Column " + field.name + " of the source is not in table " + sourceTable);
        ColumnDefinition column = *found;
        column.name = field.name;
        column.generated = false;  // the copy carries the values, not the formula
        columns.push_back(std::move(column));
    }
    db::Statement create(destino_, "qryCriarTabela");
    create.setText(createTableStatement(destinationTable, columns, origin));
    create.execute();
}

RowCopy::Result RowCopy::run(const Source& source, const std::string& destinationTable, Mode mode)
{
    // Prepared for each copy: its columns are those of the table as it is now.
    auto query = std::make_shared<db::PreparedStatement>(origem_, source.sql);
    query->execute(source.parameters);
    // The stored source rows go when the copy ends, however it ends.
    struct ResultRelease {
        // Declared after `query`, so it is destroyed first and the reference is still valid when
        // the result is freed.
        db::PreparedStatement& statement;
        ~ResultRelease() { statement.freeResult(); }
    } release{*query};
    TableStructure destination = destinationStructure(source.table, destinationTable, query->fields());
    // Both modes need the key: INSERT IGNORE relies on it to recognise rows already copied, and an
    // UPDATE would have nothing after its WHERE.
    if (destination.primaryKey.empty())
        throw copyError("Key fields are not defined");
    Pairing pairing = pairColumns(destination, query->fields());
    RowWriter writer(destino_, destinationTable, destination, pairing, mode, query->rowCount());
    try {
        std::vector<db::Value> row;
        while (query->fetch(row))
            writer.add(row);
        return writer.finish();
    } catch (...) {
        // Undoes only the group in progress; groups already sent or committed stay in the
        // destination.
        writer.abandon();
        throw;
    }
}

}  // namespace replication
