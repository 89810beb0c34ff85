#pragma once

#include "role/replication_role.h"

#include <string>

namespace replication {

// A copy writes its role's expiry one lease ahead by its server's clock, and a reader on
// another member of a cluster may run up to the margin behind that clock. A row whose expiry
// lies further ahead was written so by no copy: forged, or damaged. It is no lease, whatever it
// names; a waiting copy takes the role from it once its mark stays unchanged for a lease.
bool isForgedLease(const RoleHolder& holder, const RoleTiming& timing = RoleTiming());

// For the service's English output: "the row names replicadord on host, pid 12, since ... but
// expires in 2300000000 s, more than one lease (50 s) ahead: no copy wrote it so (forged or
// damaged)".
std::string forgedLeaseText(const RoleHolder& holder, const RoleTiming& timing = RoleTiming());

}  // namespace replication
