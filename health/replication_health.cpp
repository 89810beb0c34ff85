#include "health/replication_health.h"

#include <algorithm>

namespace replication {
namespace {

std::string seconds(qint64 value) { return std::to_string(value) + " s"; }

// The last sign that replication works: a cycle that ended well or, during a long
// cycle, a change carried; before the first of these, the start.
QDateTime lastGoodMoment(const ReplicationState& state)
{
    QDateTime good = state.lastSuccess.isValid() ? state.lastSuccess : state.startedAt;
    if (state.cycleRunning && state.lastCarried.isValid())
        good = std::max(good, state.lastCarried);
    return good;
}

void worsen(HealthVerdict& verdict, Health health, std::string reason)
{
    verdict.health = std::max(verdict.health, health);
    verdict.reasons.push_back(std::move(reason));
}

}  // namespace

HealthVerdict judgeHealth(const ReplicationState& state, const QDateTime& now, const HealthLimits& limits)
{
    HealthVerdict verdict;
    const QDateTime good = lastGoodMoment(state);
    const qint64 sinceGood = good.isValid() ? good.secsTo(now) : limits.noSuccess.count() + 1;
    if (sinceGood > limits.noSuccess.count()) {
        std::string reason = "no cycle ended without failure for " + seconds(sinceGood) + " (limit " +
                             seconds(limits.noSuccess.count()) + ")";
        if (!state.lastCycleFailure.isEmpty())
            reason += ": " + state.lastCycleFailure.toStdString();
        worsen(verdict, Health::Failing, std::move(reason));
    }
    if (!state.failing.empty())
        worsen(verdict, Health::Degraded, std::to_string(state.failing.size()) + " record(s) failing");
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
    }
    return "failing";
}

}  // namespace replication
