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

    // Throws unless a write may start now (before each chunk's writes); no round trip.
    void confirm() const { role_.confirm(); }

private:
    friend std::unique_ptr<WriterRole> takeWriterRole(db::Connection&, const std::string&);
    replication::ReplicationRole role_;
};

// Takes the role at the start of a command; throws, naming the holder, when another copy
// holds it. The one place a command takes the role.
std::unique_ptr<WriterRole> takeWriterRole(db::Connection& origem, const std::string& clientLibraryPath);

}  // namespace service
