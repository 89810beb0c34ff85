#include "consistency/table_verifier.h"

#include "consistency/chunk_checksum.h"
#include "consistency/pending_changes.h"
#include "consistency/row_hash.h"
#include "apply/table_structure.h"
#include "db/db_error.h"
#include "text/names.h"
#include "view/side_text.h"

#include <algorithm>
#include <set>

namespace replication {
namespace {

constexpr std::size_t kKeysPerStatement = 500;

std::vector<KeyValues> allKeys(const RowDifferences& differences)
{
    std::vector<KeyValues> keys = differences.missing;
    keys.insert(keys.end(), differences.extra.begin(), differences.extra.end());
    keys.insert(keys.end(), differences.different.begin(), differences.different.end());
    return keys;
}

const ColumnDefinition* columnNamed(const TableStructure& structure, const std::string& name)
{
    for (const ColumnDefinition& column : structure.columns)
        if (text::sameName(column.name, name))
            return &column;
    return nullptr;
}

// The origin's key, walked in one order on both servers: a text column that the destination
// collates otherwise ('a' < 'B' on one, 'B' < 'a' on the other, 'ß' beside "s" or "ss") is
// compared by code point, else a chunk's bounds would take other rows on each server. A
// column that is text on one server only has no order both share.
TableKey keyInOneOrder(const std::string& table, TableKey key, const TableStructure& origin,
                       const TableStructure& destination)
{
    for (const std::string& name : key.columns) {
        const ColumnDefinition* here = columnNamed(origin, name);
        const ColumnDefinition* there = columnNamed(destination, name);
        const bool alike = !here || !there || text::sameName(here->collation, there->collation);
        if (!alike && (here->collation.empty() || there->collation.empty()))
            throw db::DbError("[Replicador][Verify] " + table + ": key column " + name +
                              " is text on one server only (origin " + here->type + ", destination " + there->type +
                              "), so its rows cannot be compared in one order");
        key.byCodePoint.push_back(!alike);
    }
    return key;
}

// The names of the columns of `side` that `other` lacks.
std::vector<std::string> columnsNotIn(const TableStructure& side, const TableStructure& other)
{
    std::vector<std::string> names;
    for (const ColumnDefinition& column : side.columns)
        if (!columnNamed(other, column.name))
            names.push_back(column.name);
    return names;
}

// No index keeps a key compared by code point in order: both servers read the whole table
// for each chunk, so its chunks are as large as they may be.
ChunkSizing sizingFor(const TableKey& key, ChunkSizing sizing)
{
    if (std::find(key.byCodePoint.begin(), key.byCodePoint.end(), true) != key.byCodePoint.end())
        sizing.firstRows = sizing.minRows = sizing.maxRows;
    return sizing;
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
    RowFingerprints fingerprints;
    PendingChanges pending;
    std::vector<KeyValues> waiting;  // named by the change log: compared again after the cycle
    TableReport report;
};

TableVerifier::TableVerifier(db::Connection& origem, db::Connection& destino, VerifyOptions options,
                             const ReadingSessions& reading)
    : origem_(origem), destino_(destino), options_(options), pairs_{{&origem, &destino}}, walker_(reading.walker)
{
    pairs_.insert(pairs_.end(), reading.pairs.begin(), reading.pairs.end());
}

TableReport TableVerifier::verify(const std::string& table) { return run(table, nullptr); }

TableReport TableVerifier::verify(const std::string& table, const ChunkHandler& handler)
{
    return run(table, &handler);
}

TableVerifier::Work TableVerifier::start(const std::string& table)
{
    const TableStructure structure = readTableStructure(origem_, table);
    // The origin's table missing or without a key is the origin's failure.
    TableKey originKey = onOrigin([&] { return tableKey(table, structure); });
    const TableStructure destination = readTableStructure(destino_, table);
    // Nothing of a table the destination lacks can be compared; --load makes it.
    if (destination.columns.empty())
        throw db::DbError("[Replicador][Verify] Table " + table + " is not found (replicadord --load " + table +
                          " creates it and copies its rows)")
            .aboutConnection(destino_.name());
    TableKey key = keyInOneOrder(table, std::move(originKey), structure, destination);
    Work work{table,
              key,
              rowHashExpression(structure, destination),
              rowFingerprints(structure, destination),
              PendingChanges(origem_, table, key, structure),
              {},
              {}};
    work.report.table = table;
    work.report.originOnlyColumns = columnsNotIn(structure, destination);
    work.report.destinationOnlyColumns = columnsNotIn(destination, structure);
    return work;
}

TableReport TableVerifier::recheck(const std::string& table, const std::vector<KeyValues>& keys)
{
    Work work = start(table);
    // Only the keys that differ now are sorted out: sortOut takes every key it is given
    // as a difference or as pending.
    const RowDifferences differences = compareKeys(work, keys);
    if (!differences.empty())
        sortOut(work, differences);
    settle(work);
    return work.report;
}

TableReport TableVerifier::run(const std::string& table, const ChunkHandler* handler)
{
    Work work = start(table);
    KeyChunks chunks(walker_ ? *walker_ : origem_, table, work.key, sizingFor(work.key, options_.sizing));
    bool rowByRow = false;
    chunks.request(pairs_.size());
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        const std::vector<std::string> conditions = nextConditions(chunks, work.key);
        if (conditions.empty())
            break;
        // The walk's own session reads the next boundaries while these chunks are compared.
        if (walker_)
            chunks.request(pairs_.size());
        bool anyDifferent = false;
        for (const RowDifferences& differences : compareChunks(work, conditions, rowByRow)) {
            ++work.report.chunks;
            if (differences.empty())
                continue;
            anyDifferent = true;
            // A handler that repairs is given what the keys themselves show: it deletes a row
            // only once the origin was asked for that very key.
            if (handler)
                (*handler)(work.key, compareKeys(work, allKeys(differences)), work.report);
            else
                sortOut(work, differences);
        }
        // Differences seldom come alone: after chunks that had some, the next ones are
        // compared row by row at once, without their sums (which would read them twice).
        rowByRow = anyDifferent;
        chunks.took(std::chrono::steady_clock::now() - started);
        if (!walker_)
            chunks.request(pairs_.size());
    }
    if (!handler)
        settle(work);
    return work.report;
}

std::vector<std::string> TableVerifier::nextConditions(KeyChunks& chunks, const TableKey& key)
{
    std::vector<std::string> conditions;
    for (const KeyRange& range : chunks.take())
        conditions.push_back(keyRangeCondition(key, range.after, range.upTo));
    return conditions;
}

std::vector<RowDifferences> TableVerifier::compareChunks(Work& work, const std::vector<std::string>& conditions,
                                                         bool rowByRow)
{
    std::vector<RowDifferences> found(conditions.size());
    std::vector<std::size_t> byRow;
    if (rowByRow) {
        for (std::size_t i = 0; i < conditions.size(); ++i)
            byRow.push_back(i);
    } else {
        std::vector<std::string> queries;
        for (const std::string& condition : conditions)
            queries.push_back(chunkSumQuery(work.table, work.rowHash, condition));
        const std::vector<ChunkSums> sums = chunkSums(pairs_, queries);
        for (std::size_t i = 0; i < sums.size(); ++i) {
            found[i].originRows = sums[i].origin.rows;
            found[i].destinationRows = sums[i].destination.rows;
            if (!sums[i].equal())
                byRow.push_back(i);
        }
    }
    if (!byRow.empty()) {
        // Each chunk on the pair it was summed on.
        SessionPairs pairs;
        std::vector<std::string> rowConditions;
        for (std::size_t i : byRow) {
            pairs.push_back(pairs_[i]);
            rowConditions.push_back(conditions[i]);
        }
        std::vector<RowDifferences> rows =
            compareRows(pairs, work.table, work.key, work.fingerprints.quick, rowConditions);
        for (std::size_t n = 0; n < byRow.size(); ++n) {
            const std::size_t i = byRow[n];
            found[i] = std::move(rows[n]);
            // Sums that differ while every row's quick fingerprint is alike: the strong ones tell.
            if (!rowByRow && found[i].empty())
                found[i] = compareRows(*pairs_[i].origem, *pairs_[i].destino, work.table, work.key,
                                       work.fingerprints.strong, conditions[i]);
        }
    }
    for (const RowDifferences& differences : found) {
        work.report.rows += differences.originRows;
        work.report.destinationRows += differences.destinationRows;
    }
    return found;
}

RowDifferences TableVerifier::compareKeys(Work& work, const std::vector<KeyValues>& keys)
{
    RowDifferences found;
    for (std::size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
        const std::vector<KeyValues> part(
            keys.begin() + static_cast<std::ptrdiff_t>(from),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), from + kKeysPerStatement)));
        append(found, compareRows(origem_, destino_, work.table, work.key, work.fingerprints.strong,
                                  keyListCondition(work.key, part)));
    }
    // A server answers a key with the rows its collation takes for it: asked for 'abc', a
    // case-insensitive one gives 'ABC'. Only the asked keys count: the other server was not
    // asked for such a row's own key, and may well have it. Every row is in a chunk, so a
    // real difference of it is asked for by its own key there.
    const std::set<KeyValues> asked(keys.begin(), keys.end());
    for (auto list : {&RowDifferences::missing, &RowDifferences::extra, &RowDifferences::different})
        std::erase_if(found.*list, [&](const KeyValues& key) { return !asked.contains(key); });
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
    if (options_.beforeSecondComparison)
        options_.beforeSecondComparison(unnamed);
    const RowDifferences again = compareKeys(work, unnamed);
    work.pending.read();
    confirm(work, again, work.waiting);
}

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
    const auto deadline = std::chrono::steady_clock::now() + options_.settle;
    bool told = false;
    while (!work.waiting.empty()) {
        work.pending.read();
        if (const auto last = work.pending.lastNaming(work.waiting)) {
            if (options_.settle.count() == 0)
                break;
            if (!told && options_.beforeWaiting)
                options_.beforeWaiting(
                    work.table, work.waiting.size(),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            told = true;
            if (!work.pending.awaitCarried(*last, deadline, options_.pollEvery))
                break;
            work.pending.read();
        }
        // Named neither before this comparison (just read) nor after it (confirm reads again).
        std::vector<KeyValues> named;
        std::vector<KeyValues> unnamed;
        for (KeyValues& key : work.waiting)
            (work.pending.names(key) ? named : unnamed).push_back(std::move(key));
        if (options_.beforeSecondComparison && !unnamed.empty())
            options_.beforeSecondComparison(unnamed);
        const RowDifferences again = compareKeys(work, unnamed);
        work.pending.read();
        work.waiting = std::move(named);
        confirm(work, again, work.waiting);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    for (const KeyValues& key : work.waiting)
        work.report.pending.add(keyText(work.key, key), options_.shownKeys);
}

}  // namespace replication
