/*
 * Converts lengths with the widget's horizontal logical dpi: 24 becomes 30 at 120.
 */
#include "app/dpi_scale.h"

#include <QWidget>

#include <cmath>

namespace app {

int scaledPixels(const QWidget& widget, int pixelsAt96Dpi)
{
    return static_cast<int>(std::lround(pixelsAt96Dpi * widget.logicalDpiX() / 96.0));
}

}  // namespace app
