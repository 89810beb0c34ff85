#pragma once

#include "db/connection.h"
#include "replication/backlog_count.h"
#include "replication/change_record.h"
#include "replication/replication_state.h"
#include "replication/replication_view.h"
#include "replication/role_holder.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace replication {

// Keeps the ReplicationState of one engine from what its cycles do: their times and
// failures, the changes carried and failed, the role, the backlog counted after each cycle.
class StateTracker {
public:
    StateTracker(db::Connection& origem, db::Connection& destino);

    // Runs one cycle (`walk`) and keeps what came of it. A cycle that threw failed with
    // that text, which is thrown on. After one that did not, the backlog is counted (not
    // when the program is ending); records left while the destination is not connected
    // fail it too, since nothing was carried.
    void watchCycle(ReplicationView& view, const std::function<void()>& walk);

    // The role as the cycle found it, held by this copy or not, until the role can name
    // its holder (setRoleHolder).
    void roleChecked(bool mine);
    void setRoleHolder(std::optional<RoleHolder> holder);

    // A change that could not be carried: counts it and writes its two lines (the error,
    // the statement) the first time and then as FailureLogRule says, followed by a line
    // with the count of cycles once it has failed more than once.
    void failed(ReplicationView& view, const ChangeRecord& record, std::string_view error, std::string_view statement);
    void carried(const ChangeRecord& record);

    // The state as of now.
    ReplicationState state() const;

private:
    void cycleEnded(qint64 elapsedMs, const QString& failure);
    QString failureAfterWalk() const;
    void forgetRecordsNotTried();
    // The count line to follow the two lines, empty for a first failure; nothing when the
    // lines are not to be written this time.
    std::optional<QString> failureCount(const ChangeRecord& record, const QString& error);

    db::Connection& destino_;
    BacklogCount backlogCount_;
    ReplicationState state_;
    QSet<QString> triedThisCycle_;
};

}  // namespace replication
