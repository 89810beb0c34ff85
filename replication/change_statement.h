#pragma once

#include "db/value.h"
#include "replication/change_record.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace replication {

// A key value as read: its text, or its exact bytes when it has no text form.
db::Value keyValue(const QString& text, const std::optional<std::string>& bytes);

// The statement that carries one record, in the form that runs and the form that is shown.
struct ChangeStatement {
    std::string text;  // with "?" markers
    std::vector<db::Value> parameters;

    std::string shown() const;
};

// The read of an insert's or an update's rows on the origin: every column, by `campo`.
ChangeStatement sourceQuery(const ChangeRecord& record);
// The delete of a delete record on the destination: by `campo` and `campo2`.
ChangeStatement deleteStatement(const ChangeRecord& record);

bool isDeleteRecord(const ChangeRecord& record);

// A failure after which the cycle goes no further (a lost session, a role that may have lapsed).
bool endsCycle(const std::exception& error);

}  // namespace replication
