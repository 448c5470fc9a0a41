// The real program under conditions a desktop can throw at it: drags off the window, extreme
// sizes, floods of moves, signals and a dying X server.
#include "ExitStatus.h"
#include "RunningProgram.h"

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using Clock = std::chrono::steady_clock;

class Hostile : public RunningProgram {
protected:
    void altE()
    {
        x.key(XK_Alt_L, true);
        x.key(XK_e, true);
        x.key(XK_e, false);
        x.key(XK_Alt_L, false);
        x.flush();
    }

    void activate()
    {
        clickAt({50, 200});
        ASSERT_TRUE(x.waitForFocus(window, 5s));
    }

    bool stillRunning() { return !program.waitFor(0ms).has_value(); }
};

TEST_F(Hostile, ADragOffTheWindowPaintsWhereReportedAndAgainOnReturn)
{
    const Point edge{-5, 60};
    const Point back{200, 150};
    moveTo({50, 60});
    x.button(1, true);
    x.sync();
    // Off the left edge, to the screen's corners, which lie far outside the client area,
    // and back in.
    for (const Point p : std::vector<Point>{
             edge, {-100, -50}, {-client.x, -client.y}, {1279 - client.x, 1023 - client.y}, back}) {
        moveTo(p);
        x.sync();
    }
    x.button(1, false);
    x.sync();
    const Snapshot painted = waitForRings({back}, 60);
    EXPECT_GE(changedOnRing(blank, painted, back), 60);
    // Only the arc right of x = 0 shows of the ring centred just off the edge.
    EXPECT_GE(changedOnRing(blank, painted, edge), 12);
    EXPECT_EQ(changedElsewhere(blank, painted, {edge, back}), 0);
    EXPECT_TRUE(stillRunning());
}

// Dragging off a pressed button takes the click back, and the moves stay the button's.
TEST_F(Hostile, APressOnExitDraggedOntoTheCanvasPaintsNothingAndDoesNotExit)
{
    moveTo({168 + 32, 296 + 16});
    x.button(1, true);
    x.sync();
    for (const Point p : std::vector<Point>{{200, 250}, {150, 200}, {100, 120}, {60, 60}}) {
        moveTo(p);
        x.sync();
    }
    x.button(1, false);
    // A move after the release, so that a late repaint has a turn to show.
    moveTo({380, 30});
    x.sync();
    EXPECT_EQ(x.settledSnapshot(window, 2s), blank);
    EXPECT_TRUE(stillRunning());
}

TEST_F(Hostile, ExtremeSizesKeepTheButtonAndThePicture)
{
    moveTo({2, 2});
    x.button(1, true);
    moveTo({120, 100});
    moveTo({300, 200});
    x.button(1, false);
    x.sync();
    const Snapshot painted = waitForRings({{120, 100}, {300, 200}}, 60);

    for (const auto& [width, height] :
         std::vector<std::pair<unsigned, unsigned>>{{8000, 8000}, {1, 1}, {402, 346}}) {
        XResizeWindow(x.display(), window, width, height);
        x.sync();
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(stillRunning()) << "after resizing to " << width << "x" << height;
    }
    // The same pixels as before, the button's among them.
    EXPECT_TRUE(showsWithin(painted, slowdown * 5s));
}

TEST_F(Hostile, AStormOfMovesLeavesItAnsweringAltE)
{
    activate();
    moveTo({2, 2});
    x.button(1, true);
    constexpr int storm = 200'000;
    for (int i = 0; i < storm; ++i) {
        moveTo({10 + (i * 37) % 380, 10 + (i * 53) % 270});
        if (i % 1000 == 999) {
            x.flush();
        }
    }
    x.button(1, false);
    x.sync();
    const auto sent = Clock::now();
    altE();
    // Waits longer than allowed, so that a failure says how late the answer came.
    const auto ended = program.waitFor(30s);
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_TRUE(ended) << "no answer to Alt+E 30 s after the storm";
    EXPECT_LE(seconds, 2.0 * slowdown) << "Alt+E took effect " << seconds << " s after the storm";
    RecordProperty("seconds_to_exit", std::to_string(seconds));
    EXPECT_EQ(ended->status, exitStatus::exitPressed);
}

TEST_F(Hostile, AltEInTheMiddleOfA4kHzStormEndsItWithinASecond)
{
    activate();
    moveTo({2, 2});
    x.button(1, true);
    x.sync();
    const auto period = std::chrono::microseconds(250);
    const auto start = Clock::now();
    std::optional<Clock::time_point> keysSent;
    for (int i = 0; stillRunning(); ++i) {
        std::this_thread::sleep_until(start + i * period);
        moveTo({10 + (i * 37) % 380, 10 + (i * 53) % 270});
        x.flush();
        if (!keysSent && Clock::now() - start > 500ms) {
            altE();
            keysSent = Clock::now();
        }
        if (keysSent && Clock::now() - *keysSent > slowdown * 1s) {
            break;
        }
    }
    ASSERT_TRUE(keysSent);
    const auto ended = program.waitFor(0ms);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s after Alt+E";
    EXPECT_EQ(ended->status, exitStatus::exitPressed);
}

TEST_F(Hostile, SigtermEndsIt)
{
    program.signal(SIGTERM);
    const auto ended = program.waitFor(slowdown * 1s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGTERM);
}

TEST(XServerDeath, TheProgramExitsPromptlyWithAFailureStatus)
{
    xharness::XServer server;
    xharness::Process program({programPath()}, environmentFor(server.display()));
    {
        // Closed before the server goes, so this test's own connection cannot break.
        xharness::XSession x(server.display());
        ASSERT_TRUE(x.waitForWindow(title, 20s));
    }
    server.kill();
    const auto ended = program.waitFor(5s);
    ASSERT_TRUE(ended) << "still running five seconds after the X server died";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, exitStatus::displayLost);
}

} // namespace
