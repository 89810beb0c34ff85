#include "apply/source_reader.h"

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

SourceResult& SourceResult::operator=(SourceResult&& other) noexcept
{
    release();
    statement_ = std::move(other.statement_);
    kept_ = other.kept_;
    return *this;
}

void SourceResult::release()
{
    if (statement_)
        statement_->freeResult();
    statement_.reset();
}

SourceReader::SourceReader(SourceResult result, std::size_t queueRows, std::size_t queueBytes)
    : result_(std::move(result)), queue_(queueRows, queueBytes)
{}

SourceReader::~SourceReader()
{
    if (thread_.joinable()) {
        queue_.abandon();
        thread_.join();
    }
    result_.release();  // reads what is left of the result, so the session is free again
}

bool SourceReader::takeAll(std::deque<SourceRow>& into)
{
    if (started_)
        return !ended_ && queue_.takeAll(into);
    started_ = true;
    std::vector<db::Value> row;
    for (std::size_t i = 0; i < kRowsBeforeThread; ++i) {
        if (!result_.statement().fetch(row)) {
            ended_ = true;
            return !into.empty();
        }
        const std::size_t bytes = wireBytes(row);
        into.push_back({std::move(row), bytes});
        row = {};
    }
    thread_ = std::thread(&SourceReader::read, this);
    return true;
}

void SourceReader::read()
{
    try {
        std::vector<db::Value> row;
        while (result_.statement().fetch(row)) {
            const std::size_t bytes = wireBytes(row);
            if (!queue_.push({std::move(row), bytes}))
                return;
            row = {};
        }
        queue_.finish();
    } catch (...) {
        queue_.finish(std::current_exception());
    }
}

}  // namespace replication
