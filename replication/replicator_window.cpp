// The windowed form of the cycle, taken when there is no pause between changes.
//
// The rule it keeps: the destination ends exactly as applying the window's records one by
// one in `id` order at that moment would leave it. Each record still makes its own writes,
// the same statements as alone (an insert skips a key the destination has, an update never
// inserts, a delete deletes by its one or two named columns), so triggers, secondary unique
// keys, collations and foreign keys meet what they meet one by one; nothing is coalesced but
// the origin's reads and inserts that would only meet a duplicate. What the window changes is
// the traffic around them: the origin's rows of every insert and update of a table and key
// column are read once, before the writes, as they are now; records of one table and one kind
// of write go as one call of their statement, which the server runs for each in turn, out of
// the log's order only where the keys they touch are disjoint (window_order.h); the writes go
// in one destination transaction; the records carried are removed by their exact ids in one
// statement, sent with the next window's read; the counter, the status lines and the pending events follow the window.
#include "replication/replicator.h"

#include "apply/destination_transaction.h"
#include "apply/source_reader.h"
#include "apply/table_structure.h"
#include "apply/window_source_read.h"
#include "replication/change_statement.h"
#include "replication/window_order.h"
#include "view/log_line.h"
#include "view/side_text.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace replication {
namespace {

// The rows a window reads from the origin before it writes, at most: rows beyond it are
// read and written one change at a time, streamed, as a large row always is, so a window of
// large objects holds no more memory than a change alone does.
constexpr std::size_t kWindowRowBytes = 4 << 20;

bool failsTheWindow(const std::exception& error)
{
    // These belong to the moment, not to a row: the window goes again, as it is, next cycle.
    // A deadlock has rolled the transaction back already; the others would only be met again.
    const auto* dbError = dynamic_cast<const db::DbError*>(&error);
    if (!dbError)
        return false;
    constexpr unsigned kInterrupted = 1317, kStatementTimeLimit = 1969, kExecutionTimeLimit = 3024;
    const unsigned code = dbError->code();
    return dbError->endsWork() || code == db::server_error::kLockWaitTimeout || code == db::server_error::kDeadlock ||
           code == kInterrupted || code == kStatementTimeLimit || code == kExecutionTimeLimit;
}

// The reads of a window: one per table and key column, of the distinct keys its inserts
// and updates name.
class WindowReads {
public:
    struct Found {
        const WindowRows* rows = nullptr;  // none: the change is copied alone
        std::size_t key = 0;
    };

    explicit WindowReads(const std::vector<const ChangeRecord*>& records)
    {
        for (const ChangeRecord* record : records) {
            if (isDeleteRecord(*record))
                continue;
            Read& read = reads_[{record->tabela, record->campo}];
            if (!read.first)
                read.first = record;
            const db::Value key = keyValue(record->dado, record->dadoBytes);
            const auto [at, added] = read.keyIndex.try_emplace({key.type(), key.bytesValue()}, read.keys.size());
            if (added)
                read.keys.push_back(key);
            keyOf_[record] = at->second;
        }
    }

    // Reads those of one table, within what is left of the window's byte limit, by the reads
    // kept for it where there are. A read that fails leaves its changes to be copied alone,
    // where each meets (and reports) the error as it would one by one; a lost session is
    // thrown, told with that read's first record (`failedAt`).
    void readTable(db::Connection& origem, KeptWindowReads& kept, const QString& table, const ChangeRecord*& failedAt)
    {
        for (auto& [names, read] : reads_)
            if (names.first == table)
                readRows(origem, &kept, names, read, failedAt);
    }

    // Once the destination's structure is known (`covers`): rows a kept read gave without a
    // column the destination writes are read afresh; a fresh read is kept for the next windows.
    void settleTable(db::Connection& origem, KeptWindowReads& kept, const QString& table, const ChangeRecord*& failedAt,
                     const std::function<bool(const std::vector<db::FieldInfo>&)>& covers)
    {
        for (auto& [names, read] : reads_) {
            if (names.first != table || !read.rows)
                continue;
            const std::string name = names.first.toStdString(), column = names.second.toStdString();
            if (kept.settle(name, column, read.rows->fields, read.rows->byKept, covers(read.rows->fields)))
                continue;
            for (const auto& row : read.rows->rows)
                left_ += wireBytes(row);
            readRows(origem, nullptr, names, read, failedAt);
            if (read.rows)
                kept.settle(name, column, read.rows->fields, false, covers(read.rows->fields));
        }
    }

    Found of(const ChangeRecord& record) const
    {
        auto read = reads_.find({record.tabela, record.campo});
        if (read == reads_.end() || !read->second.rows)
            return {};
        return {&*read->second.rows, keyOf_.at(&record)};
    }

    std::set<QString> tables() const
    {
        std::set<QString> names;
        for (const auto& entry : reads_)
            names.insert(entry.first.first);
        return names;
    }

private:
    struct Read {
        const ChangeRecord* first = nullptr;
        std::vector<db::Value> keys;
        std::map<std::pair<int, std::string>, std::size_t> keyIndex;
        std::optional<WindowRows> rows;
    };
    void readRows(db::Connection& origem, KeptWindowReads* kept, const std::pair<QString, QString>& names, Read& read,
                  const ChangeRecord*& failedAt)
    {
        try {
            read.rows =
                readWindowRows(origem, names.first.toStdString(), names.second.toStdString(), read.keys, left_, kept);
        } catch (const std::exception& error) {
            read.rows.reset();
            if (endsCycle(error)) {
                failedAt = read.first;
                throw;
            }
        }
        if (read.rows)
            for (const auto& row : read.rows->rows)
                left_ -= std::min(left_, wireBytes(row));
    }
    std::map<std::pair<QString, QString>, Read> reads_;
    std::map<const ChangeRecord*, std::size_t> keyOf_;
    std::size_t left_ = kWindowRowBytes;
};

RowCopy::Mode copyMode(const ChangeRecord& record)
{
    return record.acao == QLatin1String("U") ? RowCopy::Mode::Update : RowCopy::Mode::Append;
}

// The kind of write a record makes: its rows appended, its rows updated, or a delete.
int writeKind(const ChangeRecord& record)
{
    return isDeleteRecord(record) ? 2 : copyMode(record) == RowCopy::Mode::Update;
}

// Where the run of records from `begin` ends: records in a row of the log, of one table, one
// kind of write and the same columns, whose writes can go together in the log's order. Any
// other record (another table, another kind) ends the run, so the log's order between
// tables, and between the kinds of one table, is kept as it is.
std::size_t runEnd(const std::vector<const ChangeRecord*>& records, std::size_t begin, const WindowReads& reads,
                   bool bulk)
{
    const ChangeRecord& first = *records[begin];
    const bool isDelete = isDeleteRecord(first);
    if (isDelete ? !bulk : !reads.of(first).rows)
        return begin + 1;
    std::size_t end = begin + 1;
    for (; end < records.size(); ++end) {
        const ChangeRecord& next = *records[end];
        if (next.tabela != first.tabela || writeKind(next) != writeKind(first) || next.campo != first.campo)
            break;
        if (isDelete && (next.campo2 != first.campo2 || next.dadoBytes.has_value() != first.dadoBytes.has_value() ||
                         next.dado2Bytes.has_value() != first.dado2Bytes.has_value()))
            break;
        if (!isDelete && reads.of(next).rows != reads.of(first).rows)
            break;
    }
    return end;
}

// The name of the call a record's writes may share with others: that of its run.
std::string groupOf(const ChangeRecord& record, const WindowReads& reads)
{
    std::string group = record.tabela.toStdString() + '\0' + std::to_string(writeKind(record)) + '\0' +
                        record.campo.toStdString() + '\0';
    if (isDeleteRecord(record))
        return group + record.campo2.toStdString() + '\0' + (record.dadoBytes ? "b" : "t") +
               (record.dado2Bytes ? "b" : "t");
    return group + std::to_string(reinterpret_cast<std::uintptr_t>(reads.of(record).rows));
}

// The window's records in the order their writes go: grouped into calls of one table and
// kind where the keys they touch are disjoint (window_order.h), so that a key change (a
// delete and an insert), or kinds and tables that take turns, need a few calls and not one
// each. The log's order stays whole when a table the window writes has a foreign key, when
// a table is not known in this window, and when an insert or update goes without its rows
// read; a table whose keys cannot tell (another unique key, keys that are not integers, a
// delete by a column outside the key) keeps its own records in order.
std::vector<const ChangeRecord*> groupedOrder(const std::vector<const ChangeRecord*>& records, const WindowReads& reads,
                                              const RowCopy& rowCopy)
{
    std::map<QString, std::optional<std::pair<std::string, TableStructure>>> tables;
    for (const QString& table : reads.tables())
        tables[table] = rowCopy.windowDefinition(table.toStdString());
    for (const ChangeRecord* record : records)
        if (!tables.contains(record->tabela))
            tables[record->tabela] = rowCopy.windowDefinition(record->tabela.toStdString());
    for (const auto& [table, known] : tables)
        if (!known || linksTables(known->first))
            return records;
    std::vector<OrderedWrite> writes;
    for (const ChangeRecord* record : records) {
        const auto& [definition, destination] = *tables.at(record->tabela);
        OrderedWrite& write = writes.emplace_back();
        write.table = record->tabela.toStdString();
        write.group = groupOf(*record, reads);
        if (!keysDecideAlone(definition, destination))
            continue;
        if (isDeleteRecord(*record)) {
            write.footprint = deleteFootprint(destination, *record);
            continue;
        }
        const WindowReads::Found found = reads.of(*record);
        if (!found.rows)
            return records;
        std::vector<const std::vector<db::Value>*> rows;
        for (std::size_t index : found.rows->ofKey.at(found.key))
            rows.push_back(&found.rows->rows[index]);
        write.footprint = rowsFootprint(destination, found.rows->fields, rows);
    }
    std::vector<const ChangeRecord*> ordered;
    for (std::size_t at : groupedOrder(writes))
        ordered.push_back(records[at]);
    return ordered;
}

// Thrown inside a grouped window at a record's failure: the window goes again in the log's
// order, where the failure is met and told as one by one (the records after it of its table wait).
struct GroupedWindowFailed {};

}  // namespace

Replicator::Outcome Replicator::applyWindow(ReplicationView& view, const std::vector<ChangeRecord>& records,
                                            QSet<QString>& heldTables)
{
    if (!destino_.connected())
        return Outcome::Skipped;
    // Columns the window's writes found missing on the destination are told however it ends.
    struct UncopiedColumnsNote {
        Replicator& replicator;
        ReplicationView& view;
        ~UncopiedColumnsNote() { replicator.announceUncopiedColumns(view); }
    } uncopiedColumnsNote{*this, view};
    // The records to carry with their keys as the sessions' zone reads them (a TIMESTAMP key is
    // logged in the origin's zone); what is shown and counted is the record as logged.
    std::vector<ChangeRecord> keyed;
    keyed.reserve(records.size());
    std::map<const ChangeRecord*, const ChangeRecord*> originalOf;
    for (const ChangeRecord& record : records) {
        if (heldTables.contains(record.tabela.toCaseFolded()))
            continue;
        try {
            keyed.push_back(keyTexts_.inSessionZone(record));
        } catch (const std::exception& error) {
            const std::string shown = sideMessage(origem_, QString::fromUtf8(error.what())).toStdString();
            const bool isDelete = isDeleteRecord(record);
            const std::string statement =
                shownStatement(isDelete ? deleteStatement(record) : sourceQuery(record), isDelete, origem_);
            if (endsCycle(error)) {
                endCycleAt(view, record, origem_, shown, statement, false);
                return Outcome::EndsCycle;
            }
            state_.failed(view, record, origem_, shown, statement);
            heldTables.insert(record.tabela.toCaseFolded());
            continue;
        }
        originalOf[&keyed.back()] = &record;
    }
    auto original = [&](const ChangeRecord& record) -> const ChangeRecord& { return *originalOf.at(&record); };
    std::vector<const ChangeRecord*> pending;
    for (const ChangeRecord& record : keyed)
        if (!heldTables.contains(record.tabela.toCaseFolded()))
            pending.push_back(&record);
    if (pending.empty())
        return Outcome::Applied;
    WindowReads reads(pending);
    // The tables whose definitions the window's opening asks for: those it copies rows to,
    // then those it only deletes from.
    std::vector<std::string> tables;
    for (const QString& table : reads.tables())
        tables.push_back(table.toStdString());
    const std::size_t copiedTables = tables.size();
    for (const ChangeRecord* record : pending)
        if (std::find(tables.begin(), tables.end(), record->tabela.toStdString()) == tables.end())
            tables.push_back(record->tabela.toStdString());

    std::vector<const ChangeRecord*> carried;
    QStringList notes;
    const ChangeRecord* current = pending.front();
    // Whether the records go grouped out of the log's order (and a failure sends them again in it).
    bool grouped = false;
    // A record's own failure: its two lines, and its table's later records wait, as one by one.
    auto failed = [&](const ChangeRecord& record, const std::exception& error) {
        if (grouped)
            throw GroupedWindowFailed{};
        const db::Connection& side = dynamic_cast<const OriginFailure*>(&error) ? origem_ : destino_;
        const bool isDelete = isDeleteRecord(record);
        const ChangeStatement statement = isDelete ? deleteStatement(record) : sourceQuery(record);
        state_.failed(view, original(record), side, sideMessage(side, QString::fromUtf8(error.what())).toStdString(),
                      shownStatement(statement, isDelete, side));
        heldTables.insert(record.tabela.toCaseFolded());
    };
    // One record's writes, as one by one (without the pause and the events).
    auto writeOne = [&](const ChangeRecord& record) {
        if (heldTables.contains(record.tabela.toCaseFolded()))
            return;
        current = &record;
        const ChangeStatement statement = isDeleteRecord(record) ? deleteStatement(record) : sourceQuery(record);
        try {
            if (isDeleteRecord(record)) {
                runDelete(statement.text, statement.parameters);
            } else {
                const RowCopy::Mode mode = copyMode(record);
                const WindowReads::Found found = reads.of(record);
                std::optional<RowCopy::Result> result;
                if (found.rows)
                    result = rowCopy_.writeRows(record.tabela.toStdString(), found.rows->fields,
                                                found.rows->rowsOf(found.key), mode);
                if (result)
                    notes += copyNotes(original(record), mode, *result);
                else if (grouped)
                    throw GroupedWindowFailed{};
                else
                    copyRows(view, original(record), statement.text, statement.parameters);
            }
        } catch (const std::exception& error) {
            if (failsTheWindow(error))
                throw;
            failed(record, error);
            return;
        }
        carried.push_back(&record);
    };
    // Deletes of one table by the same columns, in a row of the log: one bulk call, which the
    // server runs as those deletes one after the other. When it fails it failed whole, and the
    // deletes go one by one to find the record that fails.
    auto writeDeletes = [&](const std::vector<const ChangeRecord*>& run) {
        current = run.front();
        std::vector<std::vector<db::Value>> keys;
        for (const ChangeRecord* record : run)
            keys.push_back(deleteStatement(*record).parameters);
        try {
            destino_.prepared(deleteStatement(*run.front()).text)->executeMany(keys);
        } catch (const std::exception& error) {
            if (failsTheWindow(error))
                throw;
            if (grouped)
                throw GroupedWindowFailed{};
            for (const ChangeRecord* record : run)
                writeOne(*record);
            return;
        }
        carried.insert(carried.end(), run.begin(), run.end());
    };
    // Inserts (or updates) of one table by the same column, in a row of the log: their rows
    // in order, in the row copy's groups. A row that fails is told to its record: the records
    // before it are carried, it stays, and the table's later records wait.
    auto writeCopies = [&](const std::vector<const ChangeRecord*>& run) {
        current = run.front();
        const RowCopy::Mode mode = copyMode(*run.front());
        const WindowReads::Found first = reads.of(*run.front());
        std::vector<std::vector<db::Value>> rows;
        std::vector<std::size_t> ends;
        // A row an earlier insert of the run wrote (or skipped) is not sent again: alone, its
        // insert would meet that row and be skipped as a duplicate. Updates all go: each
        // update record fires the update triggers, as one by one.
        std::set<std::size_t> appended;
        for (const ChangeRecord* record : run) {
            const WindowReads::Found found = reads.of(*record);
            for (std::size_t index : found.rows->ofKey.at(found.key))
                if (mode == RowCopy::Mode::Update || appended.insert(index).second)
                    rows.push_back(found.rows->rows[index]);
            ends.push_back(rows.size());
        }
        std::size_t sent = 0;
        std::optional<RowCopy::Result> result;
        try {
            result =
                rowCopy_.writeRows(run.front()->tabela.toStdString(), first.rows->fields, std::move(rows), mode, &sent);
        } catch (const std::exception& error) {
            const auto* dbError = dynamic_cast<const db::DbError*>(&error);
            std::size_t failing = 0;
            if (dbError && dbError->belongsToOneRow())
                while (failing + 1 < ends.size() && ends[failing] <= sent)
                    ++failing;
            current = run[failing];
            if (failsTheWindow(error))
                throw;
            carried.insert(carried.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(failing));
            failed(*run[failing], error);
            return;
        }
        if (!result) {  // the table went meanwhile: each record as one by one
            if (grouped)
                throw GroupedWindowFailed{};
            for (const ChangeRecord* record : run)
                writeOne(*record);
            return;
        }
        // Which rows matched: all when the server's sum says so; a single row sent tells by
        // the sum alone (the records of the run without rows of the origin sent none).
        std::vector<bool> matched = result->rowMatched;
        if (matched.empty() && result->rowsWritten < ends.back() && mode == RowCopy::Mode::Update)
            matched.assign(ends.back(), false);
        for (std::size_t k = 0; k < run.size(); ++k) {
            RowCopy::Result own;
            const std::size_t begin = k ? ends[k - 1] : 0;
            own.rowsRead = ends[k] - begin;
            own.rowsWritten = own.rowsRead;
            if (!matched.empty())
                own.rowsWritten = static_cast<std::uint64_t>(
                    std::count(matched.begin() + static_cast<std::ptrdiff_t>(begin),
                               matched.begin() + static_cast<std::ptrdiff_t>(ends[k]), true));
            if (k + 1 == run.size())
                own.warnings = result->warnings;
            notes += copyNotes(original(*run[k]), mode, own);
        }
        carried.insert(carried.end(), run.begin(), run.end());
    };
    // The window's transaction: opened with the tables' definitions asked for in its opening
    // text; opened anew, without them, for a second pass.
    std::optional<DestinationTransaction> transaction;
    bool opening = true;
    // The writes in `order`, in one transaction, committed.
    auto writeAll = [&](const std::vector<const ChangeRecord*>& order) {
        carried.clear();
        notes.clear();
        current = nullptr;
        if (!transaction) {
            opening = true;
            transaction.emplace(destino_, &fence_);
            opening = false;
        }
        // A table gone meanwhile and made again by a change alone commits the window so far;
        // the rest is admitted again.
        const RowCopy::WritingIn writingIn(rowCopy_, *transaction);
        const bool bulk = rowCopy_.bulkWrites();
        for (std::size_t i = 0; i < order.size();) {
            const std::size_t end = runEnd(order, i, reads, bulk);
            const std::vector<const ChangeRecord*> run(order.begin() + static_cast<std::ptrdiff_t>(i),
                                                       order.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
            if (heldTables.contains(run.front()->tabela.toCaseFolded()))
                continue;
            if (run.size() == 1)
                writeOne(*run.front());
            else if (isDeleteRecord(*run.front()))
                writeDeletes(run);
            else
                writeCopies(run);
        }
        current = nullptr;
        transaction->commit();
        transaction.reset();
    };
    // Where the window cannot go as a whole: rolled back, its records go one by one.
    auto oneByOne = [&] {
        transaction.reset();
        return applyOneByOne(view, records, heldTables, [] { return false; });
    };
    // An origin read that failed: a lost session ends the cycle, told with the read's first
    // record (`failedAt`); anything else sends the window one by one, where each change meets
    // its own error.
    auto originReadFailed = [&](const std::exception& error, const ChangeRecord* failedAt) {
        if (!failedAt)
            return oneByOne();
        transaction.reset();
        endCycleAt(view, original(*failedAt), origem_,
                   sideMessage(origem_, QString::fromUtf8(error.what())).toStdString(),
                   shownStatement(sourceQuery(*failedAt), false, origem_), false);
        return Outcome::EndsCycle;
    };
    try {
        opening = false;
        // The origin's rows first: the destination's transaction, and the fence's admission
        // with it, open only once they are read, so that a holder that stands still inside
        // its reads holds nothing on the destination and its admission comes after them.
        for (const QString& table : reads.tables()) {
            const ChangeRecord* readFailedAt = nullptr;
            try {
                reads.readTable(origem_, keptWindowReads_, table, readFailedAt);
            } catch (const std::exception& error) {
                return originReadFailed(error, readFailedAt);
            }
        }
        // Then one text before the window's writes: the transaction opened (and fenced) and
        // every table's definition asked for in its round trip. A destination table the
        // window would create goes one by one: its creation commits whatever runs before it
        // on the session, so it cannot sit inside the window.
        std::vector<std::string> questions;
        for (const std::string& table : tables)
            questions.push_back(tableDefinitionQuery(table));
        opening = true;
        transaction.emplace(destino_, &fence_, questions);
        const DestinationTransaction::Answers definitions = transaction->answers();
        // Whether every table the window copies to is there, its definition this window's.
        // A definition that cannot be read: each change meets its own error, one by one. A
        // missing table only deleted from leaves the window whole: its deletes fail as one by
        // one, and the tables after it, left unanswered (the server runs nothing after a
        // failure), keep the log's order.
        const bool whole = [&] {
            try {
                for (std::size_t at = 0; at < definitions.rows.size(); ++at)
                    if (!rowCopy_.takeDefinition(tables[at], definitions.rows[at]) && at < copiedTables)
                        return false;
                if (!definitions.failed)
                    return true;
                const std::size_t at = definitions.rows.size();
                if (definitions.failed->code() != db::server_error::kNoSuchTable)
                    return false;
                rowCopy_.takeDefinition(tables[at], std::nullopt);
                return at >= copiedTables;
            } catch (const std::exception&) {
                return false;
            }
        }();
        if (!whole)
            return oneByOne();
        transaction->admit();
        opening = false;
        // Rows a kept read gave short of a column the destination writes (the origin gained
        // one since) are read afresh now that the definitions are known: rare, and the one
        // origin read that may run while the window's transaction is open.
        for (const QString& table : reads.tables()) {
            const ChangeRecord* readFailedAt = nullptr;
            try {
                reads.settleTable(origem_, keptWindowReads_, table, readFailedAt, [&](const auto& fields) {
                    return rowCopy_.coversInWindow(table.toStdString(), fields);
                });
            } catch (const std::exception& error) {
                return originReadFailed(error, readFailedAt);
            }
        }
        const std::vector<const ChangeRecord*> order = groupedOrder(pending, reads, rowCopy_);
        grouped = order != pending;
        try {
            writeAll(order);
        } catch (const GroupedWindowFailed&) {
            // Rolled back whole: in the log's order the failing record is found and told, the
            // records before it land and its table's later ones wait.
            grouped = false;
            transaction.reset();
            writeAll(pending);
        }
    } catch (const std::exception& error) {
        // The window fails as it is: nothing of it landed, every record stays for the next cycle.
        transaction.reset();
        const db::Connection& side = dynamic_cast<const OriginFailure*>(&error) ? origem_ : destino_;
        const std::string shown = sideMessage(side, QString::fromUtf8(error.what())).toStdString();
        const ChangeRecord& at = current ? *current : carried.empty() ? *pending.front() : *carried.back();
        const std::string opened = openingStatement(error, opening);
        const std::string statement =
            !opened.empty() ? opened
            : opening       ? sideMessage(destino_, QStringLiteral("START TRANSACTION")).toStdString()
            : !current
                ? sideMessage(destino_, QStringLiteral("COMMIT")).toStdString()
                : shownStatement(isDeleteRecord(at) ? deleteStatement(at) : sourceQuery(at), isDeleteRecord(at), side);
        endCycleAt(view, original(at), side, shown, statement, !endsCycle(error));
        return Outcome::EndsCycle;
    }
    writeMayStillLand_ = false;
    // Counted before their records are removed, as a change alone is: a removal whose answer
    // is lost with the origin leaves the records to be carried and counted once more, never
    // a carried record uncounted.
    for (const QString& line : notes)
        view.appendLog(line);
    // Told in the log's order, whatever order their writes went in.
    std::map<const ChangeRecord*, std::size_t> position;
    for (std::size_t at = 0; at < pending.size(); ++at)
        position[pending[at]] = at;
    std::sort(carried.begin(), carried.end(),
              [&](const ChangeRecord* a, const ChangeRecord* b) { return position.at(a) < position.at(b); });
    std::vector<QString> ids;
    for (const ChangeRecord* record : carried) {
        Transmissao(view);
        state_.carried(view, original(*record));
        ids.push_back(record->id);
    }
    changeLog_.removeWithNextRead(ids);
    view.processEvents();
    return Outcome::Applied;
}

}  // namespace replication
