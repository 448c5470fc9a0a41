// The real program on Wayland outputs of scale 2, under its own headless sway: the designed
// size and strokes in device pixels, and the window moved between outputs of scales 1 and 2.
#include <gtest/gtest.h>

#include "Compositor.h"
#include "Process.h"
#include "Program.h"
#include "Rings.h"
#include "VirtualPointer.h"
#include "Waiting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using Clock = std::chrono::steady_clock;
using screen::changedElsewhere;
using screen::changedOnRing;
using screen::Point;
using screen::ringRadius;
using wlharness::VirtualPointer;
using xharness::Snapshot;

using Commands = std::vector<std::vector<std::string>>;

bool runAll(wlharness::Compositor& sway, const Commands& commands)
{
    return std::all_of(commands.begin(), commands.end(),
                       [&](const auto& command) { return sway.swaymsg(command).status == 0; });
}

Point scaled(Point p, int scale)
{
    return {p.x * scale, p.y * scale};
}

class OnScaledSway : public testing::Test {
protected:
    // `outputs` runs before the program starts, so that it opens at their scales. The virtual
    // pointer spans the whole layout, `units` of it to a logical pixel.
    OnScaledSway(int width, const Commands& outputs, int units)
        : sway(width, 1024), outputsSet(runAll(sway, outputs)), units_(units)
    {
    }

    wlharness::Compositor sway;
    const bool outputsSet;
    // Made before the program starts, so that its seat already has a pointer to bind.
    VirtualPointer pointer{sway};
    xharness::Process program{{programPath()}, sway.programEnvironment()};
    wlharness::Toplevel window;

    void SetUp() override
    {
        ASSERT_TRUE(outputsSet) << "sway refused an output command";
        const auto found = sway.waitForToplevel(program.pid(), 20s);
        ASSERT_TRUE(found) << "no window of the program";
        window = *found;
        park();
    }

    std::string which() const { return "[pid=" + std::to_string(program.pid()) + "]"; }

    // `p` in logical pixels of the client area.
    void moveTo(Point p)
    {
        pointer.moveTo(units_ * (window.client.x + p.x), units_ * (window.client.y + p.y));
    }

    // The compositor draws the pointer into its screenshots, so it waits outside the window
    // while they are taken.
    void park()
    {
        pointer.moveTo(0, 0);
        pointer.sync();
    }

    void stroke(const std::vector<Point>& centres)
    {
        moveTo({2, 2});
        pointer.button(VirtualPointer::left, true);
        pointer.sync();
        for (const Point& c : centres) {
            moveTo(c);
            pointer.sync();
        }
        pointer.button(VirtualPointer::left, false);
        pointer.sync();
        park();
    }

    // The window in device pixels at `scale`, once its picture holds still at that size.
    Snapshot shownAt(int scale, std::chrono::milliseconds timeout = 10s * slowdown)
    {
        Snapshot shot;
        screen::poll(
            [&] {
                shot = screen::settled([this] { return sway.snapshot(window.client); }, 2s);
                return shot.width == window.client.width * scale
                       && shot.height == window.client.height * scale;
            },
            timeout, 0ms);
        return shot;
    }

    // Painting may still be on its way; wait until every ring shows or time runs out.
    Snapshot waitForRings(const Snapshot& blank, const std::vector<Point>& deviceCentres, int scale)
    {
        Snapshot shot;
        screen::poll(
            [&] {
                shot = shownAt(scale, 2s);
                return shot.width == blank.width
                       && std::all_of(deviceCentres.begin(), deviceCentres.end(),
                                      [&](const Point& c) {
                                          return changedOnRing(blank, shot, c, scale * ringRadius)
                                                 >= 60 * scale;
                                      });
            },
            10s * slowdown, 0ms);
        return shot;
    }

private:
    int units_;
};

// One output at scale 2.
class AtScaleTwo : public OnScaledSway {
protected:
    AtScaleTwo() : OnScaledSway(1280, {{"output", "HEADLESS-1", "scale", "2"}}, 2) {}
};

// A picture scaled up from scale 1 paints every aligned 2x2 block of device pixels in one
// colour; a sharp ring's outline steps by single device pixels.
bool inTwoByTwoBlocks(const Snapshot& shot, int top, int bottom)
{
    for (int y = top - top % 2; y + 1 < bottom; y += 2) {
        for (int x = 0; x + 1 < shot.width; x += 2) {
            const std::uint32_t corner = shot.at(x, y);
            if (shot.at(x + 1, y) != corner || shot.at(x, y + 1) != corner
                || shot.at(x + 1, y + 1) != corner) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(AtScaleTwo, TheDesignedSizeInTwiceTheDevicePixels)
{
    // The compositor counts in logical pixels, the screenshot in device pixels.
    EXPECT_EQ(window.client.width, 402);
    EXPECT_EQ(window.client.height, 346);
    EXPECT_EQ(window.geometry.width, 402);
    EXPECT_EQ(window.geometry.height, 346);
    const Snapshot blank = shownAt(2);
    ASSERT_EQ(blank.width, 804);
    ASSERT_EQ(blank.height, 692);
    // The button, 975 x 495 twips at 2520, 4440: 65 x 33 pixels at 168, 296, twice over. The
    // style may keep a pixel of its rectangle for a shadow or a frame.
    const screen::Box button = screen::paintedBox(blank, 500, blank.height);
    EXPECT_NEAR(button.x, 336, 2);
    EXPECT_NEAR(button.y, 592, 2);
    EXPECT_NEAR(button.width, 130, 3);
    EXPECT_NEAR(button.height, 66, 3);
    EXPECT_FALSE(inTwoByTwoBlocks(blank, 560, 660)) << "the button is a scale-1 picture scaled up";
}

TEST_F(AtScaleTwo, AStrokePaintsSharpRingsAtThePointerInTheSequencesColours)
{
    const Snapshot blank = shownAt(2);
    ASSERT_EQ(blank.width, 804);
    const std::vector<Point> centres = loopingStroke();
    stroke(centres);
    std::vector<Point> device;
    for (const Point& c : centres) {
        device.push_back(scaled(c, 2));
    }
    const Snapshot painted = waitForRings(blank, device, 2);
    ASSERT_EQ(painted.width, 804);

    const double radius = 2 * ringRadius;
    for (std::size_t i = 0; i < device.size(); ++i) {
        // A ring of radius 26.7 with a 2-pixel pen has about 330 pixels, most within reach.
        EXPECT_GE(changedOnRing(blank, painted, device[i], radius), 120) << "ring " << i;
    }
    expectWholeRings(blank, painted, device, radius, 2.0);
    EXPECT_EQ(changedElsewhere(blank, painted, device, radius), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, device, 0, golden::Sequence(device.size()), &checked, radius);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_GE(checked, device.size() / 2);
    EXPECT_FALSE(inTwoByTwoBlocks(painted, 0, 2 * 280)) << "the rings are scaled up from scale 1";
}

// Two outputs side by side: HEADLESS-1 at scale 1, 1280 x 1024 logical pixels, and HEADLESS-2
// at scale 2, 640 x 512 logical pixels from x = 1280. The pointer spans both, one unit to a
// logical pixel.
class BetweenScales : public OnScaledSway, public testing::WithParamInterface<std::pair<int, int>> {
protected:
    BetweenScales()
        : OnScaledSway(1920,
                       {{"output", "HEADLESS-1", "resolution", "1280x1024", "position", "0", "0",
                         "scale", "1"},
                        {"create_output"},
                        {"output", "HEADLESS-2", "resolution", "1280x1024", "position", "1280", "0",
                         "scale", "2"},
                        {"focus", "output", "HEADLESS-1"}},
                       1)
    {
    }

    // Moves the window to the output of `scale`, well inside it, and waits until it shows at
    // that scale there.
    Snapshot moveToScale(int scale)
    {
        const std::string output = scale == 1 ? "HEADLESS-1" : "HEADLESS-2";
        EXPECT_EQ(sway.swaymsg({which(), "move", "container", "to", "output", output}).status, 0);
        EXPECT_EQ(sway.swaymsg({which(), "move", "position", "60", "50"}).status, 0);
        const int left = scale == 1 ? 0 : 1280;
        const auto moved = screen::poll(
            [&]() -> std::optional<wlharness::Toplevel> {
                const auto found = sway.waitForToplevel(program.pid(), 1s);
                return found && found->client.x == left + 60 && found->client.y == 50
                           ? found
                           : std::nullopt;
            },
            10s * slowdown);
        if (moved) {
            window = *moved;
        }
        EXPECT_EQ(window.client.x, left + 60) << "the window did not move to " << output;
        park();
        return shownAt(scale);
    }
};

// Non-background pixels within a ring's reach of `centre`, relative to it.
std::set<std::pair<int, int>> inkAround(const Snapshot& shot, Point centre, int scale)
{
    const std::uint32_t background = shot.at(1, 1);
    const int reach = static_cast<int>(std::ceil((ringRadius + 3) * scale));
    std::set<std::pair<int, int>> ink;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const int x = centre.x + dx;
            const int y = centre.y + dy;
            if (shot.contains(x, y) && shot.at(x, y) != background) {
                ink.insert({dx, dy});
            }
        }
    }
    return ink;
}

struct InkCheck {
    int onRing = 0;
    int stray = 0;
    int wrongColour = 0;
};

// The ink around `centre` against the circle of the ring's radius at `scale`, `within` device
// pixels of it counting as on it.
InkCheck checkInk(const Snapshot& shot, Point centre, int scale, std::uint32_t colour,
                  double within)
{
    InkCheck check;
    for (const auto& [dx, dy] : inkAround(shot, centre, scale)) {
        const double distance = std::abs(std::hypot(dx + 0.5, dy + 0.5) - scale * ringRadius);
        if (distance > within) {
            ++check.stray;
        } else if (shot.at(centre.x + dx, centre.y + dy) != colour) {
            ++check.wrongColour;
        } else {
            ++check.onRing;
        }
    }
    return check;
}

// The first ring is painted at the new scale as a reference, the second at the old scale, and
// the third again at the new one after the move.
TEST_P(BetweenScales, MovingKeepsThePictureInPlaceAndPaintsSharpAtTheNewScale)
{
    const auto [from, to] = GetParam();
    const golden::Sequence colours(3);
    const Point reference{80, 80};
    const Point old{200, 120};
    const Point fresh{300, 200};

    Snapshot shot = moveToScale(to);
    ASSERT_EQ(shot.width, 402 * to) << "not shown at scale " << to;
    stroke({reference});
    shot = waitForRings(shot, {scaled(reference, to)}, to);
    const auto referenceInk = inkAround(shot, scaled(reference, to), to);
    ASSERT_GE(referenceInk.size(), 70u * static_cast<unsigned>(to));

    shot = moveToScale(from);
    ASSERT_EQ(shot.width, 402 * from) << "not shown at scale " << from;
    stroke({old});
    shot = waitForRings(shot, {scaled(old, from)}, from);

    shot = moveToScale(to);
    ASSERT_EQ(shot.width, 402 * to) << "not shown at scale " << to;
    // Redrawn at the new scale, the old ring may sit up to a pixel off its circle; it is there.
    const InkCheck kept = checkInk(shot, scaled(old, to), to, colours[1].rgb, to + 1.0);
    EXPECT_EQ(kept.stray, 0);
    EXPECT_EQ(kept.wrongColour, 0);
    EXPECT_GE(kept.onRing, 70 * std::min(from, to));

    stroke({fresh});
    const Snapshot blankHere = shot;
    shot = waitForRings(blankHere, {scaled(fresh, to)}, to);
    const InkCheck sharp = checkInk(shot, scaled(fresh, to), to, colours[2].rgb, 0.5 * to + 0.25);
    EXPECT_EQ(sharp.stray, 0);
    EXPECT_EQ(sharp.wrongColour, 0);
    expectWholeRings(blankHere, shot, {scaled(fresh, to)}, to * ringRadius, to);
    // Exactly the pixels of the ring painted at this scale from the start, around the pointer.
    EXPECT_EQ(inkAround(shot, scaled(fresh, to), to), referenceInk);
}

INSTANTIATE_TEST_SUITE_P(Ways, BetweenScales, testing::Values(std::pair{1, 2}, std::pair{2, 1}),
                         [](const auto& p) {
                             return p.param.first < p.param.second ? std::string("Up1To2")
                                                                   : std::string("Down2To1");
                         });

} // namespace
