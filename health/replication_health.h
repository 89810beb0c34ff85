#pragma once

#include "health/replication_state.h"

#include <QDateTime>

#include <chrono>
#include <string>
#include <vector>

namespace replication {

// Healthy; standby (another copy holds the role, so this one carries nothing by design);
// degraded (the last cycle failed, records stuck, the destination too far behind, or a role
// row that no copy wrote so: a forged or damaged lease, health/forged_lease.h); or
// failing (no cycle has ended well for too long, or nobody keeps the state any more). The
// numbers are the exit codes of `--status`; the worse of two verdicts is the one that
// counts, in the order healthy, standby, degraded, failing.
enum class Health { Healthy = 0, Degraded = 1, Failing = 2, Standby = 3 };

struct HealthLimits {
    // The oldest pending record may be this old before the state is degraded.
    std::chrono::seconds lag{900};
    // No cycle may have ended without failure, and a running one carried nothing, for this
    // long before the state is failing: three times the longest interval (600 s).
    std::chrono::seconds noSuccess{1800};
};

// A state is written again after every cycle and every few seconds of a long one, so one
// older than two intervals and this margin is no longer kept by a running service. A state
// that does not say its interval is judged by the longest one (600 s).
inline constexpr std::chrono::seconds kStateAgeMargin{60};
inline constexpr std::chrono::seconds kLongestInterval{600};
std::chrono::seconds stateAgeLimit(const ReplicationState& state);

struct HealthVerdict {
    Health health = Health::Healthy;
    std::vector<std::string> reasons;  // one line each; empty when healthy
};

// `processGone`: the process the state names is known to have ended.
HealthVerdict judgeHealth(const ReplicationState& state, const QDateTime& now, const HealthLimits& limits,
                          bool processGone = false);

// "healthy", "standby", "degraded", "failing"
const char* healthName(Health health);

}  // namespace replication
