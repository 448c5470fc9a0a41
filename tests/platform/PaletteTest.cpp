#include "Palette.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <tuple>

namespace {

using kvarnel::paletteColour;
using kvarnel::Rgb;

bool isGrey(std::int16_t i)
{
    return i == 0 || i == 7 || i == 8 || i == 15;
}

TEST(Palette, IndexBitsLightBlueGreenAndRed)
{
    for (std::int16_t i = 0; i < 16; ++i) {
        if (isGrey(i)) {
            continue;
        }
        SCOPED_TRACE(i);
        const Rgb c = paletteColour(i);
        EXPECT_EQ(c.blue != 0, (i & 1) != 0);
        EXPECT_EQ(c.green != 0, (i & 2) != 0);
        EXPECT_EQ(c.red != 0, (i & 4) != 0);
    }
}

TEST(Palette, IntensityBitBrightensEveryColour)
{
    const auto brightness = [](Rgb c) { return c.red + c.green + c.blue; };
    for (std::int16_t i = 1; i < 7; ++i) {
        EXPECT_GT(brightness(paletteColour(static_cast<std::int16_t>(i + 8))),
                  brightness(paletteColour(i)))
            << i;
    }
    EXPECT_EQ(paletteColour(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(paletteColour(15), (Rgb{0xFF, 0xFF, 0xFF}));
    // Light grey (7) sits above dark grey (8): the one place the intensity bit runs backwards.
    const Rgb light = paletteColour(7);
    const Rgb dark = paletteColour(8);
    EXPECT_TRUE(light.red == light.green && light.green == light.blue);
    EXPECT_TRUE(dark.red == dark.green && dark.green == dark.blue);
    EXPECT_GT(light.red, dark.red);
}

TEST(Palette, AllSixteenColoursDiffer)
{
    std::set<std::tuple<int, int, int>> distinct;
    for (std::int16_t i = 0; i < 16; ++i) {
        const Rgb c = paletteColour(i);
        distinct.insert({c.red, c.green, c.blue});
    }
    EXPECT_EQ(distinct.size(), 16u);
}

TEST(Palette, RejectsIndexesOutsideTheTable)
{
    for (const std::int16_t bad : std::initializer_list<std::int16_t>{-1, 16, 255, -32768, 32767}) {
        EXPECT_THROW(static_cast<void>(paletteColour(bad)), std::out_of_range) << bad;
    }
}

} // namespace
