#pragma once

#include "db/prepared_statement.h"
#include "db/value.h"
#include "apply/row_queue.h"

#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace replication {

// A source statement run with its result left on the server.
// A result that goes unread is freed with it, so the session is free for the next statement,
// also when the statement itself is kept for later runs.
class SourceResult {
public:
    SourceResult(std::shared_ptr<db::PreparedStatement> statement, bool kept)
        : statement_(std::move(statement)), kept_(kept)
    {}
    SourceResult(SourceResult&& other) noexcept = default;
    SourceResult& operator=(SourceResult&& other) noexcept;
    ~SourceResult() { release(); }
    SourceResult(const SourceResult&) = delete;
    SourceResult& operator=(const SourceResult&) = delete;

    db::PreparedStatement& statement() const { return *statement_; }
    bool kept() const { return kept_; }
    // Frees the result now.
    void release();

private:
    std::shared_ptr<db::PreparedStatement> statement_;
    bool kept_ = false;
};

// Reads the rows of a source query that ran with its result left on the server. The first
// rows are read on the caller's thread, so a short result (one change) costs no thread;
// the rest of a longer one is read by a thread of its own into a bounded queue, so the
// origin is read while the destination is written and no result sits whole in memory. The
// origin's session belongs to the reader until it is destroyed, and the result is freed then.
class SourceReader {
public:
    SourceReader(SourceResult result, std::size_t queueRows, std::size_t queueBytes);
    // Stops taking rows and waits for the thread; the rest of the result is read off the session.
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    const std::vector<db::FieldInfo>& fields() const { return result_.statement().fields(); }
    // Moves the next rows to `into`, waiting for some; false after the last. A failure
    // while reading is thrown after the rows before it.
    bool takeAll(std::deque<SourceRow>& into);

private:
    static constexpr std::size_t kRowsBeforeThread = 64;
    void read();

    SourceResult result_;
    RowQueue queue_;
    bool started_ = false;
    bool ended_ = false;  // the whole result was read before a thread was needed
    std::thread thread_;
};

// The bytes a row takes in a statement's parameters, an upper bound.
std::size_t wireBytes(const std::vector<db::Value>& row);

}  // namespace replication
