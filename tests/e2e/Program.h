#pragma once

// What every end-to-end test knows of the program under test, whatever display server it
// runs on.

#include "Rings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef KVARNEL_PATH
#error "KVARNEL_PATH must name the program under test"
#endif

namespace e2e {

// Deadlines for the program's answers. A sanitizer build of the program runs several times
// slower, for ASan's allocator serves every one of Qt's allocations too; its suite checks for
// memory errors under the same load, not for speed.
#ifdef KVARNEL_SANITIZED
inline constexpr int slowdown = 5;
#else
inline constexpr int slowdown = 1;
#endif

// The program under test: the one just built, unless KVARNEL_EXECUTABLE names another, such as
// the one unpacked from the package.
inline std::string programPath()
{
    const char* other = std::getenv("KVARNEL_EXECUTABLE");
    return other != nullptr && *other != '\0' ? other : KVARNEL_PATH;
}

inline const std::string title = "Программа Кварнел";

// A looping stroke of 150 moves over the client area, clear of the button, whose rings overlap.
inline std::vector<screen::Point> loopingStroke()
{
    std::vector<screen::Point> centres;
    for (int i = 0; i < 150; ++i) {
        const double t = i / 150.0 * 2.0 * M_PI;
        centres.push_back({static_cast<int>(201 + 150 * std::sin(2 * t)),
                           static_cast<int>(140 + 110 * std::sin(3 * t + 0.5))});
    }
    return centres;
}

// Every ring closed, and one pixel thick wherever it is alone, as the screen shows it.
inline void expectWholeRings(const screen::Snapshot& blank, const screen::Snapshot& painted,
                             const std::vector<screen::Point>& centres,
                             double radius = screen::ringRadius, double pen = 1.0)
{
    for (std::size_t i = 0; i < centres.size(); ++i) {
        EXPECT_EQ(screen::ringFault(blank, painted, centres, i, radius, pen), "") << "ring " << i;
    }
}

// Every ring of a stroke painted whole where it was reported, in the colour of the sequence from
// its first ring on, and nothing else changed.
inline void expectTheStroke(const screen::Snapshot& blank, const screen::Snapshot& painted,
                            const std::vector<screen::Point>& centres)
{
    for (std::size_t i = 0; i < centres.size(); ++i) {
        EXPECT_GE(screen::changedOnRing(blank, painted, centres[i]), 60) << "ring " << i;
    }
    expectWholeRings(blank, painted, centres);
    EXPECT_EQ(screen::changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    // Most rings of the stroke keep some pixels that no later ring covers.
    EXPECT_GE(checked, centres.size() / 2);
}

} // namespace e2e
