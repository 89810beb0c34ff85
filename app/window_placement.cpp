/*
 * Measures the combined screen area and computes where a window must start to sit in its middle.
 */
#include "app/window_placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace app {

QRect virtualDesktop()
{
    // Starts null, so uniting it with the first screen gives just that screen's rectangle.
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    return desktop;
}

QPoint centredTopLeft(const QRect& desktop, const QSize& frame)
{
    // A frame of 800 on a width of 1920 starts 560 from the left; one of 2000 would give -40,
    // which becomes 0.
    return QPoint(desktop.left() + std::max(0, (desktop.width() - frame.width()) / 2),
                  desktop.top() + std::max(0, (desktop.height() - frame.height()) / 2));
}

}  // namespace app
