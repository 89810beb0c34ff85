#pragma once

#include "service/service_paths.h"

#include <ostream>

namespace service {

// `--check`: opens both connections once and writes what it found to `out`: the address
// in use, the server version, the TLS cipher, whether the origin's change log can be read
// and who holds the replication role. True when both connections opened, the change log is
// readable and the role could be taken by this account, free or held by this machine's service.
bool checkConnections(const ServicePaths& paths, std::ostream& out);

}  // namespace service
