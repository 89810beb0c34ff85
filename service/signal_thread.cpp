#include "service/signal_thread.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace service {

SignalThread::SignalThread()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("Unable to create the signal thread's pipe: ") + std::strerror(errno));
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
    sigemptyset(&taken_);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&taken_, signal);
    pthread_sigmask(SIG_BLOCK, &taken_, &saved_);
    try {
        thread_ = std::thread([this] { takeSignals(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        ::close(stopRead_);
        ::close(stopWrite_);
        throw;
    }
}

SignalThread::~SignalThread()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopWrite_, &byte, 1);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    ::close(stopRead_);
    ::close(stopWrite_);
}

// The only thread that does not block the signals: the system delivers them here, their
// handlers run, and the wait goes on until the stop byte arrives.
void SignalThread::takeSignals() const
{
    pthread_sigmask(SIG_UNBLOCK, &taken_, nullptr);
    pollfd stop{stopRead_, POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace service
