#include "consistency/key_chunks.h"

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
    request(1);
    std::vector<KeyRange> ranges = take();
    if (ranges.empty())
        return std::nullopt;
    return std::move(ranges.front());
}

void KeyChunks::request(std::size_t count)
{
    requested_ = ended_ ? 0 : std::max<std::size_t>(count, 1);
    if (requested_ == 0)
        return;
    // The upper key of each of the next chunks, each a walk from the same place and numbered,
    // so that their order does not rest on how the server joins the parts.
    const std::string columns = keyColumnList(key_);
    const std::string rest = " FROM " + db::quoteIdentifier(table_) + " WHERE " +
                             keyRangeCondition(key_, after_, std::nullopt) + " ORDER BY " + keyOrderList(key_) +
                             " LIMIT 1 OFFSET ";
    std::string sql;
    for (std::size_t i = 1; i <= requested_; ++i)
        sql += std::string(i > 1 ? " UNION ALL " : "") + "(SELECT " + std::to_string(i) + ", " + columns + rest +
               std::to_string(i * rows_ - 1) + ")";
    boundaries_ = std::make_unique<db::PendingQuery>(origem_, sql + " ORDER BY 1");
}

std::vector<KeyRange> KeyChunks::take()
{
    std::vector<KeyRange> ranges;
    if (!boundaries_)
        return ranges;
    const std::unique_ptr<db::PendingQuery> query = std::move(boundaries_);
    const db::Rows rows = db::allRowsOfEach({query.get()}).front();
    for (const db::Row& row : rows) {
        KeyValues upTo;
        for (std::size_t i = 1; i < row.size(); ++i)
            upTo.push_back(row[i].value_or(""));
        ranges.push_back({after_, upTo});
        after_ = std::move(upTo);
    }
    if (rows.size() < requested_) {
        // Past the origin's last key: the last chunk is open at the end.
        ranges.push_back({after_, std::nullopt});
        ended_ = true;
    }
    return ranges;
}

void KeyChunks::took(std::chrono::steady_clock::duration time)
{
    using namespace std::chrono;
    const double seconds = std::max(duration<double>(time).count(), 1e-4);
    const double wanted = duration<double>(sizing_.target).count();
    // At most doubled or halved at a time: one slow chunk (a cold cache) does not swing it.
    const double factor = std::clamp(wanted / seconds, 0.5, 2.0);
    rows_ = std::clamp(static_cast<std::size_t>(static_cast<double>(rows_) * factor), sizing_.minRows, sizing_.maxRows);
}

}  // namespace replication
