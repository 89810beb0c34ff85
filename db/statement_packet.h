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

// Runs `statements` as runStatements does, then sends `query` (of the program's own making
// too), in the same text where the session takes several at once, and reads the statements'
// answers. Returns the session's handle, whose next answer is the query's own, for the caller
// to read. The first failure is thrown, the query's own included when it comes in that text;
// after a failing statement the server runs nothing more, so no answer is left behind.
MYSQL* sendAfterStatements(Connection& connection, const std::vector<std::string>& statements,
                           const std::string& query);

}  // namespace db
