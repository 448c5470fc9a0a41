#include "Stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using xbench::ratioOfMediansInterval;

// A busy moment that slows both programs of a trial alike must not widen the interval: the
// trials are resampled in pairs.
TEST(RatioIntervalTest, loadSharedByBothProgramsOfATrialCancels)
{
    const std::vector<double> floorWindow{50, 140, 60, 300, 55, 90, 70, 200, 65, 52};
    std::vector<double> program;
    for (const double f : floorWindow) {
        program.push_back(1.2 * f);
    }
    const xbench::Interval i = ratioOfMediansInterval(program, floorWindow);
    EXPECT_NEAR(i.low, 1.2, 1e-9);
    EXPECT_NEAR(i.high, 1.2, 1e-9);
}

TEST(RatioIntervalTest, holdsTheRatioOfMediansWhenTrialsVary)
{
    const std::vector<double> floorWindow{100, 104, 98, 101, 97, 103, 99, 102, 100, 96};
    const std::vector<double> program{118, 125, 121, 117, 124, 119, 122, 120, 126, 116};
    // Medians 120.5 and 100.0.
    const xbench::Interval i = ratioOfMediansInterval(program, floorWindow);
    EXPECT_LE(i.low, 1.205);
    EXPECT_GE(i.high, 1.205);
    EXPECT_GT(i.low, 1.10);
    EXPECT_LT(i.high, 1.30);
}

} // namespace
