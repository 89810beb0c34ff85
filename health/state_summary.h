#pragma once

#include "health/replication_state.h"

#include <QString>

namespace replication {

// The state in one line for people: the service's status line (systemctl status) and the
// second line of the window's tray tooltip. For example
// "Pendentes: 12, o mais antigo há 3 min; 1 registro falhando; último ciclo sem falha 12/03/2025 10:15:02".
QString stateSummary(const ReplicationState& state);

}  // namespace replication
