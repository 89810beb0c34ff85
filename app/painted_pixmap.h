#pragma once

#include <QPixmap>

#include <functional>

class QPainter;

namespace app {

// A transparent square pixmap of `size` pixels with `art` drawn in a square of `artSize`
// units, antialiased.
QPixmap paintedPixmap(int size, qreal artSize, const std::function<void(QPainter&)>& art);

}  // namespace app
