/*
 * Sends service manager messages as datagrams and reads the watchdog settings from the
 * environment. The constructor builds the socket address once and opens a socket only if that
 * address is usable; send() then tests the socket alone, so the message methods need no check of
 * their own.
 */
#include "service/systemd_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace service {
namespace {

// The address $NOTIFY_SOCKET names, as the bytes of a sockaddr_un; empty when unusable.
std::string socketAddress(const char* name)
{
    if (!name || (name[0] != '/' && name[0] != '@'))
        return {};
    sockaddr_un address{};
    const std::size_t length = std::strlen(name);
    // A name as long as sun_path is refused too, which leaves room for a path's terminating zero.
    if (length >= sizeof(address.sun_path))
        return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0';  // abstract namespace: no terminating zero counts
    // The length tells the kernel where the name ends. The path "/run/n" counts 6 characters plus
    // its zero, 7 in all; "@n" counts just 2, as a further zero would become part of an abstract
    // name.
    const std::size_t size = offsetof(sockaddr_un, sun_path) + length + (name[0] == '@' ? 0 : 1);
    return std::string(reinterpret_cast<const char*>(&address), size);
}

}  // namespace

SystemdNotify::SystemdNotify() : address_(socketAddress(std::getenv("NOTIFY_SOCKET")))
{
    if (!address_.empty())
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

SystemdNotify::~SystemdNotify()
{
    if (socket_ >= 0)
        ::close(socket_);
}

void SystemdNotify::status(const std::string& text) const
{
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    send("STATUS=" + line);
}

void SystemdNotify::send(const std::string& message) const
{
    if (socket_ < 0)
        return;
    // Only an interrupted call is repeated; any other failure ends the loop and the message is
    // dropped. MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    ssize_t sent = 0;
    do
        sent = ::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(address_.data()), static_cast<socklen_t>(address_.size()));
    while (sent < 0 && errno == EINTR);
}

std::optional<std::chrono::microseconds> SystemdNotify::watchdogInterval()
{
    const char* pid = std::getenv("WATCHDOG_PID");
    if (pid && std::strtoll(pid, nullptr, 10) != ::getpid())
        return std::nullopt;
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec)
        return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(usec, &end, 10);
    // The whole text must be a positive number: "30000000" gives 30 seconds, while "30s", an empty
    // text and "0" give no interval.
    if (end == usec || *end != '\0' || value <= 0)
        return std::nullopt;
    return std::chrono::microseconds(value);
}

}  // namespace service
