#pragma once

#include <QDateTime>

#include <string>

namespace replication {

// Who holds the replication role of an origin: the one copy that may apply its change log.
struct RoleHolder {
    std::string host;     // machine the holding copy runs on
    std::string program;  // "replicador" or "replicadord"
    qint64 pid = 0;
    QDateTime since;    // when it took the role
    bool mine = false;  // held by this copy
};

}  // namespace replication
