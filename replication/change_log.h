#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "replication/change_record.h"

#include <QString>

#include <cstddef>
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
    // Deletes the record with this `id` (its text as read), bound as a text parameter.
    void remove(const QString& id);
    // Deletes exactly the records with these ids (texts as read), in one statement: never a
    // range, which would also take records committed late inside it and never applied.
    void remove(const std::vector<QString>& ids);

    // Tests shorten the windows so that a few records need several.
    void setWindowSize(std::size_t records) { windowSize_ = records; }

private:
    friend class ChangeLogWindows;
    // The `window`th window of a walk, from 0.
    std::vector<ChangeRecord> readWindow(std::size_t window);
    std::vector<ChangeRecord> readRecords();

    db::Connection& origem_;
    db::Statement qryEu_;
    db::Statement qryDelete_;
    db::Statement qryJanela_;
    std::size_t windowSize_ = kWindowRecords;
};

// One cycle's walk of the change log in `id` windows. The first window notes the highest
// `id` pending then: records added later wait for the next cycle, as with one read of the
// whole log. A window's bounds are kept in the origin session's own variables, taken from
// the column itself, so they compare exactly as the column orders, whatever its type and
// collation, and no `id` travels back to the server. Each window reads only its own stretch
// of the `id` index, wherever it lies: records left behind by a held table cost nothing
// to the windows after them.
class ChangeLogWindows {
public:
    // The next window, in `id` order after the previous one; empty after the last.
    std::vector<ChangeRecord> next();

private:
    friend class ChangeLog;
    explicit ChangeLogWindows(ChangeLog& log) : log_(log) {}

    ChangeLog& log_;
    std::size_t windows_ = 0;  // handed out so far
    bool ended_ = false;
};

}  // namespace replication
