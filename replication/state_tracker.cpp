/*
 * Keeps the running state of the replication: cycle times, counters, the role, the backlog and the
 * records that keep failing. watchCycle() wraps one cycle; while the walk runs, setRoleHolder(),
 * failed(), carried() and cycleCut() report into the same object, and cycleEnded() then turns what
 * they left into a success or a failure. A record stays in the failing list from its first failure
 * until it is carried, or until a successful cycle under this copy's role passes without trying
 * it.
 */
#include "replication/state_tracker.h"

#include "view/date_time_text.h"
#include "replication/failure_log_rule.h"
#include "view/log_line.h"
#include "view/side_text.h"
#include "text/error_message.h"

#include <QElapsedTimer>

#include <algorithm>

namespace replication {
namespace {

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

QString cyclesText(int cycles)
{
    return cycles == 1 ? QStringLiteral("1 ciclo") : QStringLiteral("%1 ciclos").arg(cycles);
}

}  // namespace

StateTracker::StateTracker(db::Connection& origem, db::Connection& destino)
    : origem_(origem), destino_(destino), backlogCount_(origem)
{
    state_.startedAt = now();
}

void StateTracker::watchCycle(ReplicationView& view, const std::function<void()>& walk)
{
    state_.cycleRunning = true;
    state_.lastCycleStarted = now();
    // Both belong to one cycle and must be empty before the walk: a leftover id would keep a
    // vanished record in the failing list, and a leftover cut would fail a cycle that went well.
    triedThisCycle_.clear();
    cutBy_.clear();
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        walkAndCount(view, walk);
    } catch (...) {
        // The end is recorded before the error travels on, so state() doesn't show a cycle still
        // running.
        cycleEnded(elapsed.elapsed(), text::errorText(std::current_exception()));
        throw;
    }
    cycleEnded(elapsed.elapsed(), failureAfterWalk());
}

void StateTracker::walkAndCount(ReplicationView& view, const std::function<void()>& walk)
{
    // A failure on the destination is caught where it is met and logged with its record;
    // what ends a cycle by throwing was met on the origin, and its text says so.
    try {
        walk();
        // Read after the walk, because the role may be set during it. When the count is skipped,
        // the backlog keeps the figure of an earlier cycle.
        const bool mine = state_.role && state_.role->mine;
        if (mine && cutBy_.isEmpty() && origem_.connected() && !view.endRequested()) {
            const Backlog backlog = backlogCount_.count();
            state_.backlog = backlog.records;
            state_.oldestPendingSeconds = backlog.oldestSeconds;
            state_.backlogCountedAt = now();
        }
    } catch (const std::exception& error) {
        throwAboutSide(origem_, error);
    }
}

QString StateTracker::failureAfterWalk() const
{
    // The error that cut the cycle comes first, as it tells more than the pending records it left
    // behind.
    if (!cutBy_.isEmpty())
        return cutBy_;
    const bool mine = state_.role && state_.role->mine;
    if (mine && state_.backlog.value_or(0) > 0 && !destino_.connected())
        return QStringLiteral("the destination is not connected; pending records wait");
    return {};
}

void StateTracker::cycleEnded(qint64 elapsedMs, const QString& failure)
{
    state_.cycleRunning = false;
    state_.lastCycleEnded = now();
    state_.lastCycleSeconds = static_cast<double>(elapsedMs) / 1000.0;
    state_.lastCycleFailure = failure;
    // A failed cycle may have stopped before reaching some tables, so a record it did not try
    // proves nothing and the failing list is left alone.
    if (!failure.isEmpty())
        return;
    state_.lastSuccess = state_.lastCycleEnded;
    forgetRecordsNotTried();
}

void StateTracker::forgetRecordsNotTried()
{
    // A cycle that held the role tried the first pending record of every table; a failing
    // record it did not try has left the change log some other way.
    if (!state_.role || !state_.role->mine)
        return;
    // If records 7 and 9 were failing and this cycle tried only 9, then 7 is dropped and 9 keeps
    // its count.
    std::erase_if(state_.failing, [this](const FailingRecord& record) { return !triedThisCycle_.contains(record.id); });
}

void StateTracker::setRoleHolder(std::optional<RoleHolder> holder) { state_.role = std::move(holder); }

void StateTracker::cycleCut(std::string_view error) { cutBy_ = QString::fromUtf8(error.data(), error.size()); }

void StateTracker::failed(ReplicationView& view, const ChangeRecord& record, const db::Connection& failedOn,
                          std::string_view error, std::string_view statement)
{
    ++state_.failures;
    // Marked as tried on failure as well as on success; otherwise forgetRecordsNotTried() would
    // drop the record and its count would start again at one.
    triedThisCycle_.insert(record.id);
    const std::optional<QString> lastLine =
        failureCount(record, failedOn, QString::fromUtf8(error.data(), error.size()));
    if (!lastLine)
        return;
    view.appendError(logLine(error));
    view.appendLog(logLine(statement));
    view.appendLog(*lastLine);
}

std::optional<QString> StateTracker::failureCount(const ChangeRecord& record, const db::Connection& failedOn,
                                                  const QString& error)
{
    auto found = std::find_if(state_.failing.begin(), state_.failing.end(),
                              [&](const FailingRecord& each) { return each.id == record.id; });
    // A first failure is always logged, and starts the count at one cycle with this error as the
    // one last logged.
    if (found == state_.failing.end()) {
        state_.failing.push_back({record.id, record.tabela, error, 1, now(), error});
        // Changes are applied in order, so the table's later ones wait behind this record.
        return logLine(QStringLiteral("As alterações seguintes da tabela %1 esperam até o registro %2 ser transmitido; "
                                      "um registro que nunca passará sai com DELETE FROM replicacaodb WHERE id = %2, e "
                                      "replicadord --repair %1 acerta a tabela depois.")
                           .arg(record.tabela, record.id)
                           .toStdString());
    }
    FailingRecord& failing = *found;
    ++failing.cycles;
    failing.error = error;
    // A repeated error is written only at the counts FailureLogRule picks, but a changed one is
    // written at once. The comparison is with the last error logged, not the last seen: after A is
    // logged, B is logged as a change, and a return to A is logged again.
    if (error == failing.loggedError && !FailureLogRule::writesAt(failing.cycles))
        return std::nullopt;
    failing.loggedError = error;
    return sideMessage(failedOn,
                       logLine(QStringLiteral("O registro %1 da tabela %2 falhou em %3 ciclos seguidos desde %4.")
                                   .arg(record.id, record.tabela)
                                   .arg(failing.cycles)
                                   .arg(dateTimeText(failing.firstFailure.toLocalTime()))
                                   .toStdString()));
}

void StateTracker::carried(ReplicationView& view, const ChangeRecord& record)
{
    ++state_.carried;
    state_.lastCarried = now();
    triedThisCycle_.insert(record.id);
    const auto found = std::find_if(state_.failing.begin(), state_.failing.end(),
                                    [&](const FailingRecord& each) { return each.id == record.id; });
    if (found == state_.failing.end())
        return;
    // Written before the erase, which invalidates `found` and the cycle count the line needs.
    view.appendNotice(logLine(QStringLiteral("O registro %1 da tabela %2 foi transmitido após %3.")
                                  .arg(record.id, record.tabela, cyclesText(found->cycles))
                                  .toStdString()));
    state_.failing.erase(found);
}

ReplicationState StateTracker::state() const
{
    // The caller gets a copy stamped with the time it was taken, which later cycles don't alter.
    ReplicationState taken = state_;
    taken.takenAt = now();
    return taken;
}

}  // namespace replication
