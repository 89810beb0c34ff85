#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace app {

// The rectangle spanning every monitor.
QRect virtualDesktop();

// Top-left corner that centres a window of `frame` size on `desktop`; a window larger than
// the desktop starts at the desktop's top-left corner, never left of or above it.
QPoint centredTopLeft(const QRect& desktop, const QSize& frame);

}  // namespace app
