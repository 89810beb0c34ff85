/*
 * Builds the tray icon and its two-entry menu and returns pointers to the parts. The icon is not
 * shown here and the actions are not connected; both are left to the caller.
 */
#include "app/tray_menu.h"

#include "app/program_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace app {

TrayMenu createTrayMenu(QWidget* owner)
{
    TrayMenu tray;
    tray.icon = new QSystemTrayIcon(programIcon(), owner);
    tray.icon->setObjectName(QStringLiteral("TrayIcon1"));
    tray.icon->setToolTip(QStringLiteral("Brisel Replicador"));

    tray.menu = new QMenu(owner);
    tray.menu->setObjectName(QStringLiteral("PopupMenu1"));
    tray.maximizar = tray.menu->addAction(QStringLiteral("Maximizar"));
    tray.maximizar->setObjectName(QStringLiteral("M1"));
    tray.sair = tray.menu->addAction(QStringLiteral("Sair"));
    tray.sair->setObjectName(QStringLiteral("Sair1"));
    // QSystemTrayIcon does not take ownership of the menu, which is why the menu has `owner` as
    // its parent.
    tray.icon->setContextMenu(tray.menu);
    return tray;
}

}  // namespace app
