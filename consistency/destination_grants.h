#pragma once

#include "db/connection.h"

#include <string>
#include <vector>

namespace replication {

// The write fence's table, whose grants are checked beside the replicated tables'.
inline constexpr const char* kFenceTable = "replicador_geracao";

// What the destination account lacks to write one replicated table.
struct MissingGrant {
    std::string table;
    std::vector<std::string> privileges;  // e.g. "INSERT", "CREATE"
};

// The privileges the destination's account lacks on `tables` to apply changes to them:
// SELECT, INSERT, UPDATE and DELETE on each, and CREATE where the destination does not show
// the table (the cycle makes it); and SELECT, INSERT and UPDATE on the write fence
// `replicador_geracao` (CREATE too while it is missing), named last. Read from the catalogue's grants of CURRENT_USER
// (global, on the database, on the table), writing nothing. Grants through a role, and on columns only, are not
// counted. Catalogue columns both MariaDB and MySQL have.
std::vector<MissingGrant> missingWriteGrants(db::Connection& destino, const std::vector<std::string>& tables);

}  // namespace replication
