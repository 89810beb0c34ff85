#pragma once

#include "db/connection.h"

#include <string>
#include <vector>

namespace replication {

// The tables a verification covers when none is named: every table of the origin database
// that the change log names (`tabela`) or that a trigger writing to the change log watches
// (information_schema.TRIGGERS, ACTION_STATEMENT naming replicacaodb, EVENT_OBJECT_TABLE),
// in name order. Names the log has for tables the origin lacks are kept too, so that they
// are reported rather than skipped. Catalogue columns both MariaDB and MySQL have.
std::vector<std::string> replicatedTables(db::Connection& origem);

}  // namespace replication
