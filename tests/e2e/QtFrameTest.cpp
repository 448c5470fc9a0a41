// Qt's own frame round a window on mutter at 1.5, where mutter leaves the frame to the client:
// the window, a minimal Qt program that paints one flat colour, must show it to the last device
// pixel of its client area. Qt 6.8 rounds each of the frame's margins to device pixels on its
// own, so that where both margins of a side are half pixels (16.5 for Adwaita's 11, 4.5 for
// bradient's 3) the client's image comes out a device pixel short, and its last column and row
// are left undrawn and see-through. Until Qt mends that, the fault is held to be exactly that,
// and mutter's rows at 1.5 in WaylandHiDpiE2ETest.cpp leave those pixels out (QtFrameFault.h);
// once mended, the test wants none.
#include "Desktop.h"
#include "ProgramOnDesktop.h"
#include "QtFrameFault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t flat = 0x008080;

TEST(QtFrameOnMutter, TheClientAreaIsOpaqueToItsEdgeAt1_5)
{
    if (!KVARNEL_QT_AT_LEAST_6_8) {
        GTEST_SKIP() << "Qt before 6.8 has no fractional scales: it draws at 2, and mutter "
                        "scales that down";
    }
    session::Options at;
    at.width = 1800;
    at.height = 1440;
    at.scale = 1.5;
    std::unique_ptr<session::Desktop> desktop;
    try {
        desktop = session::start(session::Kind::MutterWayland, at);
    } catch (const session::Unavailable& why) {
        GTEST_SKIP() << why.what();
    }
    session::ProgramOnDesktop program;
    ASSERT_EQ(program.start(*desktop, {KVARNEL_FLAT_WINDOW_PATH}), "");
    EXPECT_EQ(program.window.client.width, 402);
    EXPECT_EQ(program.window.client.height, 346);
    const screen::Snapshot shot = program.settled(5s);
    ASSERT_EQ(shot.width, 603);
    ASSERT_EQ(shot.height, 519);
    int inside = 0;
    int lastColumnAndRow = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (shot.at(x, y) != flat) {
                ++(x == shot.width - 1 || y == shot.height - 1 ? lastColumnAndRow : inside);
            }
        }
    }
    EXPECT_EQ(inside, 0);
    if (e2e::qtLeavesTheLastColumnAndRowAt1_5) {
        EXPECT_EQ(lastColumnAndRow, shot.width + shot.height - 1)
            << "this Qt draws the client area's last column and row: QtFrameFault.h's releases "
               "end before it";
    } else {
        EXPECT_EQ(lastColumnAndRow, 0) << "the client area's last column and row are not drawn";
    }
}

} // namespace
