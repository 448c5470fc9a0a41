/*
 * Checks which tiles DirtyTiles hands back for marked rectangles, against a plain QRegion
 * reference that rounds each rectangle out to whole tiles. The cases cover overlaps, the widget's
 * edges, rectangles wholly outside and a widget that grows between marks.
 */
#include "DirtyTiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kvarnel::DirtyTiles;
constexpr int tile = DirtyTiles::tileSize;

// The same tiles, built the slow and obvious way.
QRegion expectedTiles(const std::vector<QRect>& rects, QSize bounds)
{
    QRegion region;
    for (const QRect& rect : rects) {
        // Clipped first, so a rectangle outside adds nothing and the coordinates are never
        // negative, for which integer division would round towards zero and pick the wrong tile.
        const QRect r = rect.intersected(QRect(QPoint(0, 0), bounds));
        if (r.isEmpty()) {
            continue;
        }
        const QPoint topLeft(r.left() / tile * tile, r.top() / tile * tile);
        // One past the last tile touched, while QRect's second corner is inclusive, hence the
        // point taken off below. With tiles of 10, say, pixels 105 to 135 would become 100 to 139.
        const QPoint end((r.right() / tile + 1) * tile, (r.bottom() / tile + 1) * tile);
        region += QRect(topLeft, end - QPoint(1, 1));
    }
    // Rounding out can pass the widget's right and bottom edges, so the result is clipped again.
    return region.intersected(QRect(QPoint(0, 0), bounds));
}

struct TilesCase {
    const char* name;
    std::vector<QRect> rects;
};

class DirtyTilesTest : public testing::TestWithParam<TilesCase> {};

TEST_P(DirtyTilesTest, TakesExactlyTheTilesTouchedClippedToTheWidget)
{
    const QSize bounds(402, 346);
    DirtyTiles tiles;
    for (const QRect& rect : GetParam().rects) {
        tiles.mark(rect, bounds);
    }
    const QRegion taken = tiles.take(bounds);
    EXPECT_EQ(taken, expectedTiles(GetParam().rects, bounds));
    EXPECT_TRUE(tiles.isEmpty());
    EXPECT_TRUE(tiles.take(bounds).isEmpty()) << "taking clears";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirtyTilesTest,
    testing::Values(TilesCase{"one_ring", {QRect(105, 75, 31, 31)}},
                    TilesCase{"one_pixel", {QRect(16, 16, 1, 1)}},
                    TilesCase{"overlapping", {QRect(10, 10, 40, 40), QRect(30, 30, 40, 40)}},
                    TilesCase{"same_row_apart", {QRect(0, 0, 10, 10), QRect(300, 5, 10, 10)}},
                    TilesCase{"edges", {QRect(390, 0, 30, 30), QRect(0, 330, 500, 40)}},
                    TilesCase{"outside", {QRect(-100, -100, 50, 50), QRect(500, 500, 9, 9)}},
                    TilesCase{"everything", {QRect(0, 0, 402, 346)}}),
    [](const auto& param) { return std::string(param.param.name); });

// A platform may repaint only the area a widget with static contents gains, so a mark made before
// the widget grew must still come out, in its own tiles and no others.
TEST(DirtyTiles, GrowingKeepsWhatWasMarkedWhereItWas)
{
    DirtyTiles tiles;
    const std::vector<QRect> rects{QRect(5, 5, 10, 10), QRect(60, 70, 30, 20),
                                   QRect(700, 500, 10, 10)};
    tiles.mark(rects[0], QSize(100, 100));
    tiles.mark(rects[1], QSize(100, 100));
    // Outside the first size, so it counts only because this mark brings the larger one. All three
    // are then taken at the final size, and a tile the old edge cut is expected in full.
    tiles.mark(rects[2], QSize(800, 600));
    EXPECT_EQ(tiles.take(QSize(800, 600)), expectedTiles(rects, QSize(800, 600)));
}

} // namespace
