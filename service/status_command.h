#pragma once

#include "service/service_paths.h"

#include <ostream>

namespace service {

// `replicadord --status [--json]`: reads the state file the running service writes (its
// path and the limits are in the settings, section [Estado]), judges it and prints it, as
// text or as JSON. Returns the exit code: 0 healthy, 1 degraded, 2 failing; a state file
// that cannot be read is failing, since nothing then shows that replication works.
int showStatus(const ServicePaths& paths, bool json, std::ostream& out);

}  // namespace service
