#pragma once

#include "consistency/gated_destination.h"

#include <cstdint>

namespace replication {

// One chunk's writes as one transaction on the destination. Committed only when the role is
// confirmed right before the COMMIT; rolled back when it is not, or when anything else in the
// chunk fails, so that a chunk is never left open for a later statement to commit (a START
// TRANSACTION commits the one before it). A transaction whose session was lost went with it.
class ChunkTransaction {
public:
    // Sends START TRANSACTION.
    explicit ChunkTransaction(GatedDestination& destination);
    // Rolls back unless committed; when even the ROLLBACK fails, closes the session, which
    // ends the transaction on the server.
    ~ChunkTransaction();
    ChunkTransaction(const ChunkTransaction&) = delete;
    ChunkTransaction& operator=(const ChunkTransaction&) = delete;

    void commit();

private:
    GatedDestination& destination_;
    std::uint64_t session_ = 0;
    bool open_ = false;
};

}  // namespace replication
