// The windowed form of the cycle, taken when there is no pause between changes.
//
// The rule it keeps: the destination ends exactly as applying the window's records one by
// one in `id` order at that moment would leave it. Each record still runs its own writes,
// the same statements as alone and in the same order (an insert skips a key the destination
// has, an update never inserts, a delete deletes by its one or two named columns), so
// triggers, secondary unique keys, collations and foreign keys meet exactly what they meet
// one by one. What the window changes is the traffic around them: the origin's rows of every
// insert and update of a table and key column are read once, before the writes, as they are
// now; the writes go in one destination transaction; the records carried are removed by
// their exact ids in one statement; the counter, the status lines and the pending events
// follow the window.
#include "replication/replicator.h"

#include "apply/destination_transaction.h"
#include "apply/source_reader.h"
#include "apply/window_source_read.h"
#include "replication/change_statement.h"
#include "view/log_line.h"
#include "view/side_text.h"

#include <map>
#include <set>
#include <tuple>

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
            const db::Value key = keyValue(record->dado, record->dadoBytes);
            const auto [at, added] = read.keyIndex.try_emplace({key.type(), key.bytesValue()}, read.keys.size());
            if (added)
                read.keys.push_back(key);
            keyOf_[record] = at->second;
        }
    }

    // Reads them all, within the window's byte limit. A read that fails leaves its changes to
    // be copied alone, where each meets (and reports) the error as it would one by one.
    void readAll(db::Connection& origem)
    {
        std::size_t left = kWindowRowBytes;
        for (auto& [names, read] : reads_) {
            try {
                read.rows =
                    readWindowRows(origem, names.first.toStdString(), names.second.toStdString(), read.keys, left);
            } catch (const std::exception&) {
                read.rows.reset();
            }
            if (read.rows)
                for (const auto& row : read.rows->rows)
                    left -= std::min(left, wireBytes(row));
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
        std::vector<db::Value> keys;
        std::map<std::pair<int, std::string>, std::size_t> keyIndex;
        std::optional<WindowRows> rows;
    };
    std::map<std::pair<QString, QString>, Read> reads_;
    std::map<const ChangeRecord*, std::size_t> keyOf_;
};

}  // namespace

Replicator::Outcome Replicator::applyWindow(ReplicationView& view, const std::vector<ChangeRecord>& records,
                                            QSet<QString>& heldTables)
{
    if (!destino_.connected())
        return Outcome::Skipped;
    std::vector<const ChangeRecord*> pending;
    for (const ChangeRecord& record : records)
        if (!heldTables.contains(record.tabela.toCaseFolded()))
            pending.push_back(&record);
    if (pending.empty())
        return Outcome::Applied;
    WindowReads reads(pending);
    // A destination table the window would create goes one by one: its creation commits
    // whatever runs before it on the session, so it cannot sit inside the window.
    try {
        for (const QString& table : reads.tables())
            if (!rowCopy_.destinationExists(table.toStdString()))
                return applyOneByOne(view, records, heldTables, [] { return false; });
    } catch (const std::exception&) {
        // Whatever keeps the definition from being read is each change's own error, as one by one.
        return applyOneByOne(view, records, heldTables, [] { return false; });
    }
    reads.readAll(origem_);

    std::vector<const ChangeRecord*> carried;
    QStringList notes;
    {
        const ChangeRecord* current = pending.front();
        try {
            DestinationTransaction transaction(destino_);
            for (const ChangeRecord* record : pending) {
                current = record;
                const QString table = record->tabela.toCaseFolded();
                if (heldTables.contains(table))
                    continue;
                const bool isDelete = isDeleteRecord(*record);
                const ChangeStatement statement = isDelete ? deleteStatement(*record) : sourceQuery(*record);
                try {
                    if (isDelete) {
                        runDelete(statement.text, statement.parameters);
                    } else {
                        const auto mode =
                            record->acao == QLatin1String("U") ? RowCopy::Mode::Update : RowCopy::Mode::Append;
                        const WindowReads::Found found = reads.of(*record);
                        std::optional<RowCopy::Result> result;
                        if (found.rows)
                            result = rowCopy_.writeRows(record->tabela.toStdString(), found.rows->fields,
                                                        found.rows->rowsOf(found.key), mode);
                        if (result)
                            notes += copyNotes(*record, mode, *result);
                        else
                            copyRows(view, *record, statement.text, statement.parameters);
                    }
                } catch (const std::exception& error) {
                    if (failsTheWindow(error))
                        throw;
                    // The row's own fault: only its statement was undone; the record stays, and
                    // its table's later records wait, as one by one.
                    const db::Connection& side = dynamic_cast<const OriginFailure*>(&error) ? origem_ : destino_;
                    state_.failed(view, *record, sideMessage(side, QString::fromUtf8(error.what())).toStdString(),
                                  statement.shown());
                    heldTables.insert(table);
                    continue;
                }
                carried.push_back(record);
            }
            current = nullptr;
            transaction.commit();
        } catch (const std::exception& error) {
            // The window fails as it is: nothing of it landed, every record stays for the next cycle.
            const db::Connection& side = dynamic_cast<const OriginFailure*>(&error) ? origem_ : destino_;
            const std::string shown = sideMessage(side, QString::fromUtf8(error.what())).toStdString();
            const ChangeRecord& at = current ? *current : carried.empty() ? *pending.front() : *carried.back();
            const std::string statement = !current             ? std::string("COMMIT")
                                          : isDeleteRecord(at) ? deleteStatement(at).shown()
                                                               : sourceQuery(at).shown();
            endCycleAt(view, at, shown, statement, !endsCycle(error));
            return Outcome::EndsCycle;
        }
    }
    writeMayStillLand_ = false;
    std::vector<QString> ids;
    for (const ChangeRecord* record : carried)
        ids.push_back(record->id);
    changeLog_.remove(ids);
    for (const QString& line : notes)
        view.appendLog(line);
    for (const ChangeRecord* record : carried) {
        Transmissao(view);
        state_.carried(*record);
    }
    view.processEvents();
    return Outcome::Applied;
}

}  // namespace replication
