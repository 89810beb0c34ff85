/*
 * Finds the rows in which origin and destination differ, chunk by chunk. compareRows() sends one
 * query per side and chunk, each returning the key columns followed by a fingerprint, and
 * differencesOf() then walks the two results side by side in memory. Rows with the same key are
 * compared by fingerprint, and rows that find no partner end up as missing or extra. Rows are
 * handled by their index until the end, when the indexes are turned back into keys.
 */
#include "consistency/row_comparison.h"

#include "db/pending_query.h"
#include "db/sql_text.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace replication {
namespace {

using db::Row;

KeyValues keyOf(const Row& row, std::size_t keyColumns)
{
    KeyValues key;
    for (std::size_t i = 0; i < keyColumns; ++i)
        key.push_back(row[i].value_or(""));
    return key;
}

// The key's values as one string that no other key gives: each value's length, then its bytes.
std::string joinedKey(const Row& row, std::size_t keyColumns)
{
    std::string joined;
    for (std::size_t i = 0; i < keyColumns; ++i) {
        const std::string& value = row[i] ? *row[i] : std::string();
        // The lengths keep the column boundaries: ("ab", "c") gives "2:ab1:c" while ("a", "bc")
        // gives "1:a2:bc".
        joined += std::to_string(value.size());
        joined += ':';
        joined += value;
    }
    return joined;
}

const std::string& fingerprintOf(const Row& row, std::size_t keyColumns)
{
    // Static because a reference is returned; the fingerprint sits right after the key columns, at
    // index `keyColumns`.
    static const std::string none;
    return row[keyColumns] ? *row[keyColumns] : none;
}

bool sameKey(const Row& a, const Row& b, std::size_t keyColumns)
{
    for (std::size_t i = 0; i < keyColumns; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Sorting the indexes brings back the order in which the server sent the rows, which a hash map
// does not keep.
std::vector<KeyValues> keysAt(const std::vector<Row>& rows, std::vector<std::size_t> at, std::size_t keyColumns)
{
    std::sort(at.begin(), at.end());
    std::vector<KeyValues> keys;
    keys.reserve(at.size());
    for (std::size_t index : at)
        keys.push_back(keyOf(rows[index], keyColumns));
    return keys;
}

template <typename Map>
std::vector<std::size_t> indexesIn(const Map& map)
{
    std::vector<std::size_t> indexes;
    for (const auto& entry : map)
        indexes.push_back(entry.second);
    return indexes;
}

std::string rowQuery(const std::string& table, const TableKey& key, const std::string& fingerprint,
                     const std::string& condition)
{
    return "SELECT " + keyColumnList(key) + ", " + fingerprint + " FROM " + db::quoteIdentifier(table) + " WHERE " +
           condition + " ORDER BY " + keyOrderList(key);
}

RowDifferences differencesOf(const std::vector<Row>& origin, const std::vector<Row>& destination, const TableKey& key)
{
    const std::size_t width = key.columns.size();
    // Both sides come in key order, so most rows meet their other side at the same place;
    // the rest wait, by key as the server sends it, byte for byte, for theirs (a hash map,
    // because only the servers know their collations' order).
    std::unordered_map<std::string, std::size_t> originWaiting;
    std::unordered_map<std::string, std::size_t> destinationWaiting;
    std::vector<std::size_t> different;
    auto meet = [&](std::size_t originIndex, std::size_t destinationIndex) {
        if (fingerprintOf(origin[originIndex], width) != fingerprintOf(destination[destinationIndex], width))
            different.push_back(originIndex);
    };
    // Whichever side's row comes second finds the first in the other side's map, compares with it
    // and removes it; otherwise it is stored in its own map. What is left in a map at the end
    // therefore has no partner. meet() takes the origin's index first, hence `isOrigin`.
    auto wait = [&](const std::vector<Row>& rows, std::size_t index, auto& own, auto& other, bool isOrigin) {
        std::string joined = joinedKey(rows[index], width);
        if (const auto found = other.find(joined); found != other.end()) {
            isOrigin ? meet(index, found->second) : meet(found->second, index);
            other.erase(found);
        } else {
            own.emplace(std::move(joined), index);
        }
    };
    auto keyAt = [&](const std::vector<Row>& rows, std::size_t index, const Row& other) {
        return index < rows.size() && sameKey(rows[index], other, width);
    };
    std::size_t i = 0;
    std::size_t j = 0;
    // With origin keys 1, 2, 3 and destination keys 1, 3, the 1s meet, then 2 faces 3. The
    // origin's next row is that 3, so 2 alone is set to wait and the 3s meet directly, leaving 2
    // as missing. Without the look-ahead a single extra row would push all the later ones through
    // the maps.
    while (i < origin.size() || j < destination.size()) {
        if (i < origin.size() && j < destination.size()) {
            if (sameKey(origin[i], destination[j], width)) {
                meet(i++, j++);
                continue;
            }
            // One row more on one side: the next row there meets this one.
            if (keyAt(destination, j + 1, origin[i])) {
                wait(destination, j++, destinationWaiting, originWaiting, false);
                continue;
            }
            if (keyAt(origin, i + 1, destination[j])) {
                wait(origin, i++, originWaiting, destinationWaiting, true);
                continue;
            }
        }
        // Reached when one side has run out or the next rows do not help either. At least one
        // index moves on, so the loop ends, and both rows can still find their partners later
        // through the maps.
        if (i < origin.size())
            wait(origin, i++, originWaiting, destinationWaiting, true);
        if (j < destination.size())
            wait(destination, j++, destinationWaiting, originWaiting, false);
    }
    RowDifferences differences;
    differences.originRows = origin.size();
    differences.destinationRows = destination.size();
    differences.missing = keysAt(origin, indexesIn(originWaiting), width);
    differences.extra = keysAt(destination, indexesIn(destinationWaiting), width);
    differences.different = keysAt(origin, std::move(different), width);
    return differences;
}

}  // namespace

RowDifferences compareRows(db::Connection& origem, db::Connection& destino, const std::string& table,
                           const TableKey& key, const std::string& fingerprint, const std::string& condition)
{
    return compareRows({{&origem, &destino}}, table, key, fingerprint, {condition}).front();
}

std::vector<RowDifferences> compareRows(const SessionPairs& pairs, const std::string& table, const TableKey& key,
                                        const std::string& fingerprint, const std::vector<std::string>& conditions)
{
    // `sent` owns the queries and `queries` only points at them; the pointers stay valid as `sent`
    // grows because each query is allocated on its own.
    std::vector<std::unique_ptr<db::PendingQuery>> sent;
    std::vector<db::PendingQuery*> queries;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        const std::string sql = rowQuery(table, key, fingerprint, conditions[i]);
        // Origin before destination for each chunk, so chunk i's results are at 2 * i and 2 * i +
        // 1; chunk 1 has 2 and 3. at() throws when there are fewer pairs than conditions, while
        // surplus pairs stay unused.
        for (db::Connection* side : {pairs.at(i).origem, pairs.at(i).destino})
            queries.push_back(sent.emplace_back(std::make_unique<db::PendingQuery>(*side, sql)).get());
    }
    const std::vector<db::Rows> rows = db::allRowsOfEach(queries);
    std::vector<RowDifferences> differences;
    for (std::size_t i = 0; i < conditions.size(); ++i)
        differences.push_back(differencesOf(rows[2 * i], rows[2 * i + 1], key));
    return differences;
}

}  // namespace replication
