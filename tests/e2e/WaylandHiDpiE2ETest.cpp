// The real program on Wayland outputs of scales 2, 1.5 and 1.25: the designed size, and strokes
// in device pixels, on every compositor that runs such an output; and under sway, the window
// moved between outputs of scale 1 and another.
//
// At a fraction the two Qt releases differ:
// - Qt 6.8 (Debian 13) draws at the fraction itself, through wp_fractional_scale_v1 and
//   wp_viewporter: at 1.5 the window is 402 x 346 logical pixels and 603 x 519 device ones. At
//   1.25 it is 502.5 device pixels wide, of which grim under sway takes 502 and KWin's
//   screenshot 503, so a snapshot's size is held to half a pixel.
// - Qt 6.4 (Debian 12) has no fractional protocol. The output tells it 2, it draws at 2, and the
//   compositor scales the picture down: the layout is right and every move paints a ring where
//   the pointer was, but each ring and the button's text have pale, blended edges. So there the
//   tests check that much, and skip the sharpness and the moves between outputs, saying why.
// Sharp at a fraction means exactly the pixels whose centres lie within half the pen (one
// logical pixel, so 1.25 or 1.5 device pixels) of the circle, all in the ring's colour. That
// holds only where the pointer sits on a device pixel's corner, so the strokes here go on
// multiples of 4 logical pixels, which 1.25, 1.5 and 2 all make whole device pixels; and only in
// a window whose corner is on the device pixel grid, as a compositor resamples one whose corner
// falls inside a device pixel, so sway opens each window at (60, 52). A stroke's point that the
// rounding makes equal to the one before is left out, as a pointer that does not move reports
// no move, and every later colour would shift.
#include "OnDesktop.h"
#include "QtFrameFault.h"
#include "Sway.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace e2e;
using screen::ringRadius;

constexpr Kind kinds[] = {Kind::Sway, Kind::MutterWayland, Kind::KWinWayland};

bool isWhole(double scale)
{
    return scale == std::floor(scale);
}

// Qt 6.4 knows only whole scales: on an output of 1.5 it draws at 2, and the compositor scales
// that picture down.
bool drawnAtScale(double scale)
{
    return isWhole(scale) || KVARNEL_QT_AT_LEAST_6_8;
}

int deviceLength(int logical, double scale)
{
    return static_cast<int>(std::lround(logical * scale));
}

// Whether `shot` holds `logical` pixels in device ones at `scale`: at 1.25 the window's 402 are
// 502.5, which grim under sway takes as 502 and KWin as 503.
bool atScale(const Snapshot& shot, const screen::Rect& logical, double scale)
{
    return std::abs(shot.width - logical.width * scale) <= 0.5
           && std::abs(shot.height - logical.height * scale) <= 0.5;
}

Point scaled(Point p, double scale)
{
    return {deviceLength(p.x, scale), deviceLength(p.y, scale)};
}

std::vector<Point> scaled(const std::vector<Point>& points, double scale)
{
    std::vector<Point> out;
    for (const Point& p : points) {
        out.push_back(scaled(p, scale));
    }
    return out;
}

// On the nearest multiple of 4 logical pixels, which at 1.25, 1.5 and 2 is a device pixel's
// corner: there a ring drawn at the device ratio is the same on every side of its pointer. A
// point that lands where the one before it did is left out, as a pointer that does not move
// reports no move.
std::vector<Point> onDeviceCorners(const std::vector<Point>& points)
{
    std::vector<Point> out;
    for (const Point& p : points) {
        const Point corner{4 * static_cast<int>(std::lround(p.x / 4.0)),
                           4 * static_cast<int>(std::lround(p.y / 4.0))};
        if (out.empty() || out.back().x != corner.x || out.back().y != corner.y) {
            out.push_back(corner);
        }
    }
    return out;
}

// A ring's pixels at `scale` number about 84 x scale squared; most of them are within reach.
int ringMinimum(double scale)
{
    return std::max(60, static_cast<int>(30 * scale * scale));
}

// Non-background pixels within a ring's reach of `centre`, relative to it.
std::set<std::pair<int, int>> inkAround(const Snapshot& shot, Point centre, double scale)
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
InkCheck checkInk(const Snapshot& shot, Point centre, double scale, std::uint32_t colour,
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

// Empty when the ring alone around `centre`, a device pixel's corner, or `above` device rows
// above it, is drawn at `scale` above 1: exactly the pixels whose centres lie within half the
// pen (one logical pixel, so `scale` device pixels) of the circle, all in `colour`. A ring drawn
// at another ratio and resampled has other pixels, or blended ones. Pixels a hair from the
// pen's edge may go either way.
std::string sharpRingFault(const Snapshot& shot, Point centre, double scale, std::uint32_t colour,
                           double above = 0)
{
    const std::uint32_t background = shot.at(1, 1);
    const double radius = scale * ringRadius;
    const double half = scale / 2;
    const int reach = static_cast<int>(std::ceil(radius + half)) + 2;
    int missing = 0;
    int extra = 0;
    int blended = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const int x = centre.x + dx;
            const int y = centre.y + dy;
            if (!shot.contains(x, y)) {
                return "the ring reaches past the snapshot";
            }
            const double distance = std::abs(std::hypot(dx + 0.5, dy + 0.5 + above) - radius);
            const bool inked = shot.at(x, y) != background;
            if (distance < half - 0.01 && !inked) {
                ++missing;
            } else if (distance > half + 0.01 && inked) {
                ++extra;
            } else if (inked && shot.at(x, y) != colour) {
                ++blended;
            }
        }
    }
    if (missing == 0 && extra == 0 && blended == 0) {
        return "";
    }
    return std::to_string(missing) + " pixels of the pen missing, " + std::to_string(extra)
           + " beyond it, " + std::to_string(blended) + " in another colour";
}

// Empty when the ring around `centre` is sharp about some point from `centre` to `most` device
// rows above it, in steps finer than a Wayland position's 1/256 of a logical pixel; else what is
// wrong with it about `centre` itself.
std::string sharpRingFaultUpTo(const Snapshot& shot, Point centre, double scale,
                               std::uint32_t colour, double most)
{
    const int steps = most > 0 ? 256 : 0;
    for (int step = 0; step <= steps; ++step) {
        if (sharpRingFault(shot, centre, scale, colour, most * step / steps).empty()) {
            return "";
        }
    }
    return sharpRingFault(shot, centre, scale, colour);
}

// Changed pixels farther than `within` device pixels from every ring's circle.
int changedFartherThan(const Snapshot& before, const Snapshot& after,
                       const std::vector<Point>& centres, double radius, double within)
{
    int far = 0;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            if (after.at(x, y) == before.at(x, y)) {
                continue;
            }
            const bool near = std::any_of(centres.begin(), centres.end(), [&](const Point& c) {
                return std::abs(std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) - radius) <= within;
            });
            far += near ? 0 : 1;
        }
    }
    return far;
}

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

// The logical rows of Qt 6.8's Adwaita frame, the one mutter's window has: the client area's 346,
// 10 of shadow above and below it, a 38-row title bar and 1-row edges.
constexpr int adwaitaRows = 10 + 1 + 38 + 346 + 1 + 10;

// sway opens each window at (60, 52) of its output: at a fractional scale, a window whose corner
// is off the device pixel grid is resampled by the compositor.
const std::vector<std::string> openOnTheGrid{"for_window", "[app_id=\".*\"]", "move", "position",
                                             "60", "52"};

class OnScaledOutputs : public OnDesktop {
protected:
    // Moves the window, on sway, to (60, 52) on `output`, whose left edge is at `left`, and
    // waits until it shows at `scale` there.
    Snapshot placeOn(const std::string& output, int left, double scale)
    {
        const std::string which = "[pid=" + std::to_string(pid()) + "]";
        EXPECT_EQ(
            session::swaymsg(*desktop, {which, "move", "container", "to", "output", output}).status,
            0);
        EXPECT_EQ(session::swaymsg(*desktop, {which, "move", "position", "60", "52"}).status, 0);
        const auto moved = screen::poll(
            [&]() -> std::optional<session::Window> {
                const auto found = desktop->window(pid(), 1s);
                return found && found->client.x == left + 60 && found->client.y == 52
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
                return atScale(shot, window.client, scale) && showsTheButton(shot);
            },
            slowdown * 10s, 0ms);
        return shot;
    }
};

// One output at a scale. The compositor counts in logical pixels, the screenshots in device
// pixels.
class AtScale : public OnScaledOutputs, public testing::WithParamInterface<std::tuple<Kind, double>> {
protected:
    Kind kind() const override { return std::get<0>(GetParam()); }
    double scale() const { return std::get<1>(GetParam()); }
    session::Options options() const override
    {
        // Whole logical sizes at every scale of the table. mutter offers a scale only where
        // the logical size comes out large enough, and 1200 x 960 device pixels have no 2: its
        // monitor is 1200 x 960 logical pixels at each scale instead.
        session::Options at;
        at.width = 1200;
        at.height = 960;
        at.scale = scale();
        if (kind() == Kind::MutterWayland) {
            at.width = deviceLength(at.width, scale());
            at.height = deviceLength(at.height, scale());
        }
        if (kind() == Kind::Sway) {
            at.swayCommands = {openOnTheGrid};
        }
        return at;
    }

    void SetUp() override
    {
        // Qt's own, and held to exactly that by qt_frame_test (QtFrameFault.h).
        leaveOutLastColumnAndRow =
            kind() == Kind::MutterWayland && scale() == 1.5 && qtLeavesTheLastColumnAndRowAt1_5;
        OnScaledOutputs::SetUp();
    }

    // mutter leaves the frame to Qt, whose rounding round the client area decides whether the
    // desktop shows through at its edge.
    bool framedByQt() const { return kind() == Kind::MutterWayland && drawnAtScale(scale()); }
};

TEST_P(AtScale, TheDesignedSizeInTheDevicePixelsOfTheScale)
{
    const double s = scale();
    EXPECT_EQ(window.client.width, 402);
    EXPECT_EQ(window.client.height, 346);
    ASSERT_TRUE(atScale(blank, {0, 0, 402, 346}, s)) << blank.width << "x" << blank.height;
    // The button, 975 x 495 twips at 2520, 4440: 65 x 33 pixels at 168, 296, at the scale. The
    // style may keep a pixel of its rectangle for a shadow or a frame.
    const screen::Rect button = screen::paintedBox(blank, deviceLength(250, s), blank.height);
    EXPECT_NEAR(button.x, 168 * s, 2);
    EXPECT_NEAR(button.y, 296 * s, 2);
    EXPECT_NEAR(button.width, 65 * s, 3);
    EXPECT_NEAR(button.height, 33 * s, 3);
    if (s == 2) {
        EXPECT_FALSE(inTwoByTwoBlocks(blank, 560, 660))
            << "the button is a scale-1 picture scaled up";
    }
    if (framedByQt()) {
        // Opaque to its edge: the outermost device pixels all the client area's background.
        int unlike = 0;
        for (int y = 0; y < blank.height; ++y) {
            for (int x = 0; x < blank.width; ++x) {
                const bool edge = x == 0 || y == 0 || x == blank.width - 1 || y == blank.height - 1;
                unlike += edge && blank.at(x, y) != blank.at(1, 1) ? 1 : 0;
            }
        }
        EXPECT_EQ(unlike, 0) << "pixels at the client area's edge unlike its background";
    }
}

// Where Qt draws at a scale, every ring is whole at its pen and in the sequence's colour.
// Where it cannot, the compositor scales its picture down and the rings go soft, but every
// move still paints one where the pointer was.
TEST_P(AtScale, AStrokePaintsARingAtThePointerForEveryMove)
{
    const double s = scale();
    ASSERT_TRUE(atScale(blank, {0, 0, 402, 346}, s)) << blank.width << "x" << blank.height;
    const std::vector<Point> centres = onDeviceCorners(loopingStroke());
    stroke(centres);
    const std::vector<Point> device = scaled(centres, s);
    const double radius = s * ringRadius;
    const Snapshot painted = waitForRings(blank, device, radius, ringMinimum(s));
    ASSERT_EQ(painted.width, blank.width);

    for (std::size_t i = 0; i < device.size(); ++i) {
        EXPECT_GE(changedOnRing(blank, painted, device[i], radius), ringMinimum(s))
            << "ring " << i;
    }
    if (!drawnAtScale(s)) {
        // Drawn at 2, each ring's pixels lie within half its pen and half a pixel's diagonal of
        // the circle; the compositor's filter reaches a buffer pixel further, which at s / 2 is
        // that much nearer, and a window whose corner falls inside a device pixel, as KWin puts
        // it at 1.25, moves it by up to one more. The colours are not checked: scaled down, a
        // ring's pixels are blends of its colour, its neighbours' and the background's.
        const double reach = (1 + std::sqrt(0.5) + 1) * s / 2 + 1;
        EXPECT_EQ(changedFartherThan(blank, painted, device, radius, reach), 0);
        return;
    }
    EXPECT_EQ(changedElsewhere(blank, painted, device, radius), 0);
    expectWholeRings(blank, painted, device, radius, s);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, device, 0, golden::Sequence(device.size()), &checked, radius);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_GE(checked, device.size() / 2);
    if (s == 2) {
        EXPECT_FALSE(inTwoByTwoBlocks(painted, 0, 2 * 280))
            << "the rings are scaled up from scale 1";
    }
}

// Rings apart, each drawn at the scale and about its own pointer: mirrored across the pointer,
// which sits on a device pixel's corner, they fall on themselves, and none strays from the
// circle.
TEST_P(AtScale, EachRingIsSharpAndCentredOnItsPointer)
{
    const double s = scale();
    if (!drawnAtScale(s)) {
        GTEST_SKIP() << "Qt before 6.8 has no fractional scales: it draws at " << std::ceil(s)
                     << " and the compositor scales that down";
    }
    // Round Qt 6.8's frame, mutter's window is a surface of 406 logical rows, 507.5 device ones
    // at 1.25, over Qt's 508, and mutter tells the window each pointer position scaled by
    // 507.5 / 508 towards the surface's top: up to half a device row above the pointer, and
    // there the program paints. So each ring is sharp about some point from its pointer to half
    // a device row above it, and its ink may lie that much further from the pointer's circle.
    const double toldAbove =
        kind() == Kind::MutterWayland ? std::ceil(adwaitaRows * s) - adwaitaRows * s : 0;
    const std::vector<Point> centres{{60, 64}, {200, 152}, {332, 216}};
    stroke(centres);
    const std::vector<Point> device = scaled(centres, s);
    const Snapshot painted = waitForRings(blank, device, s * ringRadius, ringMinimum(s));
    ASSERT_EQ(painted.width, blank.width);
    const golden::Sequence colours(centres.size());
    for (std::size_t i = 0; i < device.size(); ++i) {
        EXPECT_EQ(sharpRingFaultUpTo(painted, device[i], s, colours[i].rgb, toldAbove), "")
            << "ring " << i;
        const InkCheck ink =
            checkInk(painted, device[i], s, colours[i].rgb, s / 2 + 0.25 + toldAbove);
        EXPECT_EQ(ink.stray, 0) << "ring " << i;
        EXPECT_EQ(ink.wrongColour, 0) << "ring " << i;
        EXPECT_GE(ink.onRing, static_cast<int>(35 * s * s)) << "ring " << i;
        const auto pixels = inkAround(painted, device[i], s);
        int unmatchedAcross = 0;
        int unmatchedUpDown = 0;
        for (const auto& [dx, dy] : pixels) {
            unmatchedAcross += pixels.count({-1 - dx, dy}) == 0 ? 1 : 0;
            unmatchedUpDown += pixels.count({dx, -1 - dy}) == 0 ? 1 : 0;
        }
        EXPECT_EQ(unmatchedAcross, 0) << "ring " << i << " is off its pointer across";
        // Where mutter tells a point above the pointer, the sharp ring about it holds it down.
        if (toldAbove == 0) {
            EXPECT_EQ(unmatchedUpDown, 0) << "ring " << i << " is off its pointer up or down";
        }
    }
}

std::string scaleName(double scale)
{
    std::string name = "x" + session::scaleText(scale);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(On, AtScale,
                         testing::Combine(testing::ValuesIn(kinds), testing::Values(2.0, 1.5, 1.25)),
                         [](const auto& p) {
                             return std::string(session::nameOf(std::get<0>(p.param))) + "_"
                                    + scaleName(std::get<1>(p.param));
                         });

// Two of sway's outputs side by side: HEADLESS-1 at scale 1, 1280 x 1024 logical pixels, and
// HEADLESS-2 of 1200 x 960 device pixels at the other scale, from x = 1280.
class BetweenScales : public OnScaledOutputs,
                      public testing::WithParamInterface<std::pair<double, double>> {
protected:
    Kind kind() const override { return Kind::Sway; }
    double other() const { return std::max(GetParam().first, GetParam().second); }
    session::Options options() const override
    {
        session::Options two;
        two.swayCommands = {
            {"output", "HEADLESS-1", "resolution", "1280x1024", "position", "0", "0", "scale", "1"},
            {"create_output"},
            {"output", "HEADLESS-2", "resolution", "1200x960", "position", "1280", "0", "scale",
             session::scaleText(other())},
            {"focus", "output", "HEADLESS-1"},
            openOnTheGrid};
        return two;
    }

    void SetUp() override
    {
        if (!drawnAtScale(other())) {
            GTEST_SKIP() << "Qt before 6.8 has no fractional scales, so nothing is drawn at "
                         << other() << " to move to";
        }
        OnScaledOutputs::SetUp();
    }

    Snapshot moveToScale(double scale)
    {
        return scale == 1 ? placeOn("HEADLESS-1", 0, 1) : placeOn("HEADLESS-2", 1280, scale);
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
    ASSERT_TRUE(atScale(shot, {0, 0, 402, 346}, to)) << "not shown at scale " << to;
    stroke({reference});
    shot = waitForRings(shot, {scaled(reference, to)}, to * ringRadius, ringMinimum(to));
    const auto referenceInk = inkAround(shot, scaled(reference, to), to);
    ASSERT_GE(referenceInk.size(), static_cast<std::size_t>(70 * to));

    shot = moveToScale(from);
    ASSERT_TRUE(atScale(shot, {0, 0, 402, 346}, from)) << "not shown at scale " << from;
    stroke({old});
    shot = waitForRings(shot, {scaled(old, from)}, from * ringRadius, ringMinimum(from));

    shot = moveToScale(to);
    ASSERT_TRUE(atScale(shot, {0, 0, 402, 346}, to)) << "not shown at scale " << to;
    // Redrawn at the new scale, the old ring may sit up to a pixel off its circle; it is there.
    const InkCheck kept = checkInk(shot, scaled(old, to), to, colours[1].rgb, to + 1.0);
    EXPECT_EQ(kept.stray, 0);
    EXPECT_EQ(kept.wrongColour, 0);
    EXPECT_GE(kept.onRing, static_cast<int>(70 * std::min(from, to)));

    stroke({fresh});
    const Snapshot blankHere = shot;
    shot = waitForRings(blankHere, {scaled(fresh, to)}, to * ringRadius, ringMinimum(to));
    const InkCheck sharp = checkInk(shot, scaled(fresh, to), to, colours[2].rgb, 0.5 * to + 0.25);
    EXPECT_EQ(sharp.stray, 0);
    EXPECT_EQ(sharp.wrongColour, 0);
    expectWholeRings(blankHere, shot, {scaled(fresh, to)}, to * ringRadius, to);
    if (to > 1) {
        EXPECT_EQ(sharpRingFault(shot, scaled(fresh, to), to, colours[2].rgb), "");
    }
    // Exactly the pixels of the ring painted at this scale from the start, around the pointer.
    EXPECT_EQ(inkAround(shot, scaled(fresh, to), to), referenceInk);
}

std::string wayName(double from, double to)
{
    std::string name = (from < to ? "Up" : "Down") + session::scaleText(from) + "To"
                       + session::scaleText(to);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Ways, BetweenScales,
                         testing::Values(std::pair{1.0, 2.0}, std::pair{2.0, 1.0},
                                         std::pair{1.0, 1.5}, std::pair{1.5, 1.0}),
                         [](const auto& p) { return wayName(p.param.first, p.param.second); });

} // namespace
