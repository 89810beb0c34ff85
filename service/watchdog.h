#pragma once

#include "db/activity.h"
#include "service/systemd_notify.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace service {

// Feeds the service manager's watchdog from a thread of its own, but only while the
// service shows signs of life: its event loop turning, a cycle letting events run or
// pausing, a database operation starting or ending (so a long copy, which sends group
// after group, feeds it too). When none has come for `stallLimit` the feeding stops and
// the manager restarts the hung service. The limit is longer than any one statement may
// stay silent (the connections give up after 5 minutes), so slow work is never taken
// for a hang.
class Watchdog : private db::ActivityObserver {
public:
    Watchdog(const SystemdNotify& notify, std::chrono::microseconds interval, std::chrono::milliseconds stallLimit);
    ~Watchdog() override;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A sign of life; cheap, from any thread.
    static void alive();

private:
    void databaseWorkStarted() override { alive(); }
    void databaseWorkFinished() override { alive(); }
    void feed();

    const SystemdNotify& notify_;
    std::chrono::microseconds interval_;
    std::chrono::milliseconds stallLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace service
