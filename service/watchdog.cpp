/*
 * Keeps the time of the last sign of life in one process-wide atomic and lets a thread pass it on
 * to the service manager while it is recent enough. The constructor sets that time, registers for
 * database activity and starts the thread; the destructor undoes this in the order that lets the
 * thread end promptly.
 */
#include "service/watchdog.h"

#include <atomic>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> lastSignOfLife{Clock::now().time_since_epoch().count()};

}  // namespace

void Watchdog::alive() { lastSignOfLife.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

Watchdog::Watchdog(const SystemdNotify& notify, std::chrono::microseconds interval,
                   std::chrono::milliseconds stallLimit)
    : notify_(notify), interval_(interval), stallLimit_(stallLimit)
{
    // Restarts the stall count here, so time spent since program start is not held against the
    // service.
    alive();
    db::setActivityObserver(this);
    thread_ = std::thread(&Watchdog::feed, this);
}

Watchdog::~Watchdog()
{
    db::setActivityObserver(nullptr);
    {
        // Set under the mutex so that the feeding thread cannot miss the change between its test
        // and its wait.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Watchdog::feed()
{
    // Twice per interval, as the manager advises, so one late wake-up is no restart.
    const auto period = interval_ / 2;
    std::unique_lock lock(mutex_);
    // A timeout yields false and runs the body; ending_ yields true and leaves at once, without
    // waiting out the period. For an interval of 30 s the first feed comes after 15 s.
    while (!wake_.wait_for(lock, period, [this] { return ending_; })) {
        const Clock::time_point last{Clock::duration(lastSignOfLife.load(std::memory_order_relaxed))};
        if (Clock::now() - last <= stallLimit_)
            notify_.watchdog();
    }
}

}  // namespace service
