/*
 * Sets the tray icon's and the status label's tooltips from one summary, computed once so that
 * both show the same words.
 */
#include "app/state_display.h"

#include "health/state_summary.h"

#include <QLabel>
#include <QSystemTrayIcon>

namespace app {

void showState(const TrayMenu& tray, QLabel* verificacao, const replication::ReplicationState& state)
{
    const QString summary = replication::stateSummary(state);
    tray.icon->setToolTip(QStringLiteral("Brisel Replicador\n") + summary);
    verificacao->setToolTip(summary);
}

}  // namespace app
