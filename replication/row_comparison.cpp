/*
 * Compares one table's rows on two connections by key and row hash, and sorts the differing keys
 * into missing, different and extra. The same query runs on both sides; destination rows are
 * indexed by key, and origin rows are matched against that index and removed from it.
 */
#include "replication/row_comparison.h"

#include "db/pending_query.h"
#include "db/sql_text.h"

#include <map>

namespace replication {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

KeyValues keyOf(const std::vector<std::optional<std::string>>& row, std::size_t keyColumns)
{
    KeyValues key;
    for (std::size_t i = 0; i < keyColumns; ++i)
        key.push_back(row[i].value_or(""));
    return key;
}

}  // namespace

// The caller's `rowHash` must not yield NULL, since it is dereferenced unchecked. Origin keys 1,
// 2, 3 against destination 2, 3, 4, with 3 hashing differently, give missing 1, different 3, extra
// 4.
RowDifferences compareRows(db::Connection& origem, db::Connection& destino, const std::string& table,
                           const TableKey& key, const std::string& rowHash, const std::string& condition)
{
    const std::string columns = keyColumnList(key);
    const std::string sql = "SELECT " + columns + ", " + rowHash + " FROM " + db::quoteIdentifier(table) + " WHERE " +
                            condition + " ORDER BY " + columns;
    db::PendingQuery onOrigin(origem, sql);
    db::PendingQuery onDestination(destino, sql);
    const Rows originRows = onOrigin.allRows();
    const Rows destinationRows = onDestination.allRows();
    const std::size_t width = key.columns.size();
    // Points into `destinationRows`, which must stay unchanged while the map is used.
    std::map<KeyValues, const std::string*> destination;
    for (const auto& row : destinationRows)
        destination.emplace(keyOf(row, width), &*row[width]);
    RowDifferences differences;
    for (const auto& row : originRows) {
        KeyValues values = keyOf(row, width);
        auto found = destination.find(values);
        if (found == destination.end()) {
            differences.missing.push_back(std::move(values));
            continue;
        }
        if (*found->second != *row[width])
            differences.different.push_back(std::move(values));
        // Erased even when the hashes differ, or the key would count as extra too.
        destination.erase(found);
    }
    // Walks the rows, not the map, to keep the query's order.
    for (const auto& row : destinationRows) {
        KeyValues values = keyOf(row, width);
        if (destination.count(values))
            differences.extra.push_back(std::move(values));
    }
    return differences;
}

}  // namespace replication
