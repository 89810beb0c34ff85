#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "replication/change_record.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace replication {

class ChangeLogWindows;

// The change-log table `replicacaodb` in the origin database: read in `id` order through
// `qryEu`, one record removed at a time through `qryDelete`.
class ChangeLog {
public:
    // Records a cycle holds at a time: a window costs two round trips, so a thousand records
    // make that under 1 % of their own carrying, in well under a megabyte.
    static constexpr std::size_t kWindowRecords = 1000;

    explicit ChangeLog(db::Connection& origem);

    // Every pending record, oldest `id` first, as one read of the table. Throws
    // "qryEu: Field '<column>' not found" when a row lacks one of the seven columns.
    std::vector<ChangeRecord> read();
    // The records pending now, oldest `id` first, handed out a window at a time.
    ChangeLogWindows windows();
    // Deletes the record with this `id` (its text as read), bound as a text parameter; while
    // removals are deferred, queues it instead.
    void remove(const QString& id);

    // Removals deferred for as long as it lives: the queued ids go in one statement once
    // kRemovalBatch are queued or the first has waited kRemovalDelay, and at finish(). Ids
    // still queued when it goes without finish(), or when the origin is configured anew,
    // stay in the log, to be applied once more: harmless, as for a record whose removal
    // failed, where removing one that was not carried would lose it.
    class DeferredRemovals {
    public:
        DeferredRemovals(ChangeLog& log, bool defer);
        ~DeferredRemovals();
        DeferredRemovals(const DeferredRemovals&) = delete;
        DeferredRemovals& operator=(const DeferredRemovals&) = delete;
        // Removes every queued record now.
        void finish();

    private:
        ChangeLog& log_;
    };
    static constexpr std::size_t kRemovalBatch = 100;
    static constexpr std::chrono::milliseconds kRemovalDelay{100};

    // Tests shorten the windows so that a few records need several.
    void setWindowSize(std::size_t records) { windowSize_ = records; }

private:
    friend class ChangeLogWindows;
    std::vector<ChangeRecord> readWindow(bool first);
    std::vector<ChangeRecord> readRecords();
    void removeQueued();
    void dropQueuedOfAnotherOrigin();

    db::Connection& origem_;
    db::Statement qryEu_;
    db::Statement qryDelete_;
    db::Statement qryJanela_;
    std::size_t windowSize_ = kWindowRecords;
    bool deferRemovals_ = false;
    std::vector<QString> queued_;
    std::chrono::steady_clock::time_point firstQueued_;
    std::uint64_t queuedFor_ = 0;  // the origin's configuration the queued ids belong to
};

// One cycle's walk of the change log in `id` windows. The first window notes the highest
// `id` pending then: records added later wait for the next cycle, as with one read of the
// whole log. A window's bounds are kept in the origin session's own variables, taken from
// the column itself, so they compare exactly as the column orders, whatever its type and
// collation, and no `id` travels back to the server.
class ChangeLogWindows {
public:
    // The next window, in `id` order after the previous one; empty after the last.
    std::vector<ChangeRecord> next();

private:
    friend class ChangeLog;
    explicit ChangeLogWindows(ChangeLog& log) : log_(log) {}

    ChangeLog& log_;
    bool first_ = true;
    bool ended_ = false;
};

}  // namespace replication
