/*
 * Compares one table on two connections range by range and reports the keys whose rows still
 * differ once changes under way are accounted for. Each range is first compared by checksums, and
 * its rows are compared only when those differ. Differing keys then split on the change log: those
 * it names wait in the shared `Work`, and the others are compared a second time before they enter
 * the report. After the last range, the waiting keys are compared again until none is left or time
 * runs out, and the remainder is reported as pending. With a handler, differences go to it instead
 * and none of this sorting happens.
 */
#include "replication/table_verifier.h"

#include "replication/chunk_checksum.h"
#include "replication/pending_changes.h"
#include "replication/row_hash.h"
#include "replication/table_structure.h"

namespace replication {
namespace {

// Bounds the key list of one comparison: 1,200 keys go as 500, 500 and 200.
constexpr std::size_t kKeysPerStatement = 500;

// Drops the kind of each difference, since the second comparison classifies the keys afresh.
std::vector<KeyValues> allKeys(const RowDifferences& differences)
{
    std::vector<KeyValues> keys = differences.missing;
    keys.insert(keys.end(), differences.extra.begin(), differences.extra.end());
    keys.insert(keys.end(), differences.different.begin(), differences.different.end());
    return keys;
}

void append(RowDifferences& to, RowDifferences&& from)
{
    for (auto list : {&RowDifferences::missing, &RowDifferences::extra, &RowDifferences::different})
        for (KeyValues& key : from.*list)
            (to.*list).push_back(std::move(key));
}

}  // namespace

struct TableVerifier::Work {
    std::string table;
    TableKey key;
    std::string rowHash;
    PendingChanges pending;
    std::vector<KeyValues> waiting;  // named by the change log: compared again after the cycle
    TableReport report;
};

TableVerifier::TableVerifier(db::Connection& origem, db::Connection& destino, VerifyOptions options)
    : origem_(origem), destino_(destino), options_(options)
{}

TableReport TableVerifier::verify(const std::string& table) { return run(table, nullptr); }

TableReport TableVerifier::verify(const std::string& table, const ChunkHandler& handler)
{
    return run(table, &handler);
}

TableReport TableVerifier::run(const std::string& table, const ChunkHandler* handler)
{
    const TableStructure structure = readTableStructure(origem_, table);
    TableKey key = tableKey(table, structure);
    // The two empty initializers are `waiting` and `report`; the values follow the order in which
    // `Work` declares its members.
    Work work{table, key, rowHashExpression(structure), PendingChanges(origem_, table, key), {}, {}};
    work.report.table = table;
    KeyChunks chunks(origem_, table, key, options_.sizing);
    while (const auto range = chunks.next()) {
        const auto started = std::chrono::steady_clock::now();
        const std::string condition = keyRangeCondition(key, range->after, range->upTo);
        const ChunkSums sums = chunkSums(origem_, destino_, chunkSumQuery(table, work.rowHash, condition));
        work.report.rows += sums.origin.rows;
        work.report.destinationRows += sums.destination.rows;
        ++work.report.chunks;
        // Equal sums finish the range without reading its rows one by one.
        if (!sums.equal()) {
            const RowDifferences differences = compareRows(origem_, destino_, table, key, work.rowHash, condition);
            if (handler)
                (*handler)(key, differences, work.report);
            else
                sortOut(work, differences);
        }
        // The time covers the checksums and, where they differed, the row comparison and the
        // sorting or the handler as well.
        chunks.took(std::chrono::steady_clock::now() - started);
    }
    // With a handler no key was put in `waiting`, so there is nothing to settle.
    if (!handler)
        settle(work);
    return work.report;
}

// An empty `keys` runs no statement and gives an empty result, which `settle` relies on when every
// waiting key is still named.
RowDifferences TableVerifier::compareKeys(Work& work, const std::vector<KeyValues>& keys)
{
    RowDifferences found;
    for (std::size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
        const std::vector<KeyValues> part(
            keys.begin() + static_cast<std::ptrdiff_t>(from),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), from + kKeysPerStatement)));
        append(found,
               compareRows(origem_, destino_, work.table, work.key, work.rowHash, keyListCondition(work.key, part)));
    }
    return found;
}

void TableVerifier::sortOut(Work& work, const RowDifferences& differences)
{
    // The log is read after the rows: a change that made a key differ is either still in it,
    // or was carried, and then the second comparison finds the key equal.
    work.pending.read();
    std::vector<KeyValues> unnamed;
    for (KeyValues& key : allKeys(differences)) {
        if (work.pending.names(key))
            work.waiting.push_back(std::move(key));
        else
            unnamed.push_back(std::move(key));
    }
    if (unnamed.empty())
        return;
    const RowDifferences again = compareKeys(work, unnamed);
    // A change logged between the first read and the second comparison could explain a difference
    // just found, so the log is read again before `confirm` judges it.
    work.pending.read();
    confirm(work, again, work.waiting);
}

// Expects the log to have been read after `again` was made. A key that came out equal is in none
// of the three lists and so drops out silently; one that differs is reported only if the log does
// not name it, and otherwise goes back to waiting.
void TableVerifier::confirm(Work& work, const RowDifferences& again, std::vector<KeyValues>& stillNamed)
{
    auto take = [&](const std::vector<KeyValues>& keys, KeyList& into) {
        for (const KeyValues& key : keys) {
            if (work.pending.names(key))
                stillNamed.push_back(key);
            else
                into.add(keyText(work.key, key), options_.shownKeys);
        }
    };
    take(again.missing, work.report.missing);
    take(again.extra, work.report.extra);
    take(again.different, work.report.different);
}

void TableVerifier::settle(Work& work)
{
    // One deadline serves all rounds, so keys that keep changing cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + options_.settle;
    while (!work.waiting.empty()) {
        work.pending.read();
        // When no waiting key is named any more, the wait is skipped and the keys are compared at
        // once, even with a settle time of zero. Leaving the loop here keeps `waiting` whole, so
        // its keys are reported as pending.
        if (const auto last = work.pending.lastNaming(work.waiting)) {
            if (options_.settle.count() == 0 || !work.pending.awaitCarried(*last, deadline, options_.pollEvery))
                break;
            work.pending.read();
        }
        // Named neither before this comparison (just read) nor after it (confirm reads again).
        std::vector<KeyValues> named;
        std::vector<KeyValues> unnamed;
        for (KeyValues& key : work.waiting)
            (work.pending.names(key) ? named : unnamed).push_back(std::move(key));
        const RowDifferences again = compareKeys(work, unnamed);
        work.pending.read();
        // Replaced before `confirm`, which appends to this same list the keys that were named
        // again during the comparison.
        work.waiting = std::move(named);
        confirm(work, again, work.waiting);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    for (const KeyValues& key : work.waiting)
        work.report.pending.add(keyText(work.key, key), options_.shownKeys);
}

}  // namespace replication
