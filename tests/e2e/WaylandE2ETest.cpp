// The real program natively on Wayland, under its own headless sway, driven through a virtual
// pointer and a virtual keyboard, with the screen read back through the compositor.
#include <gtest/gtest.h>

#include "Compositor.h"
#include "ExitStatus.h"
#include "Process.h"
#include "Program.h"
#include "Rings.h"
#include "VirtualPointer.h"
#include "Waiting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using Clock = std::chrono::steady_clock;
using screen::changedElsewhere;
using screen::changedOnRing;
using screen::Point;
using wlharness::VirtualPointer;
using xharness::Snapshot;

class OnWayland : public testing::Test {
protected:
    wlharness::Compositor sway;
    // Made before the program starts, so that its seat already has a pointer to bind.
    VirtualPointer pointer{sway};
    xharness::Process program{{programPath()}, sway.programEnvironment()};
    wlharness::Toplevel window;
    Snapshot blank;

    void SetUp() override
    {
        const auto found = sway.waitForToplevel(program.pid(), 20s);
        ASSERT_TRUE(found) << "no window of the program";
        window = *found;
        park();
        blank = settledSnapshot(5s);
        ASSERT_EQ(blank.width, window.client.width) << "no screenshot of the window";
    }

    void moveTo(Point p) { pointer.moveTo(window.client.x + p.x, window.client.y + p.y); }

    // The compositor draws the pointer into its screenshots, so it waits outside the window
    // while they are taken.
    void park()
    {
        pointer.moveTo(0, 0);
        pointer.sync();
    }

    void stroke(const std::vector<Point>& centres, std::uint32_t button = VirtualPointer::left)
    {
        moveTo({2, 2});
        pointer.button(button, true);
        pointer.sync();
        for (const Point& c : centres) {
            moveTo(c);
            pointer.sync();
        }
        pointer.button(button, false);
        pointer.sync();
    }

    Snapshot snapshot() { return sway.snapshot(window.client); }

    Snapshot settledSnapshot(std::chrono::milliseconds timeout)
    {
        return screen::settled([this] { return snapshot(); }, timeout);
    }

    testing::AssertionResult showsWithin(const Snapshot& expected,
                                         std::chrono::milliseconds timeout)
    {
        const std::string differs =
            screen::waitForPicture([this] { return snapshot(); }, expected, timeout);
        return differs.empty() ? testing::AssertionSuccess()
                               : testing::AssertionFailure() << differs;
    }

    // Painting may still be on its way; wait until every ring shows or time runs out.
    Snapshot waitForRings(const std::vector<Point>& centres, int minimum)
    {
        const auto deadline = Clock::now() + 10s * slowdown;
        Snapshot shot;
        do {
            shot = settledSnapshot(2s);
            bool all = shot.width == blank.width;
            for (const Point& c : centres) {
                all = all && changedOnRing(blank, shot, c) >= minimum;
            }
            if (all) {
                break;
            }
        } while (Clock::now() < deadline);
        return shot;
    }
};

TEST_F(OnWayland, TheCompositorSeesTheCaptionTheAppIdAndTheSize)
{
    EXPECT_EQ(window.title, title);
    EXPECT_EQ(window.appId, "org.kvarnel.kvarnel");
    EXPECT_EQ(window.client.width, 402);
    EXPECT_EQ(window.client.height, 346);
    // The size the program asked for, not only the one the compositor gave it.
    EXPECT_EQ(window.geometry.width, 402);
    EXPECT_EQ(window.geometry.height, 346);
}

TEST_F(OnWayland, AStrokePaintsRingsAtTheirPlacesInTheSequencesColours)
{
    const std::vector<Point> centres = loopingStroke();
    stroke(centres);
    // Moves after the release must not paint.
    moveTo({30, 320});
    moveTo({380, 320});
    park();

    const Snapshot painted = waitForRings(centres, 60);
    expectTheStroke(blank, painted, centres);
}

// Moves that must paint nothing and take no colour, so that the first ring painted after them
// still has the sequence's first colour.
enum class Idle { Hover, RightButton, LeftWithRight };

const char* nameOf(Idle idle)
{
    switch (idle) {
    case Idle::Hover:
        return "Hover";
    case Idle::RightButton:
        return "RightButton";
    case Idle::LeftWithRight:
        return "LeftWithRight";
    }
    return "?";
}

void PrintTo(Idle idle, std::ostream* out)
{
    *out << nameOf(idle);
}

class IdleMoves : public OnWayland, public testing::WithParamInterface<Idle> {};

TEST_P(IdleMoves, PaintNothingAndTakeNoColour)
{
    const std::vector<Point> centres{{60, 60}, {150, 90}, {250, 60}, {340, 150}, {100, 200}};
    switch (GetParam()) {
    case Idle::Hover:
        for (const Point& c : centres) {
            moveTo(c);
            pointer.sync();
        }
        break;
    case Idle::RightButton:
        stroke(centres, VirtualPointer::right);
        break;
    case Idle::LeftWithRight:
        moveTo({2, 2});
        pointer.button(VirtualPointer::left, true);
        pointer.button(VirtualPointer::right, true);
        pointer.sync();
        for (const Point& c : centres) {
            moveTo(c);
            pointer.sync();
        }
        pointer.button(VirtualPointer::right, false);
        pointer.button(VirtualPointer::left, false);
        pointer.sync();
        break;
    }
    park();
    EXPECT_EQ(settledSnapshot(2s), blank);

    stroke(centres);
    park();
    const Snapshot painted = waitForRings(centres, 60);
    expectWholeRings(blank, painted, centres);
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_EQ(checked, centres.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, IdleMoves,
                         testing::Values(Idle::Hover, Idle::RightButton, Idle::LeftWithRight),
                         [](const auto& p) { return std::string(nameOf(p.param)); });

struct Flood {
    const char* name;
    int moves;
    double hz; // 0: every move in one flush
};

void PrintTo(const Flood& flood, std::ostream* out)
{
    *out << flood.name;
}

class Floods : public OnWayland, public testing::WithParamInterface<Flood> {};

// Every pass over the grid paints each ring over the last one at its place, so the last pass
// shows the colours of the last 117 rings. One lost move shifts all of them.
TEST_P(Floods, LoseNoMove)
{
    const Flood flood = GetParam();
    const std::vector<Point> points = screen::separatedCentres();
    moveTo({2, 2});
    pointer.button(VirtualPointer::left, true);
    pointer.sync();
    const auto period = flood.hz > 0 ? std::chrono::duration<double>(1.0 / flood.hz)
                                     : std::chrono::duration<double>(0);
    const auto start = Clock::now();
    for (int i = 0; i < flood.moves; ++i) {
        moveTo(points[static_cast<std::size_t>(i) % points.size()]);
        if (flood.hz > 0) {
            pointer.flush();
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
        }
    }
    pointer.button(VirtualPointer::left, false);
    pointer.sync();
    park();

    const std::size_t total = static_cast<std::size_t>(flood.moves);
    const std::size_t first = total - points.size();
    std::vector<Point> lastPass;
    for (std::size_t n = first; n < total; ++n) {
        lastPass.push_back(points[n % points.size()]);
    }
    const golden::Sequence colours(total);
    const auto deadline = Clock::now() + 20s * slowdown;
    std::vector<screen::WrongColour> wrong;
    std::size_t checked = 0;
    // A flood can take a while to paint; it has settled when the colours are right.
    Snapshot painted;
    do {
        painted = settledSnapshot(2s);
        wrong = screen::wrongColours(painted, lastPass, first, colours, &checked);
    } while (!wrong.empty() && Clock::now() < deadline);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    expectWholeRings(blank, painted, points);
    EXPECT_EQ(checked, points.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Floods,
                         testing::Values(Flood{"BurstInOneFlush", 18 * 117, 0},
                                         Flood{"Paced8kHz", 40 * 117, 8000}),
                         [](const auto& p) { return std::string(p.param.name); });

enum class Ending { ExitClicked, AltE, CompositorCloses };

const char* nameOf(Ending ending)
{
    switch (ending) {
    case Ending::ExitClicked:
        return "ExitClicked";
    case Ending::AltE:
        return "AltE";
    case Ending::CompositorCloses:
        return "CompositorCloses";
    }
    return "?";
}

void PrintTo(Ending ending, std::ostream* out)
{
    *out << nameOf(ending);
}

class Endings : public OnWayland, public testing::WithParamInterface<Ending> {};

TEST_P(Endings, EndWithStatusZeroWithinASecond)
{
    stroke({{100, 100}, {200, 120}});
    switch (GetParam()) {
    case Ending::ExitClicked:
        moveTo({168 + 32, 296 + 16});
        pointer.button(VirtualPointer::left, true);
        pointer.button(VirtualPointer::left, false);
        pointer.sync();
        break;
    case Ending::AltE:
        ASSERT_TRUE(sway.type({"-M", "alt", "e", "-m", "alt"}));
        break;
    case Ending::CompositorCloses:
        ASSERT_EQ(sway.swaymsg({"[pid=" + std::to_string(program.pid()) + "]", "kill"}).status, 0);
        break;
    }
    const auto ended = program.waitFor(slowdown * 1s);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s later";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, GetParam() == Ending::CompositorCloses ? exitStatus::windowClosed
                                                                    : exitStatus::exitPressed);
}

INSTANTIATE_TEST_SUITE_P(Ways, Endings,
                         testing::Values(Ending::ExitClicked, Ending::AltE,
                                         Ending::CompositorCloses),
                         [](const auto& p) { return std::string(nameOf(p.param)); });

TEST_F(OnWayland, ThePictureSurvivesTheCompositorResizingTheWindow)
{
    // Rings across the whole window, the corners that resizing cuts off among them.
    const std::vector<Point> centres{{20, 20}, {380, 20}, {200, 150}, {20, 270}, {380, 270}};
    stroke(centres);
    park();
    const Snapshot painted = waitForRings(centres, 60);
    const std::string which = "[pid=" + std::to_string(program.pid()) + "]";
    ASSERT_EQ(sway.swaymsg({which, "resize", "set", "200", "150"}).status, 0);
    ASSERT_TRUE(sway.waitForSize(program.pid(), 200, 150, 5s * slowdown));
    ASSERT_EQ(sway.swaymsg({which, "resize", "set", "402", "346"}).status, 0);
    ASSERT_TRUE(sway.waitForSize(program.pid(), 402, 346, 5s * slowdown));
    const auto back = sway.waitForToplevel(program.pid(), 1s);
    ASSERT_TRUE(back);
    window = *back;
    park();
    EXPECT_TRUE(showsWithin(painted, 5s * slowdown));
}

// Killing the compositor breaks the program's connection; it must not linger or hang.
TEST(CompositorDeath, EndsTheProgramWithinASecondAndAFailureStatus)
{
    wlharness::Compositor sway;
    xharness::Process program({programPath()}, sway.programEnvironment(), -1, true);
    ASSERT_TRUE(sway.waitForToplevel(program.pid(), 20s));
    sway.kill();
    const auto ended = program.waitFor(slowdown * 1s);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s after the compositor died";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    // Qt's Wayland plugin ends the program itself, with a status that changed in Qt 6.8.
    EXPECT_EQ(ended->status,
              KVARNEL_QT_AT_LEAST_6_8 ? exitStatus::compositorLost : exitStatus::displayLost);
    const std::string text = program.stderrText();
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

} // namespace
