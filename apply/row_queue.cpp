/*
 * Passes rows from one thread to another under a single mutex and condition variable; both sides
 * sleep on that variable, so a state change wakes whoever waits.
 */
#include "apply/row_queue.h"

namespace replication {

bool RowQueue::push(SourceRow row)
{
    std::unique_lock lock(mutex_);
    // The empty-queue case lets an oversized row through: with maxBytes_ at 100, a 300-byte row
    // waits until rows_ is empty and then enters, where otherwise it would wait forever.
    changed_.wait(lock, [&] {
        return abandoned_ || rows_.empty() || (rows_.size() < maxRows_ && bytes_ + row.bytes <= maxBytes_);
    });
    if (abandoned_)
        return false;
    bytes_ += row.bytes;
    rows_.push_back(std::move(row));
    changed_.notify_all();
    return true;
}

void RowQueue::finish(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
    changed_.notify_all();
}

bool RowQueue::takeAll(std::deque<SourceRow>& into)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || !rows_.empty(); });
    if (rows_.empty()) {
        if (error_)
            std::rethrow_exception(error_);
        return false;
    }
    for (SourceRow& row : rows_)
        into.push_back(std::move(row));
    rows_.clear();
    bytes_ = 0;
    changed_.notify_all();
    return true;
}

void RowQueue::abandon()
{
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    rows_.clear();
    bytes_ = 0;
    changed_.notify_all();
}

}  // namespace replication
