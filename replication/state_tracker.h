#pragma once

#include "db/connection.h"
#include "health/backlog_count.h"
#include "replication/change_record.h"
#include "health/replication_state.h"
#include "view/replication_view.h"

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

    // Runs one cycle (`walk`) and keeps what came of it. A cycle that threw failed on the
    // origin: the error is thrown on told about it ("ORIGEM 10.0.0.5:3306: …"), the cycle's
    // failure with that text. After one that did not, while this copy holds the
    // role, the backlog is counted on the origin session the cycle used (not when the
    // program is ending, nor on a session that is gone: nothing opens one here); records
    // left while the destination is not connected fail the cycle too.
    void watchCycle(ReplicationView& view, const std::function<void()>& walk);

    // The role's holder as the cycle's hold() found it.
    void setRoleHolder(std::optional<RoleHolder> holder);
    // The cycle ends early on this error (a lost session, a lapsing role): it failed.
    void cycleCut(std::string_view error);

    // A change that could not be carried on `failedOn`: counts it and writes its two lines
    // (the error, the statement, each with its side) the first time and then as
    // FailureLogRule says, followed the first time by a line saying that its table's later
    // changes wait, later by one with the count of cycles and the side.
    void failed(ReplicationView& view, const ChangeRecord& record, const db::Connection& failedOn,
                std::string_view error, std::string_view statement);
    // A change carried; one that failed in earlier cycles says after how many.
    void carried(ReplicationView& view, const ChangeRecord& record);

    // The state as of now.
    ReplicationState state() const;

private:
    void walkAndCount(ReplicationView& view, const std::function<void()>& walk);
    void cycleEnded(qint64 elapsedMs, const QString& failure);
    QString failureAfterWalk() const;
    void forgetRecordsNotTried();
    // The count line to follow the two lines, empty for a first failure; nothing when the
    // lines are not to be written this time.
    std::optional<QString> failureCount(const ChangeRecord& record, const db::Connection& failedOn,
                                        const QString& error);

    db::Connection& origem_;
    db::Connection& destino_;
    BacklogCount backlogCount_;
    ReplicationState state_;
    QSet<QString> triedThisCycle_;
    QString cutBy_;  // why the cycle in progress ended early
};

}  // namespace replication
