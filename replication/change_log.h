#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "replication/change_record.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace replication {

class ChangeLogWindows;

// The change-log table `replicacaodb` in the origin database: read in `id` order through
// `qryEu`, one record removed at a time through `qryDelete`.
class ChangeLog {
public:
    // Records a cycle holds at a time: well under a megabyte of them, and a window's round
    // trips (a few on each side) shared by a thousand changes; on a far link they still weigh
    // about as much as the window's bytes.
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
    // The records a window carried, once the destination committed them: deleted as remove()
    // does, in the text of the next window's read (ChangeLogWindows), or by the walk's end().
    // Records of a connection configured anew meanwhile stay, to be carried again.
    void removeWithNextRead(const std::vector<QString>& ids);

    // Tests shorten the windows so that a few records need several.
    void setWindowSize(std::size_t records) { windowSize_ = records; }

private:
    friend class ChangeLogWindows;
    // The `window`th window of a walk, from 0.
    std::vector<ChangeRecord> readWindow(std::size_t window);
    // The rows of `qryEu`, opened.
    std::vector<ChangeRecord> readRecords();
    // The statement deleting the records carried so far, to go ahead of the next statement in
    // its text; none when there is nothing to delete, or when the delete went alone, bound.
    std::vector<std::string> takeRemoval();
    void removeCarriedNow();
    void forgetCarried() { carried_.clear(); }

    db::Connection& origem_;
    db::Statement qryEu_;
    db::Statement qryDelete_;
    std::size_t windowSize_ = kWindowRecords;
    std::vector<QString> carried_;   // carried and committed, still in the table
    std::uint64_t carriedFrom_ = 0;  // the origin's configuration they were read from
};

// One cycle's walk of the change log in `id` windows. The first window notes the highest
// `id` pending then: records added later wait for the next cycle, as with one read of the
// whole log. A window's bounds are kept in the origin session's own variables, taken from
// the column itself, so they compare exactly as the column orders, whatever its type and
// collation, and no `id` travels back to the server. Each window reads only its own stretch
// of the `id` index, wherever it lies: records left behind by a held table cost nothing
// to the windows after them.
//
// The records a window carried (ChangeLog::removeWithNextRead) are deleted in the text of the
// next window's read, ahead of its bounds: a window costs the origin one round trip. A walk
// ends with end(), which deletes those of its last window; a walk left by a failure leaves
// them in the log, to be carried again.
class ChangeLogWindows {
public:
    ~ChangeLogWindows() { log_.forgetCarried(); }
    ChangeLogWindows(const ChangeLogWindows&) = delete;
    ChangeLogWindows& operator=(const ChangeLogWindows&) = delete;

    // The next window, in `id` order after the previous one; empty after the last.
    std::vector<ChangeRecord> next();
    // Deletes the records carried since the last read, alone; throws when that fails.
    void end() { log_.removeCarriedNow(); }

private:
    friend class ChangeLog;
    explicit ChangeLogWindows(ChangeLog& log) : log_(log) { log_.forgetCarried(); }

    ChangeLog& log_;
    std::size_t windows_ = 0;  // handed out so far
    bool ended_ = false;
};

}  // namespace replication
