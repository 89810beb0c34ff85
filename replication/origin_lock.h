#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "replication/replication_view.h"

#include <string>

namespace replication {

// One active engine per origin database: a copy replicates only while its origin session
// holds the server's named lock of that database (GET_LOCK), so several users logged in
// with the program started, or two machines set up alike, never apply the same change
// log at once. The lock is the session's: it ends with the session, and is taken again
// on whatever session the origin has at the next cycle.
class OriginLock {
public:
    explicit OriginLock(db::Connection& origem);

    // True when the origin session holds the lock, taking it if it is free. When another
    // connection holds it, adds one line to the log naming it (once for each holder in a
    // row) and returns false. Throws what the origin connection throws.
    bool hold(ReplicationView& view);

private:
    void reportHolder(ReplicationView& view, const std::string& holderId);

    db::Connection& origem_;
    db::Statement qryLock_;
    std::string reportedHolder_;  // the holder last named in the log; empty while held
};

}  // namespace replication
