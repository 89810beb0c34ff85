#include "support/unread_statements.h"

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

constexpr const char* kEstablished = "01";

// The kernel's table of TCP sockets, one line each after a header: "sl local remote st
// tx_queue:rx_queue ...", addresses as HEX:PORT in hexadecimal.
bool unreadInTable(const char* table, unsigned port)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || state != kEstablished)
            continue;
        const auto portAt = local.rfind(':');
        const auto queueAt = queues.find(':');
        if (portAt == std::string::npos || queueAt == std::string::npos)
            continue;
        if (std::stoul(local.substr(portAt + 1), nullptr, 16) == port &&
            std::stoul(queues.substr(queueAt + 1), nullptr, 16) > 0)
            return true;
    }
    return false;
}

}  // namespace

bool statementWaitsAt(unsigned port)
{
    return unreadInTable("/proc/net/tcp", port) || unreadInTable("/proc/net/tcp6", port);
}

}  // namespace testsupport
