/*
 * Lets a drawing routine work in its own units at whatever pixel size is asked, by scaling the
 * painter before calling it.
 */
#include "app/painted_pixmap.h"

#include <QPainter>

namespace app {

QPixmap paintedPixmap(int size, qreal artSize, const std::function<void(QPainter&)>& art)
{
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / artSize, size / artSize);
    art(painter);
    return pixmap;
}

}  // namespace app
