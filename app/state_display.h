#pragma once

#include "app/tray_menu.h"
#include "health/replication_state.h"

class QLabel;

namespace app {

// The engine's state where the window has room for it without a new widget: a second
// line under "Brisel Replicador" in the tray icon's tooltip, and the tooltip of the
// "ÚLTIMA VERIFICAÇÃO" status line (lblVerificacao). Both hold the line the service
// gives systemd (replication::stateSummary).
void showState(const TrayMenu& tray, QLabel* verificacao, const replication::ReplicationState& state);

}  // namespace app
