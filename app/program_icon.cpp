/*
 * Supplies the program's icon, from the SVG resource when Qt can read that format and otherwise
 * from a drawing made in code. The drawing is two cylinders with an arrow above them, in a 64-unit
 * square, rendered afresh for each icon size.
 */
#include "app/program_icon.h"

#include "app/painted_pixmap.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace app {
namespace {

constexpr qreal kArtSize = 64;

struct DatabaseColours {
    QColor outline;
    QColor body;
    QColor top;
};

// Draws one 24-unit-wide cylinder whose left edge is at `left`. The parts go on from back to
// front: body, band, then the lid that hides the body's straight top edge at y = 26.
void paintDatabase(QPainter& painter, qreal left, const DatabaseColours& colours)
{
    const qreal width = 24;
    QPainterPath body;
    body.moveTo(left, 26);
    body.lineTo(left, 50);
    body.arcTo(QRectF(left, 45, width, 10), 180, 180);
    body.lineTo(left + width, 26);
    body.closeSubpath();
    painter.setPen(QPen(colours.outline, 1.5));
    painter.setBrush(colours.body);
    painter.drawPath(body);

    // The lower half of an ellipse, left open and unfilled, so it reads as a curved line around
    // the body. It starts at (left, 38), exactly where the arc begins, so no joining line appears.
    QPainterPath band;
    band.moveTo(left, 38);
    band.arcTo(QRectF(left, 33, width, 10), 180, 180);
    painter.setPen(QPen(colours.top, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(band);

    painter.setPen(QPen(colours.outline, 1.5));
    painter.setBrush(colours.top);
    painter.drawEllipse(QRectF(left, 21, width, 10));
}

void paintArrow(QPainter& painter)
{
    const QColor orange(0xdd, 0x6b, 0x20);
    QPainterPath curve;
    curve.moveTo(14, 18);
    curve.cubicTo(20, 4, 38, 3, 45, 13);
    painter.setPen(QPen(orange, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve);

    // The curve ends at (45, 13), inside this triangle, so shaft and head join without a gap.
    const std::array head{QPointF(51, 20), QPointF(39, 15), QPointF(49, 7)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(orange);
    painter.drawPolygon(head.data(), static_cast<int>(head.size()));
}

}  // namespace

void paintProgramArt(QPainter& painter)
{
    // The cylinders span 4 to 28 and 36 to 60, which leaves 4 units at each side and 8 between
    // them.
    paintDatabase(painter, 4, {QColor(0x1a, 0x36, 0x5d), QColor(0x2b, 0x6c, 0xb0), QColor(0x90, 0xcd, 0xf4)});
    paintDatabase(painter, 36, {QColor(0x1c, 0x45, 0x32), QColor(0x2f, 0x85, 0x5a), QColor(0x9a, 0xe6, 0xb4)});
    paintArrow(painter);
}

QIcon paintedProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(paintedPixmap(size, kArtSize, paintProgramArt));
    return icon;
}

QIcon programIcon()
{
    // Qt's SVG reader is a plugin that a system may lack.
    if (QImageReader::supportedImageFormats().contains("svg"))
        return QIcon(QStringLiteral(":/icons/replicador.svg"));
    return paintedProgramIcon();
}

}  // namespace app
