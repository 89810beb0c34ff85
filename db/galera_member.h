#pragma once

#include "db/client_library.h"

#include <optional>
#include <string>

namespace db {

// Galera state 4: the node holds the whole cluster's data and applies writes.
inline constexpr int kGaleraSynced = 4;

// Why a freshly opened session must not be used, or nothing when it may. A Galera node is
// usable only when it is ready (wsrep_ready ON) and synced (wsrep_local_state 4): a donor,
// a joiner or a node cut off from its cluster may answer with stale data or refuse writes.
// A server that is not a Galera node (no wsrep_local_state) is always usable. A failed query
// is reported as the reason, so the next address is tried.
std::optional<std::string> galeraUnusableReason(const ClientApi& api, MYSQL* mysql);

}  // namespace db
