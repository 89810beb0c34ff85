/*
 * A watcher thread polls the end signal's descriptor in 100 ms steps, then cuts the listed
 * sessions after the grace time and finally leaves the process. The destructor sets the shared
 * atomic flag that each wait looks at and joins the thread, so a normal end waits about one step
 * at most.
 */
#include "service/end_deadline.h"

#include "service/service_log.h"

#include <poll.h>
#include <unistd.h>

namespace service {
namespace {
constexpr std::chrono::milliseconds kLook{100};
}

// The thread starts inside this list, so watcher_ must stay the last member: watch() reads the
// others at once.
EndDeadline::EndDeadline(const EndSignals& endSignals, std::vector<db::Connection*> sessions, Timing timing)
    : signals_(endSignals), sessions_(std::move(sessions)), timing_(timing), watcher_([this] { watch(); })
{}

EndDeadline::~EndDeadline()
{
    finished_ = true;
    watcher_.join();
}

bool EndDeadline::ended(std::chrono::steady_clock::time_point until) const
{
    while (std::chrono::steady_clock::now() < until) {
        if (finished_)
            return true;
        std::this_thread::sleep_for(kLook);
    }
    return finished_;
}

void EndDeadline::watch()
{
    pollfd end{signals_.readDescriptor(), POLLIN, 0};
    while (!finished_) {
        if (poll(&end, 1, static_cast<int>(kLook.count())) > 0)
            break;
    }
    if (finished_)
        return;
    const auto asked = std::chrono::steady_clock::now();
    if (ended(asked + timing_.grace))
        return;
    logLine(QStringLiteral("replicadord: a server does not answer; its sessions are cut so that the service can end"),
            Priority::Warning);
    for (db::Connection* session : sessions_)
        session->abortSession();
    // Counted from the request, not from the cut: 25 s less 5 s of grace leaves 20 s by default.
    if (ended(asked + timing_.limit))
        return;
    logLine(QStringLiteral("replicadord ending without waiting any longer for the servers"), Priority::Warning);
    _exit(1);
}

}  // namespace service
