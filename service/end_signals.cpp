/*
 * Carries the end signals from a handler, which can receive no context, to the instance through
 * one process-wide descriptor. The constructor sets that descriptor before installing the
 * handlers, and the destructor restores the default actions before closing the pipe. Queries poll
 * without reading, so a request stays in force once made.
 */
#include "service/end_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace service {
namespace {

int signalPipe = -1;

extern "C" void onEndSignal(int)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
    errno = saved;
}

bool readable(int fd, int timeoutMs)
{
    pollfd watched{fd, POLLIN, 0};
    int result = 0;
    // Only an immediate look is retried after a signal; a timed wait returns so that waitFor() can
    // work out the time left.
    do
        result = ::poll(&watched, 1, timeoutMs);
    while (result < 0 && errno == EINTR && timeoutMs == 0);
    return result > 0 && (watched.revents & POLLIN) != 0;
}

}  // namespace

EndSignals::EndSignals()
{
    int fds[2];
    // Non-blocking, so a full pipe cannot hang the handler; the bytes already there carry the
    // request.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("Unable to create the signal pipe: ") + std::strerror(errno));
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    signalPipe = writeEnd_;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

EndSignals::~EndSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    signalPipe = -1;
    ::close(readEnd_);
    ::close(writeEnd_);
}

bool EndSignals::requested() const { return readable(readEnd_, 0); }

void EndSignals::waitFor(std::chrono::milliseconds duration) const
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    // The end is fixed, so a 1000 ms wait interrupted after 300 ms polls again for about 700 ms.
    for (auto left = duration; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) {
        if (readable(readEnd_, static_cast<int>(left.count())))
            return;
    }
}

}  // namespace service
