#pragma once

#include "db/connection.h"
#include "role/replication_role.h"

#include <memory>
#include <string>

namespace service {

// The one-writer role for a command that writes the destination (--repair, --load): the same
// lease a replicating copy holds for its cycles, so the command never runs beside another
// copy's cycle on the same origin, and no cycle runs beside it. Given up when it goes.
class WriterRole {
public:
    explicit WriterRole(const std::string& clientLibraryPath);

    // Throws unless a write may start now (before every statement on the destination and
    // each chunk's COMMIT); no round trip.
    void confirm() const { role_.confirm(); }
    // The generation the command's writes carry to the destination's fence.
    replication::RoleFence fence() const { return role_.fence(); }

private:
    friend std::unique_ptr<WriterRole> takeWriterRole(db::Connection&, db::Connection&, const std::string&);
    replication::ReplicationRole role_;
};

// Takes the role at the start of a command; throws, naming the holder and what ends it (the
// service: "stop the service first"), when another copy holds it. A command asks once: it never
// waits for the role. The one place a command takes the role. Bounds the statements of `destino` on
// the server by the role's write bound, as a cycle's destination is bounded, so that a write
// the command sent while the role held lands before another copy may take it.
std::unique_ptr<WriterRole> takeWriterRole(db::Connection& origem, db::Connection& destino,
                                           const std::string& clientLibraryPath);

}  // namespace service
