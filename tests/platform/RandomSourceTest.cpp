#include "RandomSource.h"
#include "CircleBrush.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(RandomSource, EveryInstanceStartsFromTheSameState)
{
    kvarnel::RandomSource first;
    kvarnel::RandomSource second;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(first.next(), second.next()) << "draw " << i;
    }
}

TEST(RandomSource, FirstDrawsAreFixedAcrossBuilds)
{
    // mt19937's 10000th output for the default seed is fixed by the C++ standard; a
    // different engine, seed or bit selection would change every run's colours.
    kvarnel::RandomSource source;
    float last = 0.0f;
    for (int i = 0; i < 10000; ++i) {
        last = source.next();
    }
    EXPECT_EQ(last, static_cast<float>(4123659995u >> 8) * 0x1p-24f);
}

TEST(RandomSource, AMillionDrawsStayInRangeAndSpreadOverAllColours)
{
    constexpr int draws = 1'000'000;
    kvarnel::RandomSource source;
    std::array<int, 16> counts{};
    for (int i = 0; i < draws; ++i) {
        const float r = source.next();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
        const std::int16_t index = kvarnel::colourIndex(r);
        ASSERT_GE(index, 0);
        ASSERT_LE(index, 15);
        ++counts[static_cast<std::size_t>(index)];
    }
    // The end bands are half as wide as the others.
    double chiSquare = 0.0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double p = (i == 0 || i == 15) ? 1.0 / 30.0 : 1.0 / 15.0;
        const double expected = p * draws;
        const double diff = counts[i] - expected;
        chiSquare += diff * diff / expected;
    }
    // 15 degrees of freedom: P(chi-square > 37.7) is 0.001.
    EXPECT_LT(chiSquare, 37.7);
}

} // namespace
