/*
 * Draws the button icons and status pictures in code, so they need no image files. Each painter
 * function works in the 24-unit square and sets its own pen and brush. iconFrom runs a painter at
 * several sizes for a QIcon, while the QPixmap functions run one at the size the caller asks for.
 */
#include "app/pictures.h"

#include "app/painted_pixmap.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <functional>

namespace app::pictures {
namespace {

// Every picture is drawn in a square of 24 units.
constexpr qreal kArt = 24;

// Redraws the art for each size instead of shrinking one bitmap, so line widths follow the scale:
// a 1.5-unit pen is 1 pixel wide at size 16 and 3 pixels at 48. The art is called once per size
// and must draw the same each time.
QIcon iconFrom(const std::function<void(QPainter&)>& art)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(paintedPixmap(size, kArt, art));
    return icon;
}

void paintPlay(QPainter& painter)
{
    const std::array triangle{QPointF(6, 3), QPointF(21, 12), QPointF(6, 21)};
    painter.setPen(QPen(QColor(0x1c, 0x45, 0x32), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0x38, 0xa1, 0x69));
    painter.drawPolygon(triangle.data(), static_cast<int>(triangle.size()));
}

void paintStop(QPainter& painter)
{
    painter.setPen(QPen(QColor(0x74, 0x2a, 0x2a), 1.5));
    painter.setBrush(QColor(0xe5, 0x3e, 0x3e));
    painter.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
}

void paintGear(QPainter& painter)
{
    const QPointF centre(12, 12);
    QPainterPath gear;
    constexpr int kTeeth = 8;
    for (int tooth = 0; tooth < kTeeth; ++tooth) {
        QPainterPath toothPath;
        toothPath.addRect(QRectF(-2.5, -11, 5, 6));
        // The tooth is built around the origin. QTransform applies the last operation first, so
        // the tooth turns about the origin in steps of 45 degrees and only then moves to the
        // centre.
        gear.addPath(QTransform().translate(centre.x(), centre.y()).rotate(tooth * 360.0 / kTeeth).map(toothPath));
    }
    // The teeth reach from 5 to 11 units out, so this disc of radius 7.5 overlaps their inner ends
    // and leaves 3.5 units showing.
    gear.addEllipse(centre, 7.5, 7.5);
    // Merges teeth and disc into one outline; otherwise the odd-even fill would leave gaps where
    // they overlap, and the pen would trace the inner edges.
    gear = gear.simplified();
    QPainterPath hole;
    hole.addEllipse(centre, 3, 3);
    painter.setPen(QPen(QColor(0x2d, 0x37, 0x48), 1.2));
    painter.setBrush(QColor(0x71, 0x80, 0x96));
    painter.drawPath(gear.subtracted(hole));
}

void paintCylinder(QPainter& painter, const QColor& body, const QColor& top)
{
    QPainterPath path;
    path.moveTo(4, 7);
    path.lineTo(4, 18);
    // Starts at the left end (4, 18) and sweeps counter-clockwise through the bottom (12, 21) to
    // (20, 18).
    path.arcTo(QRectF(4, 15, 16, 6), 180, 180);
    path.lineTo(20, 7);
    path.closeSubpath();
    painter.setPen(QPen(body.darker(180), 1.2));
    painter.setBrush(body);
    painter.drawPath(path);
    // Drawn after the body, because the lid covers the straight edge that closes the body at y =
    // 7.
    painter.setBrush(top);
    painter.drawEllipse(QRectF(4, 4, 16, 6));
}

void paintClock(QPainter& painter)
{
    painter.setPen(QPen(QColor(0x2d, 0x37, 0x48), 1.5));
    painter.setBrush(QColor(0xfe, 0xfc, 0xbf));
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    painter.setPen(QPen(QColor(0x2d, 0x37, 0x48), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 12), QPointF(12, 6.5));
    painter.drawLine(QPointF(12, 12), QPointF(16, 14));
}

}  // namespace

QIcon iniciar() { return iconFrom(paintPlay); }
QIcon parar() { return iconFrom(paintStop); }
QIcon configurar() { return iconFrom(paintGear); }

QPixmap servidorOrigem(int size)
{
    return paintedPixmap(size, kArt, [](QPainter& painter) {
        paintCylinder(painter, QColor(0x2b, 0x6c, 0xb0), QColor(0x90, 0xcd, 0xf4));
    });
}

QPixmap servidorDestino(int size)
{
    return paintedPixmap(size, kArt, [](QPainter& painter) {
        paintCylinder(painter, QColor(0x2f, 0x85, 0x5a), QColor(0x9a, 0xe6, 0xb4));
    });
}

QPixmap relogio(int size) { return paintedPixmap(size, kArt, paintClock); }

}  // namespace app::pictures
