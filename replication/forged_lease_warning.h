#pragma once

#include "db/connection.h"
#include "role/replication_role.h"
#include "view/replication_view.h"

#include <optional>
#include <string>

namespace replication {

// The line a cycle writes about a role row that no copy wrote so (health/forged_lease.h), once
// for each value the row takes, not at every cycle. The cycle judges the row by its mark, as
// any other, and takes the role once it stays unchanged for a lease: the line is for the
// administrator, who has someone or something writing that table.
class ForgedLeaseWarning {
public:
    void tell(ReplicationView& view, const std::optional<RoleHolder>& holder, const RoleTiming& timing,
              const db::Connection& origem);

private:
    std::string toldMark_;  // the row's mark when it was last told; empty while none is forged
};

}  // namespace replication
