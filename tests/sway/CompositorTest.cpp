// What the sway harness reports of a window, held to what the screen shows. sway's tree holds
// the size sway has asked of a window at once, long before the window has drawn it, and a
// scenario that took that for the window's size would go on while the window still showed the
// old one: it could neither see a program that never redraws, nor keep its next resize from
// being lost behind the one still under way.
#include <gtest/gtest.h>

#include "Compositor.h"
#include "Process.h"
#include "Program.h"

#include <signal.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using e2e::programPath;
using e2e::slowdown;

// A program that cannot draw, as one stopped by a debugger or a hung event loop; going on again
// when the test ends, whatever way it ends, so that it can be killed and reaped.
class Stopped {
public:
    explicit Stopped(const harness::Process& program) : program_(program)
    {
        program_.signal(SIGSTOP);
    }
    ~Stopped() { program_.signal(SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    const harness::Process& program_;
};

TEST(SwayWindowSize, CountsOnlyOnceTheWindowHasDrawnIt)
{
    sway::Compositor sway;
    if (!sway.screenTellsSizes()) {
        GTEST_SKIP() << "this sway clips the old picture to a size the window has not drawn, so "
                        "the screen cannot tell";
    }
    harness::Process program({programPath()}, sway.programEnvironment());
    const auto opened = sway.waitForToplevel(program.pid(), slowdown * 20s);
    ASSERT_TRUE(opened) << "the program's window never showed";
    ASSERT_EQ(opened->client.width, 402);
    ASSERT_EQ(opened->client.height, 346);

    const std::string which = "[pid=" + std::to_string(program.pid()) + "]";
    {
        const Stopped stopped(program);
        ASSERT_EQ(sway.swaymsg({which, "resize", "set", "200", "150"}).status, 0);
        // The tree has it at once, though the window has drawn nothing since.
        bool inTheTree = false;
        for (const sway::Toplevel& t : sway.toplevels()) {
            inTheTree =
                inTheTree
                || (t.pid == program.pid() && t.client.width == 200 && t.client.height == 150);
        }
        ASSERT_TRUE(inTheTree) << "sway did not take the resize";
        // Past sway's own wait for the window, after which it shows the old picture at the new
        // place, still at the old size.
        EXPECT_FALSE(sway.waitForSize(program.pid(), 200, 150, 1s))
            << "a size the window has not drawn was taken as shown";
    }
    EXPECT_TRUE(sway.waitForSize(program.pid(), 200, 150, slowdown * 20s))
        << "the window never showed the size it was given once it could draw";
}

} // namespace
