#include "consistency/gated_destination.h"

#include "db/statement.h"

namespace replication {

GatedDestination::GatedDestination(db::Connection& destino, std::function<void()> confirmRole, DestinationFence* fence)
    : destino_(destino), confirmRole_(std::move(confirmRole)), fence_(fence)
{
    destino_.setStatementGate(confirmRole_);
}

GatedDestination::~GatedDestination() { destino_.setStatementGate(nullptr); }

void GatedDestination::runUngated(const std::string& sql)
{
    destino_.setStatementGate(nullptr);
    try {
        db::Statement statement(destino_, "qryTransacao");
        statement.setText(sql);
        statement.execute();
    } catch (...) {
        destino_.setStatementGate(confirmRole_);
        throw;
    }
    destino_.setStatementGate(confirmRole_);
}

}  // namespace replication
