#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace service {

// The service manager's notification protocol, spoken directly: one datagram per message
// to the AF_UNIX socket named by $NOTIFY_SOCKET (a path, or '@' for the abstract
// namespace). It is a handful of lines, so the service needs no libsystemd, and runs
// unchanged where there is none. Without $NOTIFY_SOCKET every call does nothing.
class SystemdNotify {
public:
    SystemdNotify();
    ~SystemdNotify();
    SystemdNotify(const SystemdNotify&) = delete;
    SystemdNotify& operator=(const SystemdNotify&) = delete;

    bool enabled() const { return socket_ >= 0; }

    void ready() const { send("READY=1"); }
    // The one-line status `systemctl status` shows; line breaks become blanks.
    void status(const std::string& text) const;
    void watchdog() const { send("WATCHDOG=1"); }
    void stopping() const { send("STOPPING=1"); }

    // Sends one message as it is; safe from any thread. A message the manager does not
    // take is lost: the service goes on as without one.
    void send(const std::string& message) const;

    // How often the manager wants WATCHDOG=1: $WATCHDOG_USEC, when $WATCHDOG_PID is unset
    // or names this process.
    static std::optional<std::chrono::microseconds> watchdogInterval();

private:
    int socket_ = -1;
    std::string address_;  // the bytes of sockaddr_un
};

}  // namespace service
