// The real program at a scale factor of 2: twice the device pixels for the same twips, and
// rings drawn sharp in device pixels rather than scaled up.
#include "OnDesktop.h"

namespace {

using namespace e2e;
using screen::ringRadius;

// On a bare X server and under GNOME's window manager, whose frame must not change the scale.
constexpr Kind kinds[] = {Kind::X11, Kind::MutterX11};

class ScaledOnX11 : public OnDesktop {
protected:
    explicit ScaledOnX11(std::string scale) : scale_(std::move(scale)) {}
    session::Environment extraEnvironment() const override { return {{"QT_SCALE_FACTOR", scale_}}; }

private:
    std::string scale_;
};

class AtScaleTwo : public ScaledOnX11, public testing::WithParamInterface<Kind> {
protected:
    AtScaleTwo() : ScaledOnX11("2") {}
    Kind kind() const override { return GetParam(); }
};

TEST_P(AtScaleTwo, DoublesTheClientAreaAndTheButton)
{
    EXPECT_EQ(window.client.width, 804);
    EXPECT_EQ(window.client.height, 692);
    const screen::Rect button = screen::paintedBox(blank, 500, blank.height);
    // The style may keep a pixel of the button's rectangle for its shadow or frame.
    EXPECT_NEAR(button.x, 336, 2);
    EXPECT_NEAR(button.y, 592, 2);
    EXPECT_NEAR(button.width, 130, 3);
    EXPECT_NEAR(button.height, 66, 3);
}

TEST_P(AtScaleTwo, RingsAreTwiceAsLargeAndSharp)
{
    // Device pixel 400, 300 is logical 200, 150, that is 3000, 2250 twips.
    const Point centre{400, 300};
    moveTo({100, 100});
    desktop->button(Button::Left, true);
    desktop->sync();
    moveTo(centre);
    desktop->button(Button::Left, false);
    const Snapshot painted = settled(5s);

    const double radius = 2.0 * ringRadius;
    int onRing = 0;
    int stray = 0;
    bool doubled = true;
    for (int y = centre.y - 32; y < centre.y + 32; ++y) {
        for (int x0 = centre.x - 32; x0 < centre.x + 32; ++x0) {
            if (painted.at(x0, y) == blank.at(x0, y)) {
                continue;
            }
            const double distance = std::hypot(x0 + 0.5 - centre.x, y + 0.5 - centre.y);
            (std::abs(distance - radius) <= 2.0 ? onRing : stray) += 1;
        }
    }
    // A 1x picture scaled up paints every aligned 2x2 block in one colour; a sharp ring's
    // outline steps by single device pixels.
    for (int y = centre.y - 32; y < centre.y + 32 && doubled; y += 2) {
        for (int x0 = centre.x - 32; x0 < centre.x + 32 && doubled; x0 += 2) {
            const std::uint32_t corner = painted.at(x0, y);
            doubled = painted.at(x0 + 1, y) == corner && painted.at(x0, y + 1) == corner
                      && painted.at(x0 + 1, y + 1) == corner;
        }
    }
    EXPECT_GE(onRing, 250) << "a ring of radius 26.7 with a 2-pixel pen has about 330 pixels";
    EXPECT_EQ(stray, 0);
    EXPECT_FALSE(doubled) << "the ring is a 1x picture scaled up";
    EXPECT_EQ(screen::ringFault(blank, painted, {centre}, 0, radius, 2.0), "");
}

// At a scale whose device pixels do not line up with logical ones as well as at 2: a few rings,
// apart, each whole at the pen of that scale.
class AtScale : public ScaledOnX11,
                public testing::WithParamInterface<std::tuple<Kind, const char*>> {
protected:
    AtScale() : ScaledOnX11(std::get<1>(GetParam())) {}
    Kind kind() const override { return std::get<0>(GetParam()); }
};

TEST_P(AtScale, RingsAreWhole)
{
    const double scale = std::stod(std::get<1>(GetParam()));
    std::vector<Point> centres;
    for (const auto& [x0, y0] : {std::pair{60, 60}, {181, 97}, {303, 64}, {95, 203}, {250, 190}}) {
        centres.push_back({static_cast<int>(x0 * scale), static_cast<int>(y0 * scale)});
    }
    stroke(centres);
    const Snapshot painted = settled(5s);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        EXPECT_GE(changedOnRing(blank, painted, centres[i], scale * ringRadius), 60)
            << "ring " << i;
    }
    expectWholeRings(blank, painted, centres, scale * ringRadius, scale);
}

INSTANTIATE_TEST_SUITE_P(On, AtScaleTwo, testing::ValuesIn(kinds),
                         [](const auto& p) { return std::string(session::nameOf(p.param)); });

INSTANTIATE_TEST_SUITE_P(Scales, AtScale,
                         testing::Combine(testing::ValuesIn(kinds), testing::Values("1.5", "2")),
                         [](const auto& p) {
                             return "x"
                                    + std::to_string(
                                        static_cast<int>(std::stod(std::get<1>(p.param)) * 10))
                                    + "_" + session::nameOf(std::get<0>(p.param));
                         });

} // namespace
