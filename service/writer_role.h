#pragma once

#include "db/connection.h"
#include "replication/origin_lock.h"

#include <memory>

namespace service {

// The one-writer role for a command that writes the destination (--repair, --load): the same
// role a replicating copy holds for its cycles, so the command never runs beside another
// copy's cycle on the same origin, and no cycle runs beside it. Held by the origin session
// until the process ends.
class WriterRole {
public:
    explicit WriterRole(db::Connection& origem);

    // Throws unless the role is still held (before each chunk's writes).
    void confirm();

private:
    replication::OriginLock lock_;
};

// Takes the role at the start of a command; throws, naming the holder, when another copy
// holds it. The one place a command takes the role.
std::unique_ptr<WriterRole> takeWriterRole(db::Connection& origem);

}  // namespace service
