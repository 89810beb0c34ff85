#pragma once

#include <QIcon>

class QPainter;

namespace app {

// The program's icon for the window and the tray: icons/replicador.svg where Qt reads
// SVG, else the same picture painted.
QIcon programIcon();
QIcon paintedProgramIcon();

// The picture of icons/replicador.svg, in its 64 x 64 units.
void paintProgramArt(QPainter& painter);

}  // namespace app
