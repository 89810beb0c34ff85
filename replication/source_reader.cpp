#include "replication/source_reader.h"

#include "db/prepared_statement.h"

#include <memory>

namespace replication {

std::size_t wireBytes(const std::vector<db::Value>& row)
{
    // A value's own bytes, its length prefix (at most 9) and its null indicator; fixed-size
    // values (numbers, dates and times) take at most 16 in all.
    constexpr std::size_t kPerValue = 16;
    std::size_t bytes = 0;
    for (const db::Value& value : row)
        bytes += value.bytesValue().size() + kPerValue;
    return bytes;
}

SourceReader::SourceReader(db::Connection& origem, const std::string& sql, const std::vector<db::Value>& parameters,
                           std::size_t queueRows, std::size_t queueBytes)
    : queue_(queueRows, queueBytes), startedResult_(started_.get_future()),
      thread_(&SourceReader::read, this, std::ref(origem), sql, parameters)
{
}

SourceReader::~SourceReader()
{
    queue_.abandon();
    thread_.join();
}

const std::vector<db::FieldInfo>& SourceReader::fields()
{
    if (!haveFields_) {
        fields_ = startedResult_.get();
        haveFields_ = true;
    }
    return fields_;
}

void SourceReader::read(db::Connection& origem, std::string sql, std::vector<db::Value> parameters)
{
    std::unique_ptr<db::PreparedStatement> statement;
    try {
        // Prepared for each copy: its columns are those of the table as it is now.
        statement = std::make_unique<db::PreparedStatement>(origem, sql, parameters, db::PreparedStatement::StreamNow{});
        started_.set_value(statement->fields());
    } catch (...) {
        started_.set_exception(std::current_exception());
        queue_.finish(std::current_exception());
        return;
    }
    try {
        std::vector<db::Value> row;
        while (statement->fetch(row)) {
            const std::size_t bytes = wireBytes(row);
            if (!queue_.push({std::move(row), bytes}))
                break;
            row = {};
        }
        queue_.finish();
    } catch (...) {
        queue_.finish(std::current_exception());
    }
    try {
        statement.reset();  // reads what is left of the result, so the session is free again
    } catch (...) {
    }
}

}  // namespace replication
