#include "DirtyTiles.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using kvarnel::DirtyTiles;
constexpr int tile = DirtyTiles::tileSize;

// The same tiles, built the slow and obvious way: every tile a rectangle touches, and in each
// row of tiles the gaps of up to DirtyTiles::mergeGap tiles between them filled in.
QRegion expectedTiles(const std::vector<QRect>& rects, QSize bounds)
{
    std::set<std::pair<int, int>> marked; // row, column
    for (const QRect& rect : rects) {
        const QRect r = rect.intersected(QRect(QPoint(0, 0), bounds));
        if (r.isEmpty()) {
            continue;
        }
        for (int row = r.top() / tile; row <= r.bottom() / tile; ++row) {
            for (int column = r.left() / tile; column <= r.right() / tile; ++column) {
                marked.insert({row, column});
            }
        }
    }
    QRegion region;
    for (auto at = marked.begin(); at != marked.end();) {
        const int row = at->first;
        int left = at->second;
        int right = left;
        for (++at; at != marked.end() && at->first == row; ++at) {
            if (at->second - right - 1 > DirtyTiles::mergeGap) {
                region += QRect(left * tile, row * tile, (right - left + 1) * tile, tile);
                left = at->second;
            }
            right = at->second;
        }
        region += QRect(left * tile, row * tile, (right - left + 1) * tile, tile);
    }
    return region.intersected(QRect(QPoint(0, 0), bounds));
}

// The same area, however QRegion happens to split it into rectangles.
testing::AssertionResult sameArea(const QRegion& taken, const QRegion& expected)
{
    const QRegion apart = taken.xored(expected);
    if (apart.isEmpty()) {
        return testing::AssertionSuccess();
    }
    const QRect first = *apart.begin();
    return testing::AssertionFailure()
           << "they differ in " << apart.rectCount() << " rectangles, the first " << first.x()
           << "," << first.y() << " " << first.width() << "x" << first.height();
}

// Whether the rectangles are in the form QRegion::setRects demands, which it does not check: in
// bands of equal top and height, sorted down the widget and across each band, no two of a band
// touching, and no two bands overlapping.
testing::AssertionResult banded(const QRegion& region)
{
    const QRect* previous = nullptr;
    for (const QRect& rect : region) {
        if (previous != nullptr) {
            const bool sameBand = rect.top() == previous->top();
            if (sameBand && (rect.height() != previous->height() || rect.left() <= previous->right() + 1)) {
                return testing::AssertionFailure() << "a band's rectangles touch or differ at " << rect.x() << "," << rect.y();
            }
            if (!sameBand && rect.top() <= previous->bottom()) {
                return testing::AssertionFailure() << "bands overlap at " << rect.x() << "," << rect.y();
            }
        }
        previous = &rect;
    }
    return testing::AssertionSuccess();
}

struct TilesCase {
    const char* name;
    std::vector<QRect> rects;
    QSize bounds{402, 346};
};

class DirtyTilesTest : public testing::TestWithParam<TilesCase> {};

TEST_P(DirtyTilesTest, TakesTheTilesTouchedWithTheirSmallGapsClippedToTheWidget)
{
    const QSize bounds = GetParam().bounds;
    DirtyTiles tiles;
    for (const QRect& rect : GetParam().rects) {
        tiles.mark(rect, bounds);
    }
    const QRegion taken = tiles.take(bounds);
    EXPECT_TRUE(sameArea(taken, expectedTiles(GetParam().rects, bounds)));
    EXPECT_TRUE(banded(taken));
    EXPECT_TRUE(tiles.isEmpty());
    EXPECT_TRUE(tiles.take(bounds).isEmpty()) << "taking clears";
}

constexpr int gap = DirtyTiles::mergeGap;

INSTANTIATE_TEST_SUITE_P(
    Cases, DirtyTilesTest,
    testing::Values(
        TilesCase{"one_ring", {QRect(105, 75, 31, 31)}},
        TilesCase{"one_pixel", {QRect(16, 16, 1, 1)}},
        TilesCase{"overlapping", {QRect(10, 10, 40, 40), QRect(30, 30, 40, 40)}},
        TilesCase{"same_row_apart", {QRect(0, 0, 10, 10), QRect(300, 5, 10, 10)}},
        // Tiles just near enough to be taken as one, and just too far.
        TilesCase{"gap_merged", {QRect(0, 0, 16, 16), QRect((1 + gap) * tile, 0, 16, 16)}},
        TilesCase{"gap_kept", {QRect(0, 0, 16, 16), QRect((2 + gap) * tile, 0, 16, 16)}},
        // A band of equal rows, then a row that differs.
        TilesCase{"bands", {QRect(0, 0, 100, 64), QRect(200, 40, 20, 40)}},
        TilesCase{"edges", {QRect(390, 0, 30, 30), QRect(0, 330, 500, 40)}},
        TilesCase{"outside", {QRect(-100, -100, 50, 50), QRect(500, 500, 9, 9)}},
        TilesCase{"everything", {QRect(0, 0, 402, 346)}},
        // A maximised window at 4K: marks far apart, and runs across a word of 64 tiles.
        TilesCase{"wide_far_apart",
                  {QRect(10, 10, 28, 28), QRect(3800, 2100, 28, 28), QRect(1900, 10, 28, 28)},
                  {3840, 2160}},
        TilesCase{"wide_across_words",
                  {QRect(63 * tile + 4, 100, 30, 30), QRect(127 * tile, 200, 16, 16),
                   QRect(64 * tile, 300, 1, 1), QRect(0, 400, 3840, 16)},
                  {3840, 2160}}),
    [](const auto& param) { return std::string(param.param.name); });

// A platform may repaint only the area a widget with static contents gains, so a mark made before
// the widget grew must still come out, in its own tiles and no others.
TEST(DirtyTiles, GrowingKeepsWhatWasMarkedWhereItWas)
{
    DirtyTiles tiles;
    const std::vector<QRect> rects{QRect(5, 5, 10, 10), QRect(60, 70, 30, 20),
                                   QRect(700, 500, 10, 10), QRect(3000, 40, 10, 10)};
    tiles.mark(rects[0], QSize(100, 100));
    tiles.mark(rects[1], QSize(100, 100));
    tiles.mark(rects[2], QSize(800, 600));
    tiles.mark(rects[3], QSize(3840, 600));
    EXPECT_TRUE(sameArea(tiles.take(QSize(3840, 600)), expectedTiles(rects, QSize(3840, 600))));
}

// What lies past a widget made smaller is dropped, and taking again finds nothing of it.
TEST(DirtyTiles, ShrinkingDropsWhatLiesPastTheWidget)
{
    DirtyTiles tiles;
    tiles.mark(QRect(10, 10, 10, 10), QSize(800, 600));
    tiles.mark(QRect(500, 400, 10, 10), QSize(800, 600));
    tiles.mark(QRect(300, 10, 10, 10), QSize(800, 600));
    EXPECT_TRUE(
        sameArea(tiles.take(QSize(200, 100)), expectedTiles({QRect(10, 10, 10, 10)}, QSize(200, 100))));
    EXPECT_TRUE(tiles.take(QSize(800, 600)).isEmpty());
}

} // namespace
