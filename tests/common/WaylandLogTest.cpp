// Reading what a client was told from its protocol log, in the words of both libwayland releases
// the suite meets: a misread log would take every move for lost, or none.
#include "WaylandLog.h"

#include <gtest/gtest.h>

namespace {

// libwayland 1.23's lines, as Qt's client on mutter prints them.
constexpr char newer[] = R"([100.000] {Default Queue} wl_pointer#25.enter(11, wl_surface#20, 13.00000000, 51.00000000)
[100.001] {Default Queue} wl_pointer#25.frame()
[100.002] {Default Queue} wl_pointer#25.motion(5814115, 29.00000000, 67.00000000)
[100.003] {Default Queue} wl_pointer#25.frame()
[100.004] {Default Queue} wl_pointer#25.button(12, 5814116, 272, 1)
[100.005] {Default Queue} wl_pointer#25.frame()
[100.006]  -> wl_surface#20.commit()
[100.007] {Default Queue} wl_pointer#25.motion(5814117, 59.00000000, 67.00000000)
[100.008] {Default Queue} wl_pointer#25.frame()
[100.009] {Default Queue} wl_pointer#25.motion(5814118, 89.00000000, 67.00000000)
[100.010] {Default Queue} wl_pointer#25.motion(5814118, 119.00000000, 67.00000000)
[100.011] {Default Queue} wl_pointer#25.frame()
[100.012] {Default Queue} wl_pointer#25.button(13, 5814119, 273, 1)
[100.013] {Default Queue} wl_pointer#25.motion(5814120, 149.50000000, 67.25000000)
[100.014] {Default Queue} wl_pointer#25.frame()
[100.015] {Default Queue} wl_pointer#25.button(14, 5814121, 272, 0)
[100.016] {Default Queue} wl_pointer#25.frame()
[100.017] {Default Queue} wl_pointer#25.motion(5814122, 179.00000000, 67.00000000)
[100.018] {Default Queue} wl_pointer#25.frame()
)";

TEST(ToldMotions, TheMovesWithTheLeftButtonHeldOneAFrame)
{
    const screen::ToldMotions told = screen::toldMotions(newer);
    ASSERT_EQ(told.held.size(), 3u);
    EXPECT_EQ(told.held[0].x, 59);
    // Two motions in one frame are one move, to the last.
    EXPECT_EQ(told.held[1].x, 119);
    // Another button changes nothing.
    EXPECT_EQ(told.held[2].x, 149.5);
    EXPECT_EQ(told.held[2].y, 67.25);
    EXPECT_EQ(told.all, 6u);
    EXPECT_EQ(told.leavesHeld, 0);
}

TEST(ToldMotions, ALeaveEndsTheHoldAsAReleaseDoes)
{
    const screen::ToldMotions told = screen::toldMotions(
        "[1.0]  wl_pointer@7.button(3, 100, 272, 1)\n"
        "[1.1]  wl_pointer@7.motion(101, 10.00000000, 20.00000000)\n"
        "[1.2]  wl_pointer@7.frame()\n"
        "[1.3]  wl_pointer@7.leave(4, wl_surface@9)\n"
        "[1.4]  wl_pointer@7.frame()\n"
        "[1.5]  wl_pointer@7.enter(5, wl_surface@9, 10.00000000, 20.00000000)\n"
        "[1.6]  wl_pointer@7.motion(102, 40.00000000, 20.00000000)\n"
        "[1.7]  wl_pointer@7.frame()\n");
    // libwayland before 1.22 writes '@' and no queue.
    ASSERT_EQ(told.held.size(), 1u);
    EXPECT_EQ(told.held[0].x, 10);
    EXPECT_EQ(told.all, 2u);
    EXPECT_EQ(told.leavesHeld, 1);
}

} // namespace
