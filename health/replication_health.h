#pragma once

#include "health/replication_state.h"

#include <QDateTime>

#include <chrono>
#include <string>
#include <vector>

namespace replication {

// Healthy, degraded (records stuck, or the destination too far behind) or failing (no
// cycle has ended well for too long); the numbers are the exit codes of `--status`.
enum class Health { Healthy = 0, Degraded = 1, Failing = 2 };

struct HealthLimits {
    // The oldest pending record may be this old before the state is degraded.
    std::chrono::seconds lag{900};
    // No cycle may have ended without failure, and a running one carried nothing, for this
    // long before the state is failing: three times the longest interval (600 s).
    std::chrono::seconds noSuccess{1800};
};

struct HealthVerdict {
    Health health = Health::Healthy;
    std::vector<std::string> reasons;  // one line each; empty when healthy
};

HealthVerdict judgeHealth(const ReplicationState& state, const QDateTime& now, const HealthLimits& limits);

const char* healthName(Health health);  // "healthy", "degraded", "failing"

}  // namespace replication
