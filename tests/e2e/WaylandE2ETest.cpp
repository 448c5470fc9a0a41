// The real program natively on Wayland, under its own headless sway, driven through a virtual
// pointer and a virtual keyboard, with the screen read back through the compositor.
#include <gtest/gtest.h>

#include "Compositor.h"
#include "Process.h"
#include "Program.h"
#include "Rings.h"
#include "VirtualPointer.h"

#include <signal.h>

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

std::map<std::string, std::optional<std::string>>
waylandEnvironment(const wlharness::Compositor& sway)
{
    auto env = sway.clientEnvironment();
    env["QT_QPA_PLATFORM"] = "wayland";
    env["QT_SCALE_FACTOR"] = std::nullopt;
    return env;
}

// Ring centres 30 px apart, clear of the button: no two rings of one pass touch, so each
// ring's colour can be read whole.
[[maybe_unused]] std::vector<Point> grid()
{
    std::vector<Point> points;
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 13; ++column) {
            points.push_back({18 + 30 * column, 18 + 30 * row});
        }
    }
    return points;
}

class OnWayland : public testing::Test {
protected:
    wlharness::Compositor sway;
    // Made before the program starts, so that its seat already has a pointer to bind.
    VirtualPointer pointer{sway};
    xharness::Process program{{programPath()}, waylandEnvironment(sway)};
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

    // Waits until two snapshots a short while apart agree, that is until painting has settled.
    Snapshot settledSnapshot(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        Snapshot last = snapshot();
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            Snapshot next = snapshot();
            if (next == last) {
                return next;
            }
            last = std::move(next);
        }
        return last;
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
    std::vector<Point> centres;
    for (int i = 0; i < 150; ++i) {
        const double t = i / 150.0 * 2.0 * M_PI;
        centres.push_back({static_cast<int>(201 + 150 * std::sin(2 * t)),
                           static_cast<int>(140 + 110 * std::sin(3 * t + 0.5))});
    }
    stroke(centres);
    // Moves after the release must not paint.
    moveTo({30, 320});
    moveTo({380, 320});
    park();

    const Snapshot painted = waitForRings(centres, 60);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        EXPECT_GE(changedOnRing(blank, painted, centres[i]), 60) << "ring " << i;
    }
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_GE(checked, centres.size() / 2);
}

} // namespace
