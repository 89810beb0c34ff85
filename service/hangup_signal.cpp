/*
 * Keeps a settings request pending as bytes in a pipe, from the SIGHUP handler until clear()
 * drains them. Several signals before a clear() show as one pending request, while one that
 * arrives after the drain stays pending for the next look.
 */
#include "service/hangup_signal.h"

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

int hangupPipe = -1;

extern "C" void onHangup(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(hangupPipe, &byte, 1);
    errno = saved;
}

void handleHangup(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

HangupSignal::HangupSignal()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("Unable to create the signal pipe: ") + std::strerror(errno));
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    hangupPipe = writeEnd_;
    handleHangup(onHangup);
}

HangupSignal::~HangupSignal()
{
    // The default action comes back before the pipe closes, so a later SIGHUP ends the process
    // instead of writing to a closed descriptor.
    handleHangup(SIG_DFL);
    hangupPipe = -1;
    ::close(readEnd_);
    ::close(writeEnd_);
}

bool HangupSignal::requested() const
{
    pollfd watched{readEnd_, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

void HangupSignal::clear() const
{
    char bytes[64];
    // The read end is non-blocking: once empty, read() returns -1 and the loop stops.
    while (::read(readEnd_, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace service
