// The real program on Wayland outputs of scale 2: the designed size and strokes in device
// pixels on every compositor that runs such an output, and under sway, the window moved between
// outputs of scales 1 and 2.
#include "OnDesktop.h"
#include "Sway.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace e2e;
using screen::ringRadius;

// mutter's headless monitor takes no scale but 1, and its session says so.
constexpr Kind kinds[] = {Kind::Sway, Kind::MutterWayland, Kind::KWinWayland};

Point scaled(Point p, int scale)
{
    return {p.x * scale, p.y * scale};
}

std::vector<Point> scaled(const std::vector<Point>& points, int scale)
{
    std::vector<Point> out;
    for (const Point& p : points) {
        out.push_back(scaled(p, scale));
    }
    return out;
}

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

// One output at scale 2. The compositor counts in logical pixels, the screenshots in device
// pixels.
class AtScaleTwo : public OnDesktop, public testing::WithParamInterface<Kind> {
protected:
    Kind kind() const override { return GetParam(); }
    session::Options options() const override
    {
        session::Options two;
        two.scale = 2;
        return two;
    }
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

TEST_P(AtScaleTwo, TheDesignedSizeInTwiceTheDevicePixels)
{
    EXPECT_EQ(window.client.width, 402);
    EXPECT_EQ(window.client.height, 346);
    ASSERT_EQ(blank.width, 804);
    ASSERT_EQ(blank.height, 692);
    // The button, 975 x 495 twips at 2520, 4440: 65 x 33 pixels at 168, 296, twice over. The
    // style may keep a pixel of its rectangle for a shadow or a frame.
    const screen::Rect button = screen::paintedBox(blank, 500, blank.height);
    EXPECT_NEAR(button.x, 336, 2);
    EXPECT_NEAR(button.y, 592, 2);
    EXPECT_NEAR(button.width, 130, 3);
    EXPECT_NEAR(button.height, 66, 3);
    EXPECT_FALSE(inTwoByTwoBlocks(blank, 560, 660)) << "the button is a scale-1 picture scaled up";
}

TEST_P(AtScaleTwo, AStrokePaintsSharpRingsAtThePointerInTheSequencesColours)
{
    ASSERT_EQ(blank.width, 804);
    const std::vector<Point> centres = loopingStroke();
    stroke(centres);
    const std::vector<Point> device = scaled(centres, 2);
    const double radius = 2 * ringRadius;
    const Snapshot painted = waitForRings(blank, device, radius, 120);
    ASSERT_EQ(painted.width, 804);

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

// Rings apart, each with its pixels about its own pointer: mirrored across the pointer, which
// sits on a device pixel's corner, they fall on themselves, and none strays from the circle.
TEST_P(AtScaleTwo, EachRingIsCentredOnItsPointer)
{
    const std::vector<Point> centres{{61, 63}, {200, 150}, {331, 217}};
    stroke(centres);
    const std::vector<Point> device = scaled(centres, 2);
    const Snapshot painted = waitForRings(blank, device, 2 * ringRadius, 120);
    ASSERT_EQ(painted.width, 804);
    const golden::Sequence colours(centres.size());
    for (std::size_t i = 0; i < device.size(); ++i) {
        const InkCheck ink = checkInk(painted, device[i], 2, colours[i].rgb, 1.25);
        EXPECT_EQ(ink.stray, 0) << "ring " << i;
        EXPECT_EQ(ink.wrongColour, 0) << "ring " << i;
        EXPECT_GE(ink.onRing, 140) << "ring " << i;
        const auto pixels = inkAround(painted, device[i], 2);
        int unmatchedAcross = 0;
        int unmatchedUpDown = 0;
        for (const auto& [dx, dy] : pixels) {
            unmatchedAcross += pixels.count({-1 - dx, dy}) == 0 ? 1 : 0;
            unmatchedUpDown += pixels.count({dx, -1 - dy}) == 0 ? 1 : 0;
        }
        EXPECT_EQ(unmatchedAcross, 0) << "ring " << i << " is off its pointer across";
        EXPECT_EQ(unmatchedUpDown, 0) << "ring " << i << " is off its pointer up or down";
    }
}

INSTANTIATE_TEST_SUITE_P(On, AtScaleTwo, testing::ValuesIn(kinds),
                         [](const auto& p) { return std::string(session::nameOf(p.param)); });

// Two of sway's outputs side by side: HEADLESS-1 at scale 1, 1280 x 1024 logical pixels, and
// HEADLESS-2 at scale 2, 640 x 512 logical pixels from x = 1280.
class BetweenScales : public OnDesktop, public testing::WithParamInterface<std::pair<int, int>> {
protected:
    Kind kind() const override { return Kind::Sway; }
    session::Options options() const override
    {
        session::Options two;
        two.swayCommands = {
            {"output", "HEADLESS-1", "resolution", "1280x1024", "position", "0", "0", "scale", "1"},
            {"create_output"},
            {"output", "HEADLESS-2", "resolution", "1280x1024", "position", "1280", "0", "scale",
             "2"},
            {"focus", "output", "HEADLESS-1"}};
        return two;
    }

    // Moves the window to the output of `scale`, well inside it, and waits until it shows at
    // that scale there.
    Snapshot moveToScale(int scale)
    {
        const std::string output = scale == 1 ? "HEADLESS-1" : "HEADLESS-2";
        const std::string which = "[pid=" + std::to_string(pid()) + "]";
        EXPECT_EQ(
            session::swaymsg(*desktop, {which, "move", "container", "to", "output", output}).status,
            0);
        EXPECT_EQ(session::swaymsg(*desktop, {which, "move", "position", "60", "50"}).status, 0);
        const int left = scale == 1 ? 0 : 1280;
        const auto moved = screen::poll(
            [&]() -> std::optional<session::Window> {
                const auto found = desktop->window(pid(), 1s);
                return found && found->client.x == left + 60 && found->client.y == 50
                           ? found
                           : std::nullopt;
            },
            slowdown * 10s);
        if (moved) {
            window = *moved;
        }
        EXPECT_EQ(window.client.x, left + 60) << "the window did not move to " << output;
        Snapshot shot;
        screen::poll(
            [&] {
                shot = settled(2s);
                return shot.width == window.client.width * scale
                       && shot.height == window.client.height * scale;
            },
            slowdown * 10s, 0ms);
        return shot;
    }
};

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
    shot = waitForRings(shot, {scaled(reference, to)}, to * ringRadius, 60 * to);
    const auto referenceInk = inkAround(shot, scaled(reference, to), to);
    ASSERT_GE(referenceInk.size(), 70u * static_cast<unsigned>(to));

    shot = moveToScale(from);
    ASSERT_EQ(shot.width, 402 * from) << "not shown at scale " << from;
    stroke({old});
    shot = waitForRings(shot, {scaled(old, from)}, from * ringRadius, 60 * from);

    shot = moveToScale(to);
    ASSERT_EQ(shot.width, 402 * to) << "not shown at scale " << to;
    // Redrawn at the new scale, the old ring may sit up to a pixel off its circle; it is there.
    const InkCheck kept = checkInk(shot, scaled(old, to), to, colours[1].rgb, to + 1.0);
    EXPECT_EQ(kept.stray, 0);
    EXPECT_EQ(kept.wrongColour, 0);
    EXPECT_GE(kept.onRing, 70 * std::min(from, to));

    stroke({fresh});
    const Snapshot blankHere = shot;
    shot = waitForRings(blankHere, {scaled(fresh, to)}, to * ringRadius, 60 * to);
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
