// What any correct ring is, held against the raster over the pixel ratios a screen may have, the
// places the centre may fall within a pixel, and a few radii: closed, thin, near the circle and
// symmetric. The references follow those definitions pixel by pixel; none of them rasterises.
#include "RingRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t background = 0xFFFFFFFFu;
constexpr std::uint32_t ink = 0xFFFF0000u;

// The program's ring: 200 twips at 15 twips to the logical pixel, with a pen one logical pixel
// wide.
constexpr double programRadius = 200.0 / 15.0;

struct Picture {
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    Picture(int w, int h)
        : width(w), height(h),
          pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), background)
    {
    }

    bool inked(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height
               && pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
                         + static_cast<std::size_t>(x)]
                      == ink;
    }

    bool operator==(const Picture&) const = default;
};

struct Stroked {
    Picture picture;
    kvarnel::PixelBox written;
};

Stroked stroke(int width, int height, double cx, double cy, double radius, double pen)
{
    Picture picture(width, height);
    const kvarnel::PixelBox written = kvarnel::strokeRing(
        {picture.pixels.data(), width, width, height}, cx, cy, radius, pen, ink);
    return {std::move(picture), written};
}

// Pixel (x, y) covers [x, x + 1) x [y, y + 1); this is how far its centre lies from the circle.
double offCircle(int x, int y, double cx, double cy, double radius)
{
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
}

// Empty when the background inside the ring cannot reach the background outside it through
// steps from a pixel to a side neighbour; else where it got out.
std::string escape(const Picture& picture, double cx, double cy, double radius, double pen)
{
    const int startX = static_cast<int>(std::floor(cx));
    const int startY = static_cast<int>(std::floor(cy));
    if (picture.inked(startX, startY)) {
        return "the centre is inked";
    }
    std::vector<bool> seen(picture.pixels.size(), false);
    std::deque<std::pair<int, int>> queue{{startX, startY}};
    seen[static_cast<std::size_t>(startY * picture.width + startX)] = true;
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        // Past the pen's outer edge and a pixel more is outside whatever the raster did.
        if (offCircle(x, y, cx, cy, radius) > pen / 2.0 + 1.0) {
            return "escaped at " + std::to_string(x) + "," + std::to_string(y);
        }
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = x + dx;
            const int ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= picture.width || ny >= picture.height) {
                return "reached the picture's edge";
            }
            const auto at = static_cast<std::size_t>(ny * picture.width + nx);
            if (!seen[at] && !picture.inked(nx, ny)) {
                seen[at] = true;
                queue.emplace_back(nx, ny);
            }
        }
    }
    return {};
}

std::string firstBlock(const Picture& picture)
{
    for (int y = 0; y + 1 < picture.height; ++y) {
        for (int x = 0; x + 1 < picture.width; ++x) {
            if (picture.inked(x, y) && picture.inked(x + 1, y) && picture.inked(x, y + 1)
                && picture.inked(x + 1, y + 1)) {
                return "a 2x2 block at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return {};
}

struct Phase {
    double ratio;
    double radius; // logical pixels
    double x;      // where the centre falls within a device pixel
    double y;
};

std::string describe(const Phase& phase)
{
    std::ostringstream out;
    out << "ratio " << phase.ratio << ", radius " << phase.radius << ", centre phase " << phase.x
        << "," << phase.y;
    return out.str();
}

class RingShape : public testing::TestWithParam<double> {
protected:
    // Every ratio at 8 x 8 places within a pixel, for the program's radius, a small one and a
    // large one, each wholly on the picture.
    static std::vector<Phase> phases(double ratio)
    {
        std::vector<Phase> all;
        for (const double radius : {programRadius, 4.0, 40.5}) {
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) {
                    all.push_back({ratio, radius, i / 8.0, j / 8.0 + i / 64.0});
                }
            }
        }
        return all;
    }

    struct Ring {
        Stroked stroked;
        double cx;
        double cy;
        double radius; // device pixels
        double pen;
    };

    static Ring ringAt(const Phase& phase)
    {
        const double radius = phase.radius * phase.ratio;
        const double pen = phase.ratio;
        const int side = static_cast<int>(std::ceil(2 * radius + 2 * pen + 12));
        const double cx = side / 2 + phase.x;
        const double cy = side / 2 + phase.y;
        return {stroke(side, side, cx, cy, radius, pen), cx, cy, radius, pen};
    }
};

TEST_P(RingShape, IsClosed)
{
    for (const Phase& phase : phases(GetParam())) {
        const Ring ring = ringAt(phase);
        const std::string out =
            escape(ring.stroked.picture, ring.cx, ring.cy, ring.radius, ring.pen);
        ASSERT_EQ(out, "") << describe(phase);
    }
}

// One device pixel thick where the pen is one device pixel; wider, exactly the pixels whose
// centres lie within half the pen of the circle.
TEST_P(RingShape, IsAsThickAsThePen)
{
    for (const Phase& phase : phases(GetParam())) {
        const Ring ring = ringAt(phase);
        const Picture& picture = ring.stroked.picture;
        if (ring.pen <= 1.0) {
            ASSERT_EQ(firstBlock(picture), "") << describe(phase);
            continue;
        }
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const double margin =
                    std::abs(offCircle(x, y, ring.cx, ring.cy, ring.radius)) - ring.pen / 2.0;
                // A centre this close to the pen's edge goes either way with rounding.
                if (std::abs(margin) > 1e-9) {
                    ASSERT_EQ(picture.inked(x, y), margin < 0.0)
                        << "pixel " << x << "," << y << ", " << describe(phase);
                }
            }
        }
    }
}

// Every inked pixel's centre within half a pixel (or half the pen) of the circle, and every point
// of the circle within a pixel of an inked pixel's centre: a gap of one pixel leaves about one
// and a half.
TEST_P(RingShape, LiesOnTheCircle)
{
    for (const Phase& phase : phases(GetParam())) {
        const Ring ring = ringAt(phase);
        const Picture& picture = ring.stroked.picture;
        const double within = std::max(1.0, ring.pen) / 2.0 + 1e-9;
        std::vector<std::pair<int, int>> inked;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                if (picture.inked(x, y)) {
                    inked.emplace_back(x, y);
                    ASSERT_LE(std::abs(offCircle(x, y, ring.cx, ring.cy, ring.radius)), within)
                        << "pixel " << x << "," << y << ", " << describe(phase);
                }
            }
        }
        for (int step = 0; step < 720; ++step) {
            const double angle = step * std::numbers::pi / 360.0;
            const double px = ring.cx + ring.radius * std::cos(angle);
            const double py = ring.cy + ring.radius * std::sin(angle);
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& [x, y] : inked) {
                nearest = std::min(nearest, std::hypot(x + 0.5 - px, y + 0.5 - py));
            }
            ASSERT_LE(nearest, 1.0)
                << "circle at " << step / 2.0 << " degrees, " << describe(phase);
        }
        // What the raster says it wrote is exactly the box of the inked pixels.
        kvarnel::PixelBox box{inked.front().first, inked.front().second, inked.front().first,
                              inked.front().second};
        for (const auto& [x, y] : inked) {
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                   std::max(box.bottom, y)};
        }
        const kvarnel::PixelBox& written = ring.stroked.written;
        ASSERT_EQ(std::tie(written.left, written.top, written.right, written.bottom),
                  std::tie(box.left, box.top, box.right, box.bottom))
            << describe(phase);
    }
}

// With the centre on a pixel corner, the ring maps onto itself under each of the square's eight
// symmetries: a pixel centre exactly on an edge of the pen goes the same way on every side.
TEST_P(RingShape, IsSymmetricAboutAPixelCorner)
{
    for (const double radius : {programRadius, 4.0, 40.5}) {
        const Ring ring = ringAt({GetParam(), radius, 0.0, 0.0});
        const Picture& picture = ring.stroked.picture;
        const auto cx = static_cast<int>(ring.cx);
        const auto cy = static_cast<int>(ring.cy);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const int u = x - cx;
                const int v = y - cy;
                // Pixel offsets from the corner run ..., -2, -1, 0, 1, ...; a mirror takes k to -1
                // - k.
                for (const auto& [mu, mv] : {std::pair{u, v}, {v, u}}) {
                    for (const bool flipX : {false, true}) {
                        for (const bool flipY : {false, true}) {
                            const int ix = cx + (flipX ? -1 - mu : mu);
                            const int iy = cy + (flipY ? -1 - mv : mv);
                            ASSERT_EQ(picture.inked(x, y), picture.inked(ix, iy))
                                << x << "," << y << " against " << ix << "," << iy << ", ratio "
                                << GetParam() << ", radius " << radius;
                        }
                    }
                }
            }
        }
    }
}

// The pixel ratios of screens at 100, 125, 150, 200 and 300 %.
INSTANTIATE_TEST_SUITE_P(Ratios, RingShape, testing::Values(1.0, 1.25, 1.5, 2.0, 3.0),
                         [](const testing::TestParamInfo<double>& ratio) {
                             return "x" + std::to_string(static_cast<int>(ratio.param * 100));
                         });

// A ring cut by an edge is the uncut ring's pixels that lie on the picture, its centre on the
// picture or off it.
TEST(RingRaster, AnEdgeCutsTheRingAndNothingElse)
{
    const double radius = programRadius;
    const std::pair<int, int> shifts[] = {{-65, 0}, {65, 0}, {0, -55}, {0, 55},  {-66, -56},
                                          {-75, 0}, {78, 0}, {0, -70}, {-76, 68}};
    // The thin pen and the wide ones of fractional and whole ratios take different paths.
    for (const double pen : {1.0, 1.5, 2.0}) {
        const Stroked whole = stroke(140, 120, 70.3, 60.6, radius, pen);
        for (const auto& [dx, dy] : shifts) {
            const int width = 140;
            const int height = 120;
            const Stroked cut = stroke(width, height, 70.3 + dx, 60.6 + dy, radius, pen);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(cut.picture.inked(x, y), whole.picture.inked(x - dx, y - dy))
                        << x << "," << y << " shifted by " << dx << "," << dy << ", pen " << pen;
                }
            }
        }
    }
}

// Each ring comes out as it does alone, whatever was stroked just before it: a raster that keeps
// anything between calls, such as the shapes of the latest rings, has to tell them apart by all
// that a ring depends on. Each pair differs in one such thing.
TEST(RingRaster, ARingIsTheSameWhateverWasStrokedBefore)
{
    struct Ring {
        int width;
        double cx;
        double cy;
        double radius;
        double pen;
    };
    const auto strokeOf = [](const Ring& ring) {
        return stroke(ring.width, 120, ring.cx, ring.cy, ring.radius, ring.pen).picture;
    };
    // Rings of many other sizes, more than any raster would keep.
    const auto others = [] {
        for (int i = 0; i < 32; ++i) {
            stroke(40, 40, 20.0, 20.0, 2.0 + i / 4.0, 1.0);
        }
    };
    const Ring ring{140, 70.0, 60.0, programRadius, 1.0};
    // Tall enough that a raster might make it a slice of rows at a time, and moved down.
    const Ring tall{140, 70.0, 60.0, 90.0, 1.0};
    const std::pair<Ring, Ring> pairs[] = {
        {ring, {140, 70.0, 60.0, programRadius + 0.25, 1.0}},
        {ring, {140, 70.0, 60.0, programRadius, 1.5}},
        {{140, 70.0, 60.0, programRadius, 1.5}, {140, 70.0, 60.0, programRadius, 2.0}},
        {ring, {140, 70.25, 60.0, programRadius, 1.0}},
        {ring, {140, 70.0, 60.25, programRadius, 1.0}},
        {ring, {150, 70.0, 60.0, programRadius, 1.0}},
        {ring, {140, 30.0, 25.0, programRadius, 1.0}},
        {tall, {140, 70.0, 75.0, 90.0, 1.0}},
        {tall, {140, 70.0, 60.0, 90.0, 2.0}},
    };
    for (const auto& [first, second] : pairs) {
        for (const auto& [before, after] : {std::pair{first, second}, {second, first}}) {
            others();
            const Picture expected = strokeOf(after);
            others();
            strokeOf(before);
            EXPECT_EQ(strokeOf(after), expected)
                << "a ring of radius " << after.radius << ", pen " << after.pen << " at "
                << after.cx << "," << after.cy << " in a picture " << after.width
                << " wide, after one of radius " << before.radius << ", pen " << before.pen
                << " at " << before.cx << "," << before.cy << " in one " << before.width
                << " wide";
        }
    }
}

// A ring too large for the raster's arithmetic touches nothing, and one just small enough still
// lies on its circle where it crosses the picture.
TEST(RingRaster, HugeRings)
{
    const Picture blank(120, 90);
    // Each passes through the picture, or, with a negative pen that must not bring a radius past
    // the limit back under it, is centred there.
    const struct {
        double centreX;
        double radius;
        double pen;
    } tooLarge[] = {{60.0 - 3e8, 3e8, 1.0},     {60.0 - 1e12, 1e12, 1.0},
                    {60.0 - 1e300, 1e300, 1.0}, {60.0, 1e300, -1e300},
                    {60.0, 1e10, -1e10 + 1.0}};
    for (const auto& [centreX, radius, pen] : tooLarge) {
        const Stroked ring = stroke(120, 90, centreX, 45.0, radius, pen);
        EXPECT_EQ(ring.picture, blank) << radius << ", pen " << pen;
        EXPECT_TRUE(ring.written.isEmpty()) << radius << ", pen " << pen;
    }
    for (const double pen : {1.0, 3.0}) {
        const double radius = 2e8;
        const double cx = 60.25 - radius;
        const Stroked ring = stroke(120, 90, cx, 45.0, radius, pen);
        int inked = 0;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 120; ++x) {
                if (ring.picture.inked(x, y)) {
                    ++inked;
                    ASSERT_LE(std::abs(offCircle(x, y, cx, 45.0, radius)), pen / 2.0 + 1e-6)
                        << x << "," << y << ", pen " << pen;
                }
            }
        }
        // Near enough a straight line down the picture: every row, pen pixels thick.
        EXPECT_EQ(inked, 90 * static_cast<int>(pen)) << pen;
    }
}

TEST(RingRaster, FarAwayAndNonFiniteCentresTouchNothing)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Picture blank(120, 90);
    for (const auto& [radius, width] :
         {std::pair{programRadius, 1.0}, std::pair{2 * programRadius, 2.0}}) {
        // The last two lie just far enough off an edge that no pixel of the pen reaches in.
        const double clear = radius + width / 2.0 + 0.6;
        const double centres[][2] = {{-1e300, 45}, {60, 1e300},        {inf, 45},
                                     {60, -inf},   {std::nan(""), 45}, {60 + 1e9, 45 + 1e9},
                                     {-clear, 45}, {60, 90 + clear}};
        for (const auto& [x, y] : centres) {
            const Stroked ring = stroke(120, 90, x, y, radius, width);
            EXPECT_EQ(ring.picture, blank) << x << "," << y << " r " << radius;
            EXPECT_TRUE(ring.written.isEmpty());
        }
    }
}

} // namespace
