/*
 * Turns a stored replication state into a verdict with its reasons. judgeHealth runs its checks in
 * turn on one verdict, and each finding goes through worsen, which adds the reason and raises the
 * health only when the finding ranks higher. No check stops the ones after it, so a failing
 * verdict can list lesser reasons too. The current time comes in as a parameter, so the same input
 * gives the same verdict.
 */
#include "health/replication_health.h"

#include "health/forged_lease.h"

#include <algorithm>

namespace replication {
namespace {

std::string seconds(qint64 value) { return std::to_string(value) + " s"; }

// The last sign that replication works: a cycle that ended well or, during a long
// cycle, a change carried; before the first of these, the start.
QDateTime lastGoodMoment(const ReplicationState& state)
{
    QDateTime good = state.lastSuccess.isValid() ? state.lastSuccess : state.startedAt;
    // With the last success 2000 s ago and a change carried 10 s ago, a running cycle is judged by
    // the 10 s. Once the cycle has ended, what it carried no longer counts, only whether it
    // succeeded.
    if (state.cycleRunning && state.lastCarried.isValid())
        good = std::max(good, state.lastCarried);
    return good;
}

// Ranks by gravity and not by the enum's own numbers: Standby is 3 there but ranks 1 here, below
// Degraded.
int severity(Health health)
{
    switch (health) {
    case Health::Healthy:
        return 0;
    case Health::Standby:
        return 1;
    case Health::Degraded:
        return 2;
    case Health::Failing:
        return 3;
    }
    return 3;
}

void worsen(HealthVerdict& verdict, Health health, std::string reason)
{
    // A finding of equal or lower rank leaves the health as it is, but its reason is still listed.
    if (severity(health) > severity(verdict.health))
        verdict.health = health;
    verdict.reasons.push_back(std::move(reason));
}

void judgeKeeping(HealthVerdict& verdict, const ReplicationState& state, const QDateTime& now, bool processGone)
{
    if (processGone)
        worsen(verdict, Health::Failing,
               "the service's process (pid " + std::to_string(state.pid) + ") has ended: nothing replicates");
    const qint64 limit = stateAgeLimit(state).count();
    // A state without a valid writing time is not judged by age.
    if (state.takenAt.isValid() && state.takenAt.secsTo(now) > limit)
        worsen(verdict, Health::Failing,
               "the state was written " + seconds(state.takenAt.secsTo(now)) + " ago (limit " + seconds(limit) +
                   "): the service is not running or does not get on");
}

// A row no copy wrote so is no lease, whoever it names: not this copy's role, nor another's
// that this one waits for by design. The cycle carries nothing until it takes the role from it.
void judgeRole(HealthVerdict& verdict, const ReplicationState& state)
{
    if (!state.role || state.role->host.empty())
        return;
    const RoleHolder& role = *state.role;
    // Tested before `mine`, so that such a row is reported even when it names this copy.
    if (isForgedLease(role)) {
        worsen(verdict, Health::Degraded,
               "no lease: " + forgedLeaseText(role) +
                   "; nothing is carried until the service takes the role, once the row stays unchanged for a lease");
        return;
    }
    if (role.mine)
        return;
    worsen(verdict, Health::Standby,
           "another copy holds the role: " + role.host + ", " + role.program + " pid " + std::to_string(role.pid));
}

}  // namespace

std::chrono::seconds stateAgeLimit(const ReplicationState& state)
{
    // Rounded up to whole seconds: 1500 ms counts as 2 s, for a limit of 2 * 2 + 60 = 64 s.
    // Without an interval the limit is 2 * 600 + 60 = 1260 s.
    const std::chrono::seconds interval =
        state.intervalMs > 0 ? std::chrono::ceil<std::chrono::seconds>(std::chrono::milliseconds(state.intervalMs))
                             : kLongestInterval;
    return 2 * interval + kStateAgeMargin;
}

HealthVerdict judgeHealth(const ReplicationState& state, const QDateTime& now, const HealthLimits& limits,
                          bool processGone)
{
    HealthVerdict verdict;
    judgeKeeping(verdict, state, now, processGone);
    judgeRole(verdict, state);
    const QDateTime good = lastGoodMoment(state);
    // With no good moment known, the time is set one second past the limit, 1801 s by default, so
    // that the state is judged failing.
    const qint64 sinceGood = good.isValid() ? good.secsTo(now) : limits.noSuccess.count() + 1;
    if (sinceGood > limits.noSuccess.count()) {
        std::string reason = "no cycle ended without failure for " + seconds(sinceGood) + " (limit " +
                             seconds(limits.noSuccess.count()) + ")";
        if (!state.lastCycleFailure.isEmpty())
            reason += ": " + state.lastCycleFailure.toStdString();
        worsen(verdict, Health::Failing, std::move(reason));
    }
    // Past the limit the failure text is already part of the reason above, so it is listed here
    // only within the limit.
    if (!state.lastCycleFailure.isEmpty() && sinceGood <= limits.noSuccess.count())
        worsen(verdict, Health::Degraded, "the last cycle failed: " + state.lastCycleFailure.toStdString());
    if (!state.failing.empty())
        worsen(verdict, Health::Degraded, std::to_string(state.failing.size()) + " record(s) failing");
    // An unknown age is not judged. The comparison keeps the fraction, while the message cuts it:
    // 930.7 is shown as 930 s.
    if (state.oldestPendingSeconds && *state.oldestPendingSeconds > static_cast<double>(limits.lag.count()))
        worsen(verdict, Health::Degraded,
               "oldest pending record " + seconds(static_cast<qint64>(*state.oldestPendingSeconds)) + " old (limit " +
                   seconds(limits.lag.count()) + ")");
    return verdict;
}

const char* healthName(Health health)
{
    switch (health) {
    case Health::Healthy:
        return "healthy";
    case Health::Degraded:
        return "degraded";
    case Health::Failing:
        return "failing";
    case Health::Standby:
        return "standby";
    }
    return "failing";
}

}  // namespace replication
