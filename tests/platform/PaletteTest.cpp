#include "Palette.h"
#include "ColourSequence.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using kvarnel::paletteColour;
using kvarnel::Rgb;

// The exact shades, against literals written down apart from the program's table. They hold the
// structure too: bit 0 blue, 1 green, 2 red, 3 intensity, but light grey at 7 and dark at 8.
TEST(Palette, EveryShadeIsExact)
{
    for (std::int16_t i = 0; i < 16; ++i) {
        const std::uint32_t rgb = golden::palette[static_cast<std::size_t>(i)];
        const Rgb expected{static_cast<std::uint8_t>(rgb >> 16),
                           static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
        EXPECT_EQ(paletteColour(i), expected) << "index " << i;
    }
}

TEST(Palette, RejectsIndexesOutsideTheTable)
{
    for (const std::int16_t bad : std::initializer_list<std::int16_t>{-1, 16, 255, -32768, 32767}) {
        EXPECT_THROW(static_cast<void>(paletteColour(bad)), std::out_of_range) << bad;
    }
}

} // namespace
