#include "service/status_command.h"

#include "health/forged_lease.h"
#include "health/replication_health.h"
#include "service/state_file.h"
#include "settings/monitoring_settings.h"
#include "text/visible_line.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <optional>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace service {
namespace {

using replication::ReplicationState;

// An invalid time stands for something that has not happened, so callers can pass an unset moment
// without testing it first.
std::string shown(const QDateTime& at)
{
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() : "none yet";
}

// A text of the state that a server or a record gave, as one line without controls.
std::string visible(const QString& text) { return text::visibleLine(text).toStdString(); }
std::string visible(const std::string& text) { return text::visibleLine(text); }

// The last cycle ended without counting the backlog (it failed, or another copy holds the
// role): what was counted before is no longer known to hold.
bool backlogUnknown(const ReplicationState& state)
{
    return !state.cycleRunning && state.lastCycleEnded.isValid() &&
           (!state.backlogCountedAt.isValid() || state.backlogCountedAt < state.lastCycleStarted);
}

std::string backlogText(const ReplicationState& state)
{
    if (backlogUnknown(state))
        return state.backlog ? "unknown since " + shown(state.backlogCountedAt) + " (then " +
                                   std::to_string(*state.backlog) + " record(s))"
                             : "unknown: not counted yet";
    if (!state.backlog)
        return "not counted yet";
    std::string text = std::to_string(*state.backlog) + " record(s)";
    if (!state.oldestPendingSeconds)
        return text + " (the change log has no column criado: age unknown)";
    if (*state.backlog > 0)
        text += ", the oldest " + std::to_string(static_cast<long long>(*state.oldestPendingSeconds)) + " s old";
    return text;
}

std::string lastCycleText(const ReplicationState& state)
{
    // Tested first: while a cycle runs, the end, duration and failure still in the state are not
    // printed.
    if (state.cycleRunning)
        return "running since " + shown(state.lastCycleStarted);
    if (!state.lastCycleEnded.isValid())
        return "none yet";
    std::string text = "ended " + shown(state.lastCycleEnded) + " after " +
                       QString::number(state.lastCycleSeconds, 'f', 3).toStdString() + " s";
    // An empty failure text is what marks the cycle as successful.
    return state.lastCycleFailure.isEmpty() ? text + " without failure"
                                            : text + ", FAILED: " + visible(state.lastCycleFailure);
}

std::string roleText(const ReplicationState& state)
{
    if (!state.role)
        return "not known yet";
    const replication::RoleHolder& role = *state.role;
    if (!role.mine && role.host.empty())
        return "free";
    if (replication::isForgedLease(role))
        return "NO LEASE: " + visible(replication::forgedLeaseText(role));
    std::string text = role.mine ? "held by this copy" : "held by another copy";
    if (!role.host.empty())
        text += " (" + visible(role.host) + ", " + visible(role.program) + " pid " + std::to_string(role.pid) +
                ", since " + shown(role.since) + ")";
    return text;
}

void printText(const ReplicationState& state, const replication::HealthVerdict& verdict, std::ostream& out)
{
    out << "replicadord: " << replication::healthName(verdict.health) << "\n";
    for (const std::string& reason : verdict.reasons)
        out << "  " << visible(reason) << "\n";
    out << "state taken:       " << shown(state.takenAt) << "\n"
        << "replicating since: " << shown(state.startedAt) << "\n"
        << "backlog:           " << backlogText(state) << "\n"
        << "last cycle:        " << lastCycleText(state) << "\n"
        << "last success:      " << shown(state.lastSuccess) << "\n"
        << "changes:           " << state.carried << " carried, " << state.failures
        << " failed attempt(s) since start\n"
        << "role:              " << roleText(state) << "\n"
        << "failing records:   " << state.failing.size() << "\n";
    for (const replication::FailingRecord& record : state.failing)
        out << "  id " << visible(record.id) << ", table " << visible(record.tabela) << ": " << record.cycles
            << " cycle(s) since " << shown(record.firstFailure) << ": " << visible(record.error) << "\n";
}

void printJson(const std::optional<ReplicationState>& state, const replication::HealthVerdict& verdict,
               std::ostream& out)
{
    QJsonArray reasons;
    for (const std::string& reason : verdict.reasons)
        reasons.append(QString::fromStdString(visible(reason)));
    QJsonObject report{{"health", replication::healthName(verdict.health)},
                       {"exit_code", static_cast<int>(verdict.health)},
                       {"reasons", reasons},
                       {"state", state ? QJsonValue(replication::toJson(*state)) : QJsonValue()}};
    if (!state) {
        // No state to show: the error in the form every command's --json gives one.
        report.insert("command", "status");
        report.insert("exitCode", static_cast<int>(verdict.health));
        report.insert("error", QString::fromStdString(visible(verdict.reasons.front())));
    }
    out << QJsonDocument(report).toJson(QJsonDocument::Indented).toStdString();
}

// The state names a process of this machine that no longer runs. A process of another user
// still counts as running (EPERM); a pid taken again by another program is told by the
// state's age instead.
bool processGone(const ReplicationState& state)
{
    return state.pid > 0 && ::kill(static_cast<pid_t>(state.pid), 0) != 0 && errno == ESRCH;
}

// What to do when the state file cannot be read: the service's folder and file are open
// to its group only, so a user outside it is told how to look, not that nothing runs.
std::string unreadableHint(const std::filesystem::path& stateFile)
{
    if (!stateFile.empty() && ::access(stateFile.c_str(), R_OK) != 0 && errno == EACCES)
        return " (run as root or a member of the group replicador)";
    return " (is the service running?)";
}

}  // namespace

int showStatus(const ServicePaths& paths, bool json, std::ostream& out)
{
    const settings::MonitoringSettings monitoring = settings::readMonitoringSettings(paths.settingsFile, paths.own);
    const replication::HealthLimits limits{std::chrono::seconds(monitoring.lagLimitSeconds),
                                           std::chrono::seconds(monitoring.noSuccessLimitSeconds)};
    std::optional<ReplicationState> state;
    replication::HealthVerdict verdict;
    try {
        if (monitoring.stateFile.empty())
            throw std::runtime_error("no state file is set ([Estado] Arquivo)");
        state = readStateFile(monitoring.stateFile);
        verdict = replication::judgeHealth(*state, QDateTime::currentDateTimeUtc(), limits, processGone(*state));
    } catch (const std::exception& error) {
        verdict = {replication::Health::Failing, {error.what() + unreadableHint(monitoring.stateFile)}};
    }
    if (json)
        printJson(state, verdict, out);
    else if (state)
        printText(*state, verdict, out);
    else
        out << "replicadord: failing\n  " << visible(verdict.reasons.front()) << "\n";
    return static_cast<int>(verdict.health);
}

}  // namespace service
