/*
 * Cuts a table into consecutive key ranges, each starting where the previous one ended. next()
 * asks the server for the key that closes the range, and took() resizes the following chunk from
 * how long one lasted.
 */
#include "replication/key_chunks.h"

#include "db/pending_query.h"
#include "db/sql_text.h"

#include <algorithm>

namespace replication {

KeyChunks::KeyChunks(db::Connection& origem, std::string table, TableKey key, ChunkSizing sizing,
                     std::optional<KeyValues> startAfter)
    : origem_(origem),
      table_(std::move(table)),
      key_(std::move(key)),
      sizing_(sizing),
      rows_(std::clamp(sizing.firstRows, sizing.minRows, sizing.maxRows)),
      after_(std::move(startAfter))
{}

std::optional<KeyRange> KeyChunks::next()
{
    if (ended_)
        return std::nullopt;
    const std::string columns = keyColumnList(key_);
    // With rows_ at 1000, OFFSET 999 lands on the 1000th row matching the condition, and its key
    // closes the range.
    db::PendingQuery boundary(origem_, "SELECT " + columns + " FROM " + db::quoteIdentifier(table_) + " WHERE " +
                                           keyRangeCondition(key_, after_, std::nullopt) + " ORDER BY " + columns +
                                           " LIMIT 1 OFFSET " + std::to_string(rows_ - 1));
    const auto row = boundary.firstRow();
    KeyRange range{after_, std::nullopt};
    // Fewer than rows_ rows are left, perhaps none: the last range stays open above, and later
    // calls return nullopt.
    if (!row) {
        ended_ = true;
        return range;
    }
    KeyValues upTo;
    for (const auto& value : *row)
        upTo.push_back(value.value_or(""));
    range.upTo = upTo;
    after_ = std::move(upTo);
    return range;
}

void KeyChunks::took(std::chrono::steady_clock::duration time)
{
    using namespace std::chrono;
    // The floor of 0.1 ms keeps the division below from dividing by zero.
    const double seconds = std::max(duration<double>(time).count(), 1e-4);
    const double wanted = duration<double>(sizing_.target).count();
    // At most doubled or halved at a time: one slow chunk (a cold cache) does not swing it.
    const double factor = std::clamp(wanted / seconds, 0.5, 2.0);
    rows_ = std::clamp(static_cast<std::size_t>(static_cast<double>(rows_) * factor), sizing_.minRows, sizing_.maxRows);
}

}  // namespace replication
