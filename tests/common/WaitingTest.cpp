// The waits that every end-to-end check goes through, held to a condition that never holds: a
// wait that gave up waiting would pass every test that relies on it.
#include "Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using screen::Snapshot;

// Two snapshots made here are equal exactly when their colours are, and differ in all 4 pixels
// otherwise.
Snapshot plain(std::uint32_t colour)
{
    return Snapshot{2, 2, std::vector<std::uint32_t>(4, colour)};
}

TEST(Poll, GivesUpFalseAtTheDeadlineWhenNothingHolds)
{
    int asked = 0;
    const auto start = Clock::now();
    // The count only rises from 1, so the condition stays false while still recording how often it
    // was asked.
    EXPECT_FALSE(screen::poll([&] { return ++asked < 0; }, 200ms, 10ms));
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_GE(asked, 2);
}

TEST(Poll, ReturnsTheFirstAnswerThatHolds)
{
    int asked = 0;
    // An optional holds by having a value, so the two empty answers are passed over and the third,
    // 7, ends the wait.
    const auto answer = screen::poll(
        [&]() -> std::optional<int> { return ++asked == 3 ? std::optional(7) : std::nullopt; }, 5s,
        1ms);
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(asked, 3);
}

TEST(WaitForPicture, SaysWhatDiffersWhenThePictureNeverComes)
{
    const auto start = Clock::now();
    const std::string differs =
        screen::waitForPicture([] { return plain(0x000000); }, plain(0xffffff), 200ms);
    EXPECT_EQ(differs, "4 pixels differ after 200 ms");
    EXPECT_GE(Clock::now() - start, 200ms);
    // Sizes are compared before pixels, so 3 pixels are never matched index by index against 4.
    EXPECT_EQ(screen::waitForPicture(
                  [] {
                      return Snapshot{3, 1, {0, 0, 0}};
                  },
                  plain(0), 50ms),
              "the window shows 3x1, not 2x2");
}

TEST(WaitForPicture, IsEmptyOnceThePictureComes)
{
    int taken = 0;
    // Looks one and two are black; the third matches and returns at once, well before the 5 s run
    // out.
    EXPECT_EQ(screen::waitForPicture([&] { return plain(++taken < 3 ? 0 : 0xffffff); },
                                     plain(0xffffff), 5s),
              "");
    EXPECT_EQ(taken, 3);
}

TEST(Settled, WaitsUntilTwoLooksAgree)
{
    int taken = 0;
    // The looks run 1, 2, 3, 9, 9: the fifth is the first to equal the one before it.
    const Snapshot shot = screen::settled(
        [&] { return plain(static_cast<std::uint32_t>(++taken < 4 ? taken : 9)); }, 5s);
    EXPECT_EQ(shot, plain(9));
    EXPECT_EQ(taken, 5);
}

TEST(Settled, TakesTheWholeTimeWhenThePictureKeepsChanging)
{
    std::uint32_t taken = 0;
    const auto start = Clock::now();
    const Snapshot shot = screen::settled([&] { return plain(++taken); }, 300ms);
    EXPECT_GE(Clock::now() - start, 300ms);
    // At the deadline the latest look comes back, so its colour equals the final count.
    EXPECT_EQ(shot, plain(taken));
}

} // namespace
