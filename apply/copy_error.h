#pragma once

#include "db/db_error.h"

#include <string>

namespace replication {

// An error of the row copy's own finding (not the server's): its text is the copy's tag
// "[Replicador][RowCopy]", a blank and `text`.
db::DbError copyError(const std::string& text);

}  // namespace replication
