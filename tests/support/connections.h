#pragma once

#include "db/connection.h"
#include "support/test_servers.h"

#include <memory>
#include <string>

namespace testsupport {

// A connection of the program's kind to one of the private servers, as root, configured
// (not opened) with `database`.
std::unique_ptr<db::Connection> connectionTo(const MariaDbServer& server, const std::string& database,
                                             const std::string& name = "Conexao");

// The text of the error that opening the connection fails with; empty when it opens.
std::string openError(db::Connection& connection);

// A loopback port where no server listens.
unsigned unusedLoopbackPort();

// A database of this name, created empty on the server (dropped first when it exists).
void recreateDatabase(const MariaDbServer& server, const std::string& database);

}  // namespace testsupport
