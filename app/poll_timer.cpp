#include "app/poll_timer.h"

namespace app {

PollTimer::PollTimer(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &PollTimer::timeout);
}

void PollTimer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    restartCountdown();
}

void PollTimer::setInterval(int milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    restartCountdown();
}

void PollTimer::restartCountdown()
{
    timer_.stop();
    // A zero interval would make QTimer fire on every pass of the event loop.
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}

}  // namespace app
