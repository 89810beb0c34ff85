#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "db/value.h"
#include "replication/change_log.h"
#include "replication/change_log_headroom.h"
#include "replication/change_record.h"
#include "replication/change_statement.h"
#include "replication/forged_lease_warning.h"
#include "role/replication_role.h"
#include "view/replication_view.h"
#include "apply/destination_fence.h"
#include "apply/kept_window_reads.h"
#include "apply/row_copy.h"
#include "replication/state_tracker.h"
#include "replication/timestamp_key_texts.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace replication {

// The replication engine: reads the change log of `Origem` and carries each change to
// `Destino`. Owned by the window for the whole run; it talks to the window only
// through the ReplicationView it is handed.
class Replicator {
public:
    // `program` names this copy to others in the replication role ("replicador", "replicadord").
    // `roleToken` names it in the role's row: a fresh one when empty (the window's), the kept one
    // of the service.
    Replicator(db::Connection& origem, db::Connection& destino, std::string program = "replicador",
               std::string roleToken = std::string());

    // One polling cycle after the timer is off: stamps lblVerificacao, lets events run once,
    // then, while this copy holds the replication role (ReplicationRole), reads the change
    // log and applies every record in `id` order. Stops before the next record once the
    // view asks the program to end or either connection was configured anew, and at once
    // when a session is lost or the role may have lapsed: nothing of the cycle goes on
    // another session. Throws when the cycle itself fails (change log unreadable, a column
    // missing, a record not removable).
    void runCycle(ReplicationView& view);

    // Gives the replication role up ("Parar", the program ending); the next cycle takes it again.
    void releaseRole();
    ReplicationRole& role() { return role_; }

    // Applies one change record; its failures go to the message log, except a failure to
    // remove the applied record, which is thrown.
    void Replicar(ReplicationView& view, const QString& tabela, const QString& campo, const QString& acao,
                  const QString& dado, const QString& id, const QString& campo2, const QString& dado2);

    // Counts one transmitted change and refreshes its two status lines.
    void Transmissao(ReplicationView& view);

    std::int32_t registro() const { return registro_; }

    // The pause before each change: 1000 ms in the program; tests and benchmarks shorten it.
    void setPause(std::chrono::milliseconds pause) { pause_ = pause; }
    // Records read from the change log at a time; tests make it small.
    void setWindowSize(std::size_t records) { changeLog_.setWindowSize(records); }

    // What the cycles found: backlog, failures, role (ReplicationState).
    StateTracker& tracker() { return state_; }
    const StateTracker& tracker() const { return state_; }

private:
    enum class Outcome { Skipped, Failed, Applied, EndsCycle };
    // The configuration generations of `Origem` and `Destino`.
    using Configurations = std::pair<std::uint64_t, std::uint64_t>;
    Configurations configurations() const;
    void walkCycle(ReplicationView& view);
    // The records of one window, one by one in `id` order (a pause above 0, or a window the
    // windowed form leaves to it). Returns EndsCycle when the cycle must end there.
    Outcome applyOneByOne(ReplicationView& view, const std::vector<ChangeRecord>& records, QSet<QString>& heldTables,
                          const std::function<bool()>& stopped);
    // The records of one window at once (a pause of 0): see replicator_window.cpp.
    Outcome applyWindow(ReplicationView& view, const std::vector<ChangeRecord>& records, QSet<QString>& heldTables);
    // A failure that ends the cycle at this record: its two lines, the cycle cut.
    // The statement of a failed change as its line shows it, with the side it ran on: the
    // destination's write that was refused, or else the statement the change ran first.
    std::string shownStatement(const ChangeStatement& statement, bool isDelete, const db::Connection& failedOn) const;
    void endCycleAt(ReplicationView& view, const ChangeRecord& record, const db::Connection& failedOn,
                    const std::string& shownError, const std::string& shownStatement, bool countFailure);
    void openOrigin();
    // One line when the change log's id counter comes near the end of its type.
    void warnOfCounterEnd(ReplicationView& view);
    // One line for each destination session whose writes went on without the fence.
    void tellUnfenced(ReplicationView& view);
    Outcome apply(ReplicationView& view, const ChangeRecord& record);
    void reconnectDestination(ReplicationView& view);
    // After `downCycles` cycles in which `side` could not be opened, one line says it is open again.
    static void openedAgainAfter(ReplicationView& view, const db::Connection& side, int& downCycles);
    void copyRows(ReplicationView& view, const ChangeRecord& record, const std::string& sql,
                  const std::vector<db::Value>& parameters);
    // The lines a carried copy adds: a missing row of an update, values changed to fit.
    QStringList copyNotes(const ChangeRecord& record, RowCopy::Mode mode, const RowCopy::Result& result) const;
    // One line for a destination table the row copy created, whether or not the copy went on.
    void announceCreatedTable(ReplicationView& view);
    // The origin columns a destination table lacks, once per table and set of columns.
    void announceUncopiedColumns(ReplicationView& view);
    void runDelete(const std::string& sql, const std::vector<db::Value>& parameters);
    // The line naming the statement a write transaction was refused or failed at while it was
    // being opened (the fence's admission); empty when `error` came from elsewhere.
    std::string openingStatement(const std::exception& error, bool opening) const;

    db::Connection& origem_;
    db::Connection& destino_;
    ChangeLog changeLog_;
    TimestampKeyTexts keyTexts_;  // a TIMESTAMP key's logged text in the sessions' zone
    ChangeLogHeadroom headroom_;
    ReplicationRole role_;
    ForgedLeaseWarning forgedLease_;
    DestinationFence fence_;  // armed for the length of a cycle with the role's generation
    RowCopy rowCopy_;
    KeptWindowReads keptWindowReads_{origem_};  // a window's rows read, kept prepared across windows
    std::int32_t registro_ = 0;
    std::chrono::milliseconds pause_{1000};
    bool writeMayStillLand_ = false;  // the destination session was lost during a write
    // Cycles in a row a side could not be opened in; its next opening says it is back.
    int origemDownCycles_ = 0;
    int destinoDownCycles_ = 0;
    StateTracker state_;
};

}  // namespace replication
