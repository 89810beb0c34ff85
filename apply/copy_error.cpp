/*
 * Puts the row copy's tag before the text of its errors.
 */
#include "apply/copy_error.h"

namespace replication {

db::DbError copyError(const std::string& text) { return db::DbError("[Replicador][RowCopy] " + text); }

}  // namespace replication
