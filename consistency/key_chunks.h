#pragma once

#include "db/connection.h"
#include "db/pending_query.h"
#include "apply/table_key.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace replication {

// A range of primary-key values: after one key (or from the first) up to another (or to
// the end of the table), so that the chunks of a table together hold every key once.
struct KeyRange {
    std::optional<KeyValues> after;
    std::optional<KeyValues> upTo;
};

// How big chunks are: from `firstRows`, then resized after each one to take about `target`,
// never beyond [minRows, maxRows].
struct ChunkSizing {
    std::size_t firstRows = 1000;
    std::size_t minRows = 100;
    std::size_t maxRows = 100000;
    std::chrono::milliseconds target{250};
};

// Walks a table of the origin in primary-key order, one chunk at a time. Each chunk's upper
// end is read from the origin as the key that many rows on (one index walk, a plain
// non-locking SELECT); the last chunk is open at the end, so it also takes in any rows the
// destination has beyond the origin's last key. The session is the walk's own while a
// request is pending.
class KeyChunks {
public:
    KeyChunks(db::Connection& origem, std::string table, TableKey key, ChunkSizing sizing,
              std::optional<KeyValues> startAfter = std::nullopt);

    // The next chunk; nothing after the last one.
    std::optional<KeyRange> next();
    // The next `count` chunks in two steps: request() sends the read of their upper keys
    // without waiting for it (one statement), so that the origin works on it while the
    // chunks before are being compared on other sessions; take() reads it. Fewer than
    // `count` after the last one; nothing after that.
    void request(std::size_t count);
    std::vector<KeyRange> take();
    // How long the chunk just returned took to work on: sizes the next one.
    void took(std::chrono::steady_clock::duration time);
    std::size_t rows() const { return rows_; }

private:
    db::Connection& origem_;
    std::string table_;
    TableKey key_;
    ChunkSizing sizing_;
    std::size_t rows_;
    std::optional<KeyValues> after_;
    bool ended_ = false;
    std::size_t requested_ = 0;
    std::unique_ptr<db::PendingQuery> boundaries_;
};

}  // namespace replication
