#pragma once

#include <csignal>
#include <thread>

namespace service {

// The service's signals (SIGTERM, SIGINT, SIGHUP) are taken on a thread of their own while
// this lives: the calling thread, and every thread started after this, keep them blocked.
// A signal that lands on a thread waiting for a server's answer breaks the wait off, and
// the client library takes that for a failed read: the statement in progress would fail
// and its session be lost, where an end or a reload must wait for the record in progress.
// Their handlers stay what EndSignals and HangupSignal make them.
class SignalThread {
public:
    SignalThread();
    // Stops the thread; the calling thread's signal mask as it was.
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

private:
    void takeSignals() const;

    sigset_t taken_{};
    sigset_t saved_{};
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::thread thread_;
};

}  // namespace service
