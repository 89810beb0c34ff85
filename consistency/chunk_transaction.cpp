#include "consistency/chunk_transaction.h"

namespace replication {

ChunkTransaction::ChunkTransaction(GatedDestination& destination)
    : destination_(destination), transaction_(destination.connection(), destination.fence())
{}

void ChunkTransaction::commit()
{
    // Right before the COMMIT, not only before the chunk: a chunk can outlast the role.
    destination_.confirm();
    transaction_.commit();
}

}  // namespace replication
