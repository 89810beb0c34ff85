#pragma once

#include "db/value.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace replication {

// One source row on its way to the destination, with the bytes it will take on the wire.
struct SourceRow {
    std::vector<db::Value> values;
    std::size_t bytes = 0;
};

// Rows handed from the thread that reads the origin to the one that writes the
// destination. Bounded by rows and bytes, so a copy of any size holds little memory: the
// reader waits while it is full (a single row larger than the bound still passes alone).
class RowQueue {
public:
    RowQueue(std::size_t maxRows, std::size_t maxBytes) : maxRows_(maxRows), maxBytes_(maxBytes) {}

    // Waits for room; false when the writer has stopped taking rows.
    bool push(SourceRow row);
    // The reader is done: after the rows queued, pop returns nothing (or rethrows `error`).
    void finish(std::exception_ptr error = nullptr);
    // Waits for rows and moves every queued one to the end of `into`; false, with nothing
    // moved, after the last. Rethrows the reader's failure in place of the rows after it.
    bool takeAll(std::deque<SourceRow>& into);
    // The writer takes no more rows: a waiting push returns false.
    void abandon();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SourceRow> rows_;
    std::size_t bytes_ = 0;
    std::size_t maxRows_;
    std::size_t maxBytes_;
    bool finished_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
};

}  // namespace replication
