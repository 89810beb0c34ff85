#pragma once

#include "db/connection.h"
#include "service/end_signals.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace service {

// Once an end is asked for, the service ends within a bound whatever its servers do: after
// `grace` the sessions it names are cut, so a statement blocked on a server that does not
// answer fails at once and the cycle ends; after `limit` the process ends without waiting
// more. A session cut leaves a write of the destination in doubt; the replication role then
// stays closed to others for its write bound, so nothing is lost or applied twice out of order.
class EndDeadline {
public:
    struct Timing {
        std::chrono::milliseconds grace{5000};
        std::chrono::milliseconds limit{25000};
    };

    EndDeadline(const EndSignals& endSignals, std::vector<db::Connection*> sessions, Timing timing);
    EndDeadline(const EndSignals& endSignals, std::vector<db::Connection*> sessions)
        : EndDeadline(endSignals, std::move(sessions), Timing{})
    {}
    // The service ended in time: nothing more happens.
    ~EndDeadline();
    EndDeadline(const EndDeadline&) = delete;
    EndDeadline& operator=(const EndDeadline&) = delete;

private:
    void watch();
    bool ended(std::chrono::steady_clock::time_point until) const;

    const EndSignals& signals_;
    std::vector<db::Connection*> sessions_;
    Timing timing_;
    std::atomic<bool> finished_{false};
    std::thread watcher_;
};

}  // namespace service
