#include "apply/destination_transaction.h"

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

DestinationTransaction::DestinationTransaction(db::Connection& destino) : destino_(destino), session_(destino.session())
{
    run(destino_, "START TRANSACTION");
}

DestinationTransaction::~DestinationTransaction()
{
    if (!open_ || !destino_.connected() || destino_.session() != session_)
        return;  // committed, or its session is gone and took the transaction with it
    try {
        run(destino_, "ROLLBACK");
    } catch (...) {
        // A rollback refused (the role lapsed, the link broke): the session goes instead,
        // so nothing of the window lands.
        destino_.close();
    }
}

void DestinationTransaction::commit()
{
    run(destino_, "COMMIT");
    open_ = false;
}

}  // namespace replication
