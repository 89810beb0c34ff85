/*
 * Compares a role row's remaining time with lease plus margin and words the finding; a row without
 * a host never counts as forged, and exactly lease plus margin still passes.
 */
#include "health/forged_lease.h"

namespace replication {

bool isForgedLease(const RoleHolder& holder, const RoleTiming& timing)
{
    return !holder.host.empty() && holder.expiresIn > timing.lease + timing.margin;
}

std::string forgedLeaseText(const RoleHolder& holder, const RoleTiming& timing)
{
    return "the row names " + describeRoleHolder(holder) + " but expires in " +
           std::to_string(holder.expiresIn.count()) + " s, more than one lease (" +
           std::to_string(timing.lease.count()) + " s) ahead: no copy wrote it so (forged or damaged)";
}

}  // namespace replication
