#include "consistency/chunk_transaction.h"

#include "db/statement.h"

namespace replication {
namespace {

void run(db::Connection& connection, const char* sql)
{
    db::Statement statement(connection, "qryTransacao");
    statement.setText(sql);
    statement.execute();
}

}  // namespace

ChunkTransaction::ChunkTransaction(GatedDestination& destination) : destination_(destination)
{
    run(destination_.connection(), "START TRANSACTION");
    session_ = destination_.connection().session();
    open_ = true;
}

ChunkTransaction::~ChunkTransaction()
{
    db::Connection& connection = destination_.connection();
    if (!open_ || !connection.connected() || connection.session() != session_)
        return;
    try {
        destination_.runUngated("ROLLBACK");
    } catch (...) {
        connection.close();
    }
}

void ChunkTransaction::commit()
{
    // Right before the COMMIT, not only before the chunk: a chunk can outlast the role.
    destination_.confirm();
    run(destination_.connection(), "COMMIT");
    open_ = false;
}

}  // namespace replication
