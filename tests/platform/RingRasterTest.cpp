#include "RingRaster.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr QRgb background = 0xFFFFFFFFu;
constexpr QRgb ink = 0xFFFF0000u;

QImage blank()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(background);
    return image;
}

QImage ours(double x, double y, double radius, double width)
{
    QImage image = blank();
    kvarnel::strokeRing({reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4,
                         image.width(), image.height()},
                        x, y, radius, width, ink);
    return image;
}

// The reference: what QPainter's aliased raster makes of the same ring.
QImage qpainters(double x, double y, double radius, double width)
{
    QImage image = blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor::fromRgb(ink), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(x, y), radius, radius);
    return image;
}

int inked(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) == ink ? 1 : 0;
        }
    }
    return count;
}

// Inked pixels of `a` with no inked pixel of `b` at most one pixel away.
int strays(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != ink) {
                continue;
            }
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    near = b.valid(x + dx, y + dy) && b.pixel(x + dx, y + dy) == ink;
                }
            }
            count += near ? 0 : 1;
        }
    }
    return count;
}

// Shared pixels over all inked pixels of either image.
double overlap(const QImage& a, const QImage& b)
{
    int both = 0;
    int either = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool inA = a.pixel(x, y) == ink;
            const bool inB = b.pixel(x, y) == ink;
            both += inA && inB ? 1 : 0;
            either += inA || inB ? 1 : 0;
        }
    }
    return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

struct RingCase {
    double x;
    double y;
    double radius;
    double width;
};

class RingRasterTest : public testing::TestWithParam<RingCase> {};

// QPainter snaps a thin ring's box to whole pixels, which this raster does not, so single
// pixels may sit one step apart, but no further, and most of them coincide.
TEST_P(RingRasterTest, DrawsTheRingQPainterDraws)
{
    const RingCase ring = GetParam();
    const QImage mine = ours(ring.x, ring.y, ring.radius, ring.width);
    const QImage reference = qpainters(ring.x, ring.y, ring.radius, ring.width);
    EXPECT_EQ(strays(mine, reference), 0);
    EXPECT_EQ(strays(reference, mine), 0);
    EXPECT_NEAR(inked(mine), inked(reference), 0.1 * inked(reference) + 1);
    // Measured: about 0.7 for the thin ring and 0.95 for the wide one; a half-pixel error in
    // centre or radius brings the thin ring down to 0.5, a whole pixel to 0.3.
    EXPECT_GE(overlap(mine, reference), ring.width > 1.0 ? 0.9 : 0.65);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, RingRasterTest,
    testing::Values(
        // The brush's ring at 1x, at assorted sub-pixel centres.
        RingCase{60, 45, 200.0 / 15.0, 1}, RingCase{60.25, 45.5, 200.0 / 15.0, 1},
        RingCase{33.7, 21.1, 200.0 / 15.0, 1}, RingCase{60.5, 44.9, 200.0 / 15.0, 1},
        // At 2x: twice the radius and a pen two device pixels wide.
        RingCase{60, 45, 400.0 / 15.0, 2}, RingCase{59.5, 44.75, 400.0 / 15.0, 2},
        // Cut by each edge of the image.
        RingCase{-5, 45, 200.0 / 15.0, 1}, RingCase{118.5, 80.2, 200.0 / 15.0, 1},
        RingCase{60, -7, 200.0 / 15.0, 1}, RingCase{20, 95, 400.0 / 15.0, 2}));

TEST(RingRaster, FarAwayAndNonFiniteCentresTouchNothing)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const auto& [radius, width] :
         {std::pair{200.0 / 15.0, 1.0}, std::pair{400.0 / 15.0, 2.0}}) {
        // The last two lie just far enough off an edge that no pixel of the pen reaches in.
        const double clear = radius + width / 2.0 + 0.6;
        const double centres[][2] = {{-1e300, 45}, {60, 1e300},        {inf, 45},
                                     {60, -inf},   {std::nan(""), 45}, {60 + 1e9, 45 + 1e9},
                                     {-clear, 45}, {60, 90 + clear}};
        for (const auto& [x, y] : centres) {
            EXPECT_EQ(ours(x, y, radius, width), blank()) << x << "," << y << " r " << radius;
        }
    }
}

} // namespace
