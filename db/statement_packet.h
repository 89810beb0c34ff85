#pragma once

#include "db/connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace db {

// Statements of the program's own making, with no value of a row in them (those travel
// bound, on prepared statements), run in order: in one text, so in one round trip, where the
// session takes several statements at once (Connection::setStatementPackets), otherwise one
// after the other. Returns the rows each affected (0 for one that returns rows, which are
// dropped). The first that fails is thrown; the server runs none after it, and every answer is
// read, so the session stays in step.
std::vector<std::uint64_t> runStatements(Connection& connection, const std::vector<std::string>& statements);

}  // namespace db
