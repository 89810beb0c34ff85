#pragma once

#include "apply/destination_fence.h"
#include "db/connection.h"

#include <functional>
#include <string>

namespace replication {

// For the length of a repair's or a load's work: every statement on the destination passes
// the role's confirmation before it is sent, as in a cycle, so that no write starts once
// another copy may hold the role. How long one already sent may still land is bounded by the
// session's server statement limit, which whoever took the role sets.
class GatedDestination {
public:
    // `confirmRole` throws when the role is lost. `fence`, when given and armed, is carried by
    // every chunk's transaction (ChunkTransaction), as by a cycle's.
    GatedDestination(db::Connection& destino, std::function<void()> confirmRole, DestinationFence* fence = nullptr);
    // Removes the gate.
    ~GatedDestination();
    GatedDestination(const GatedDestination&) = delete;
    GatedDestination& operator=(const GatedDestination&) = delete;

    db::Connection& connection() { return destino_; }
    DestinationFence* fence() const { return fence_; }
    void confirm() const { confirmRole_(); }

private:
    db::Connection& destino_;
    std::function<void()> confirmRole_;
    DestinationFence* fence_;
};

}  // namespace replication
