/*
 * Tests the brush's mouse handler and its mapping from a random number to a palette index, with no
 * window or Qt. The handler draws through a port, so each test passes it a recording port, sends
 * moves, and compares the recorded calls with what it expects. Each test builds fresh ports, as
 * scripted numbers and recorded calls pile up over a port's life. The index mapping is called
 * directly, with floats chosen at and around the points where rounding changes the result.
 */
#include "CircleBrush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace {

using kvarnel::Rgb;

struct Stroke {
    float x;
    float y;
    float radius;
    Rgb colour;
};

// Records every call and replays scripted random numbers, so a test sees exactly what the
// brush asked for and in what order.
class RecordingPort final : public kvarnel::BrushPort {
public:
    std::deque<float> randoms;
    int randomsTaken = 0;
    std::vector<std::int16_t> lookedUp;
    std::vector<Stroke> strokes;

    // Counts the call even when the script has run out, so a test that only counts need not supply
    // numbers. The fallback 0.25 gives index 4 (0.25 * 15 = 3.75).
    float nextRandom() override
    {
        ++randomsTaken;
        if (randoms.empty()) {
            return 0.25f;
        }
        const float r = randoms.front();
        randoms.pop_front();
        return r;
    }
    Rgb paletteColour(std::int16_t index) override
    {
        lookedUp.push_back(index);
        // Red carries the index, so a stroke's colour shows which lookup it came from.
        return {static_cast<std::uint8_t>(index), 0x11, 0x22};
    }
    void strokeCircle(float x, float y, float radius, Rgb colour) override
    {
        strokes.push_back({x, y, radius, colour});
    }
};

class ButtonMaskTest : public testing::TestWithParam<std::int16_t> {};

TEST_P(ButtonMaskTest, OnlyTheLeftButtonAlonePaintsAndTakesARandomNumber)
{
    const std::int16_t button = GetParam();
    RecordingPort port;
    Form_MouseMove(port, button, 0, 1500.0f, 1500.0f);
    const int expected = button == kvarnel::leftButton ? 1 : 0;
    EXPECT_EQ(port.strokes.size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(port.randomsTaken, expected);
    EXPECT_EQ(port.lookedUp.size(), static_cast<std::size_t>(expected));
}

// -1 has all bits set and 9 is 8 + 1, so a brush that tested one bit instead of comparing the
// whole mask would fail here.
INSTANTIATE_TEST_SUITE_P(AllChords, ButtonMaskTest,
                         testing::Values<std::int16_t>(0, 1, 2, 3, 4, 5, 6, 7, -1, 8, 9));

TEST(CircleBrush, ModifierKeysMakeNoDifference)
{
    for (const std::int16_t shift :
         std::initializer_list<std::int16_t>{0, 1, 2, 3, 4, 5, 6, 7, -1}) {
        SCOPED_TRACE(shift);
        RecordingPort port;
        // 0.5 * 15 = 7.5 ties to the even 8, and 0.96 * 15 = 14.4 gives 14. The move without a
        // button must not use up the second number.
        port.randoms = {0.5f, 0.96f};
        Form_MouseMove(port, kvarnel::leftButton, shift, 10.0f, 20.0f);
        Form_MouseMove(port, 0, shift, 30.0f, 40.0f);
        Form_MouseMove(port, kvarnel::leftButton, shift, 50.0f, 60.0f);
        ASSERT_EQ(port.strokes.size(), 2u);
        EXPECT_EQ(port.lookedUp, (std::vector<std::int16_t>{8, 14}));
        EXPECT_EQ(port.strokes[1].x, 50.0f);
    }
}

TEST(CircleBrush, MovesThatDoNotPaintLeaveLaterColoursUnchanged)
{
    RecordingPort wandering;
    RecordingPort direct;
    // These give 1 (0.6) and 15 (14.55). Had a move in between taken a number, the last stroke
    // would find the script empty and get 4 from the fallback.
    wandering.randoms = direct.randoms = {0.04f, 0.97f};
    Form_MouseMove(wandering, kvarnel::leftButton, 0, 0.0f, 0.0f);
    for (const std::int16_t button : std::initializer_list<std::int16_t>{0, 2, 3, 4, 5, 7}) {
        Form_MouseMove(wandering, button, 0, 100.0f, 100.0f);
    }
    Form_MouseMove(wandering, kvarnel::leftButton, 0, 0.0f, 0.0f);
    Form_MouseMove(direct, kvarnel::leftButton, 0, 0.0f, 0.0f);
    Form_MouseMove(direct, kvarnel::leftButton, 0, 0.0f, 0.0f);
    EXPECT_EQ(wandering.lookedUp, direct.lookedUp);
    EXPECT_EQ(wandering.lookedUp, (std::vector<std::int16_t>{1, 15}));
}

TEST(CircleBrush, StrokesTheReportedCentreAndTheColourLookedUp)
{
    // The centres are compared exactly, so the brush must pass them on untouched: scaling the
    // largest float up, for one, would overflow to infinity.
    constexpr float big = std::numeric_limits<float>::max();
    const std::vector<std::pair<float, float>> centres{
        {0.0f, 0.0f},      {2520.5f, 4440.25f}, {-3000.0f, -45.5f},
        {1.0e9f, -1.0e9f}, {big, -big},         {std::numeric_limits<float>::denorm_min(), 0.0f},
    };
    RecordingPort port;
    for (const auto& [x, y] : centres) {
        port.randoms.push_back(0.5f);
        Form_MouseMove(port, kvarnel::leftButton, 0, x, y);
    }
    // Stops the test on a mismatch, before the loop indexes strokes that are not there.
    ASSERT_EQ(port.strokes.size(), centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(port.strokes[i].x, centres[i].first);
        EXPECT_EQ(port.strokes[i].y, centres[i].second);
        EXPECT_EQ(port.strokes[i].radius, 200.0f);
        EXPECT_EQ(port.strokes[i].colour, (Rgb{8, 0x11, 0x22}));
    }
}

struct IndexCase {
    float r;
    std::int16_t index;
};

class ColourIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(ColourIndexTest, RoundsTheDoubleProductToNearestEven)
{
    EXPECT_EQ(kvarnel::colourIndex(GetParam().r), GetParam().index) << "r = " << GetParam().r;
}

// The nearest floats on either side of a band edge. For several of them r * 15 rounded to
// float lands exactly on the edge and then in the wrong band; in double it cannot.
float floatBelow(double x)
{
    auto f = static_cast<float>(x);
    while (static_cast<double>(f) >= x) {
        f = std::nextafter(f, 0.0f);
    }
    return f;
}

// Needs x below 1, the value it steps towards, for the same reason.
float floatAbove(double x)
{
    auto f = static_cast<float>(x);
    while (static_cast<double>(f) <= x) {
        f = std::nextafter(f, 1.0f);
    }
    return f;
}

// Bands meet where r * 15 ends in .5. A product landing on such an edge goes to the even
// neighbour: 0.5 to 0, 2.5 to 2, 13.5 and 14.5 both to 14.
INSTANTIATE_TEST_SUITE_P(
    Bands, ColourIndexTest,
    testing::Values(IndexCase{0.0f, 0}, IndexCase{0.03f, 0}, IndexCase{0.04f, 1},
                    IndexCase{0.5f, 8}, IndexCase{0.96f, 14}, IndexCase{0.97f, 15},
                    IndexCase{std::nextafter(1.0f, 0.0f), 15}, IndexCase{floatBelow(0.5 / 15.0), 0},
                    // These four give 0, 2, 14 and 14 when the product is rounded to float.
                    IndexCase{floatAbove(0.5 / 15.0), 1}, IndexCase{floatAbove(2.5 / 15.0), 3},
                    IndexCase{floatBelow(13.5 / 15.0), 13}, IndexCase{floatAbove(14.5 / 15.0), 15},
                    IndexCase{floatBelow(14.5 / 15.0), 14}));

} // namespace
