/*
 * Checks the centring of a window on a desktop rectangle that may start left of zero.
 */
#include "app/window_placement.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, CentresButNeverStartsLeftOfOrAboveTheDesktop)
{
    const QRect twoMonitors(-1280, 0, 1280 + 1920, 1080);
    EXPECT_EQ(app::centredTopLeft(twoMonitors, QSize(600, 400)), QPoint(-1280 + (3200 - 600) / 2, 340));
    // Plain centring would give -100 and -50; both become 0.
    EXPECT_EQ(app::centredTopLeft(QRect(0, 0, 800, 600), QSize(1000, 700)), QPoint(0, 0));
}

}  // namespace
