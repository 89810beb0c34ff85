#pragma once

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace app {

// `TrayIcon1` with its menu `PopupMenu1`: "Maximizar" (`M1`) and "Sair" (`Sair1`). The
// platform opens the menu on a right click; other clicks do nothing.
struct TrayMenu {
    QSystemTrayIcon* icon = nullptr;
    QMenu* menu = nullptr;
    QAction* maximizar = nullptr;
    QAction* sair = nullptr;
};

// Everything is owned by `owner`.
TrayMenu createTrayMenu(QWidget* owner);

}  // namespace app
