// The real program under the window managers of real desktops, on a private X server.
#include "RunningProgram.h"

#include "WindowManager.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using xharness::WindowManager;

struct ExitsCase {
    WindowManager::Kind manager;
    int exits;
};

void PrintTo(const ExitsCase& c, std::ostream* out)
{
    *out << WindowManager::nameOf(c.manager);
}

class RepeatedExits : public testing::TestWithParam<ExitsCase> {};

// The program ends at once, without Qt's teardown. A manager that still holds a window of it,
// such as the helper window Qt makes for the time of the last input, must not be left to touch
// one that has gone: mutter, GNOME's shell on X11, dies of that.
TEST_P(RepeatedExits, LeaveTheWindowManagerRunning)
{
    const ExitsCase c = GetParam();
    xharness::XServer server;
    const auto manager = WindowManager::start(c.manager, server.display());
    if (!manager) {
        GTEST_SKIP() << WindowManager::nameOf(c.manager) << " is not installed";
    }
    xharness::XSession x(server.display());
    for (int i = 0; i < c.exits; ++i) {
        xharness::Process program({programPath()}, environmentFor(server));
        // The manager handles events in order, so once it shows this window it has handled
        // everything the last one's end brought.
        const auto window = x.waitForWindow(title, 20s);
        ASSERT_FALSE(manager->ended()) << "after " << i << " exits:\n" << manager->log();
        ASSERT_TRUE(window) << "no window at start " << i + 1;
        const xharness::Geometry client = x.geometry(*window);
        x.moveTo(client.x + 50, client.y + 200);
        x.button(1, true);
        x.button(1, false);
        x.sync();
        ASSERT_TRUE(x.waitForFocus(*window, 5s)) << "start " << i + 1;
        // Exit holds the focus from the start, and Return presses it.
        x.key(XK_Return, true);
        x.key(XK_Return, false);
        x.sync();
        // At once for the user, though it waits, briefly, for the manager to let go; a busy
        // manager on a loaded machine can take a while to.
        const auto ended = program.waitFor(slowdown * 2s);
        ASSERT_TRUE(ended) << "start " << i + 1 << " still running 2 s after Return";
        ASSERT_EQ(ended->status, 0) << "start " << i + 1;
    }
    // One more window, for the manager to show that it handled the last end too.
    xharness::Process program({programPath()}, environmentFor(server));
    EXPECT_TRUE(x.waitForWindow(title, 20s));
    EXPECT_FALSE(manager->ended()) << manager->log();
}

INSTANTIATE_TEST_SUITE_P(Managers, RepeatedExits,
                         testing::Values(ExitsCase{WindowManager::Kind::Mutter, 150},
                                         ExitsCase{WindowManager::Kind::KWin, 20}),
                         [](const auto& p) {
                             return std::string(WindowManager::nameOf(p.param.manager));
                         });

} // namespace
