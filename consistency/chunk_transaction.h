#pragma once

#include "apply/destination_transaction.h"
#include "consistency/gated_destination.h"

namespace replication {

// One chunk's writes as one transaction on the destination, carrying the destination's fence
// when the command holds one (DestinationTransaction). Committed only when the role is
// confirmed right before the COMMIT; rolled back when it is not, or when anything else in the
// chunk fails, so that a chunk is never left open for a later statement to commit (a START
// TRANSACTION commits the one before it). A transaction whose session was lost went with it.
class ChunkTransaction {
public:
    // Sends START TRANSACTION (with the fence's admission).
    explicit ChunkTransaction(GatedDestination& destination);
    ChunkTransaction(const ChunkTransaction&) = delete;
    ChunkTransaction& operator=(const ChunkTransaction&) = delete;

    void commit();
    // For a row copy whose table it may create: the transaction is opened again after it.
    DestinationTransaction& transaction() { return transaction_; }

private:
    GatedDestination& destination_;
    DestinationTransaction transaction_;
};

}  // namespace replication
