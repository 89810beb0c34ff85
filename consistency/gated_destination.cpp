/*
 * Installs the role's confirmation as the connection's statement gate for the object's lifetime;
 * the connection must therefore outlive the object.
 */
#include "consistency/gated_destination.h"

namespace replication {

GatedDestination::GatedDestination(db::Connection& destino, std::function<void()> confirmRole, DestinationFence* fence)
    : destino_(destino), confirmRole_(std::move(confirmRole)), fence_(fence)
{
    destino_.setStatementGate(confirmRole_);
}

GatedDestination::~GatedDestination() { destino_.setStatementGate(nullptr); }

}  // namespace replication
