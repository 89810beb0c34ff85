#pragma once

#include "service/service_paths.h"

#include <ostream>

namespace service {

// `--check`: opens both connections once and writes what it found to `out`: the address
// in use, the server version, the TLS cipher, whether the origin's change log can be read
// and who holds the replication role. True when both connections opened
// and the change log is readable.
bool checkConnections(const ServicePaths& paths, std::ostream& out);

}  // namespace service
