#pragma once

#include "role/replication_role.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace testsupport {

// A role whose lease lapses within seconds, so that a test can see it lapse and be taken.
inline const replication::RoleTiming kShortRole{.lease = std::chrono::seconds(8),
                                                .renewEvery = std::chrono::seconds(1),
                                                .writeBound = std::chrono::seconds(3),
                                                .margin = std::chrono::seconds(1),
                                                .controlLimit = std::chrono::seconds(2)};

// A monotonic clock that a test may step forward, as the lease's clock; the wall clock does not
// follow it.
class SteppedClock {
public:
    std::chrono::steady_clock::time_point now() const
    {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset_.load());
    }
    void step(std::chrono::nanoseconds by) { offset_ += by.count(); }

private:
    std::atomic<std::int64_t> offset_{0};
};

}  // namespace testsupport
