#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "replication/change_record.h"

#include <QString>

#include <vector>

namespace replication {

// The change-log table `replicacaodb` in the origin database: read in `id` order through
// `qryEu`, one record removed at a time through `qryDelete`.
class ChangeLog {
public:
    explicit ChangeLog(db::Connection& origem);

    // Every pending record, oldest `id` first, as one read of the table. Throws
    // "qryEu: Field '<column>' not found" when a row lacks one of the seven columns.
    std::vector<ChangeRecord> read();
    // Deletes the record with this `id` (its text as read), bound as a text parameter.
    void remove(const QString& id);

private:
    db::Statement qryEu_;
    db::Statement qryDelete_;
};

}  // namespace replication
