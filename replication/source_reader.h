#pragma once

#include "db/connection.h"
#include "db/field_info.h"
#include "db/value.h"
#include "replication/row_queue.h"

#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace replication {

// Runs a source query on its own thread and streams its rows into a bounded queue, so
// the origin is read while the destination is written and a result of any size never
// sits whole in memory. The origin's session is the reader's until it is destroyed.
class SourceReader {
public:
    SourceReader(db::Connection& origem, const std::string& sql, const std::vector<db::Value>& parameters,
                 std::size_t queueRows, std::size_t queueBytes);
    // Stops taking rows and waits for the thread; the rest of the result is read off the session.
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Waits until the query ran: its columns, or its error thrown.
    const std::vector<db::FieldInfo>& fields();
    // Moves the rows read so far to `into`, waiting for some; false after the last.
    // A failure while reading is thrown after the rows before it.
    bool takeAll(std::deque<SourceRow>& into) { return queue_.takeAll(into); }

private:
    void read(db::Connection& origem, std::string sql, std::vector<db::Value> parameters);

    RowQueue queue_;
    std::promise<std::vector<db::FieldInfo>> started_;
    std::future<std::vector<db::FieldInfo>> startedResult_;
    std::vector<db::FieldInfo> fields_;
    bool haveFields_ = false;
    std::thread thread_;
};

// The bytes a row takes in a statement's parameters, an upper bound.
std::size_t wireBytes(const std::vector<db::Value>& row);

}  // namespace replication
