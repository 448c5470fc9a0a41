// The program's colour sequence against the golden one: the random source, the colour index and
// the palette together, ring by ring.
#include "ColourSequence.h"
#include "CircleBrush.h"
#include "Palette.h"
#include "RandomSource.h"

#include <gtest/gtest.h>

namespace {

std::uint32_t packed(kvarnel::Rgb c)
{
    return static_cast<std::uint32_t>(c.red << 16 | c.green << 8 | c.blue);
}

TEST(ColourSequence, TheProgramPaintsTheGoldenColours)
{
    kvarnel::RandomSource random;
    for (std::size_t n = 0; n < golden::firstRings.size(); ++n) {
        const std::int16_t index = kvarnel::colourIndex(random.next());
        EXPECT_EQ(index, golden::firstRings[n].index) << "ring " << n;
        EXPECT_EQ(packed(kvarnel::paletteColour(index)), golden::firstRings[n].rgb) << "ring " << n;
    }
}

// Each run's digest against the one worked out in Python from the Mersenne Twister's definition.
template <typename NextIndex> void expectTheLongRunDigests(NextIndex nextIndex)
{
    golden::Fnv1a digest;
    std::size_t rings = 0;
    for (const golden::RunDigest& run : golden::longRuns) {
        for (; rings < run.rings; ++rings) {
            digest.add(nextIndex(rings));
        }
        EXPECT_EQ(digest.value(), run.fnv1a) << "over the first " << run.rings << " rings";
    }
}

TEST(ColourSequence, TheProgramKeepsInStepFarIntoARun)
{
    kvarnel::RandomSource random;
    expectTheLongRunDigests([&](std::size_t) { return kvarnel::colourIndex(random.next()); });
}

// The reference that longer tests use must agree with the values worked out apart from it.
TEST(ColourSequence, TheReferenceAgreesWithTheLiterals)
{
    const golden::Sequence reference(golden::firstRings.size());
    for (std::size_t n = 0; n < golden::firstRings.size(); ++n) {
        EXPECT_EQ(reference[n].index, golden::firstRings[n].index) << "ring " << n;
        EXPECT_EQ(reference[n].rgb, golden::firstRings[n].rgb) << "ring " << n;
    }
}

TEST(ColourSequence, TheReferenceKeepsInStepFarIntoARun)
{
    const golden::Sequence reference(golden::longRuns.back().rings);
    expectTheLongRunDigests([&](std::size_t n) { return reference[n].index; });
}

TEST(ColourSequence, EveryPaletteShadeIsExact)
{
    for (std::int16_t index = 0; index < 16; ++index) {
        EXPECT_EQ(packed(kvarnel::paletteColour(index)),
                  golden::palette[static_cast<std::size_t>(index)])
            << "index " << index;
    }
}

} // namespace
