#pragma once

class QWidget;

namespace app {

// Pixel sizes are laid out for 96 dpi; this gives the size for the widget's screen.
int scaledPixels(const QWidget& widget, int pixelsAt96Dpi);

}  // namespace app
