#include "apply/destination_transaction.h"

#include "db/statement.h"
#include "db/statement_packet.h"

namespace replication {
namespace {

void run(db::Connection& connection, const char* sql)
{
    db::Statement statement(connection, "qryTransacao");
    statement.setText(sql);
    statement.execute();
}

}  // namespace

DestinationTransaction::DestinationTransaction(db::Connection& destino, DestinationFence* fence, Opens opens)
    : destino_(destino), fence_(fence), opens_(opens)
{
    if (opens_ == Opens::Now)
        begin();
}

void DestinationTransaction::beforeWrite()
{
    if (!open_)
        begin();
}

DestinationTransaction::~DestinationTransaction()
{
    if (open_)
        rollback();
}

void DestinationTransaction::begin()
{
    if (fence_ && fence_->armed())
        fence_->prepare(destino_);
    if (!fence_ || !fence_->armed() || fence_->unfenced()) {
        run(destino_, "START TRANSACTION");
        session_ = destino_.session();
        open_ = true;
        return;
    }
    session_ = destino_.session();
    open_ = true;  // the START TRANSACTION may have run though the admission failed
    try {
        // Program-made text alone: the admission holds digits and the checked identity.
        const std::vector<std::uint64_t> affected =
            db::runStatements(destino_, {"START TRANSACTION", fence_->admission()});
        if (affected.at(1) != 1)
            throw fence_->refusal(destino_);
    } catch (const FenceRefusal&) {
        rollback();
        throw;
    } catch (const db::DbError& error) {
        rollback();
        throw fence_->withAdvice(error);
    } catch (...) {
        rollback();
        throw;
    }
}

void DestinationTransaction::reopen()
{
    const bool wasOpen = open_;
    open_ = false;
    if (wasOpen && opens_ == Opens::Now)
        begin();
}

void DestinationTransaction::rollback() noexcept
{
    open_ = false;
    if (!destino_.connected() || destino_.session() != session_)
        return;  // its session is gone and took the transaction with it
    const std::function<void()> gate = destino_.statementGate();
    destino_.setStatementGate(nullptr);
    try {
        run(destino_, "ROLLBACK");
    } catch (...) {
        // A rollback refused (the link broke): the session goes instead, so nothing of it lands.
        destino_.close();
    }
    destino_.setStatementGate(gate);
}

void DestinationTransaction::commit()
{
    if (!open_)
        return;
    run(destino_, "COMMIT");
    open_ = false;
}

}  // namespace replication
