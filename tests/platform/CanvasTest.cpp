// The canvas on its own: an image that rings go into, the rectangles it reports, and how it
// grows and changes pixel ratio.
#include "Canvas.h"

#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace {

using kvarnel::Canvas;

const QColor background(Qt::white);
const QSize designed(402, 346);
constexpr kvarnel::Rgb red{0xFF, 0, 0};
constexpr kvarnel::Rgb blue{0, 0, 0xFF};
constexpr double radius = 200.0 / 15.0;

QRect strokeAt(Canvas& canvas, QPointF centre, kvarnel::Rgb colour)
{
    return canvas.strokeCircle(static_cast<float>(centre.x() * 15.0),
                               static_cast<float>(centre.y() * 15.0), 200.0f, colour);
}

// A device pixel as the logical area it covers.
QRectF logicalArea(int x, int y, qreal ratio)
{
    return {x / ratio, y / ratio, 1.0 / ratio, 1.0 / ratio};
}

// Device pixels within `reach` logical pixels of the centre, clipped to the image.
QRect deviceBox(const QImage& image, QPointF centre, double reach)
{
    const qreal ratio = image.devicePixelRatio();
    const QPoint from(static_cast<int>(std::floor((centre.x() - reach) * ratio)),
                      static_cast<int>(std::floor((centre.y() - reach) * ratio)));
    const QPoint to(static_cast<int>(std::ceil((centre.x() + reach) * ratio)),
                    static_cast<int>(std::ceil((centre.y() + reach) * ratio)));
    return QRect(from, to).intersected(image.rect());
}

struct RingPixels {
    int near = 0; // of the colour, within `tolerance` device pixels of the ideal circle
    int far = 0;  // of the colour, further off
};

RingPixels ringPixels(const QImage& image, QPointF centre, QColor colour, double tolerance)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect box = deviceBox(image, centre, radius + 4.0);
    RingPixels found;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.pixelColor(x, y) != colour) {
                continue;
            }
            const double off =
                std::hypot(x + 0.5 - centre.x() * ratio, y + 0.5 - centre.y() * ratio)
                - radius * ratio;
            ++(std::abs(off) <= tolerance ? found.near : found.far);
        }
    }
    return found;
}

TEST(Canvas, StartsAtTheGivenSizeInDevicePixels)
{
    const struct {
        qreal ratio;
        QSize device;
    } cases[] = {{1.0, {402, 346}}, {1.25, {503, 433}}, {1.5, {603, 519}}, {2.0, {804, 692}}};
    for (const auto& [ratio, device] : cases) {
        const Canvas canvas(designed, ratio, background);
        EXPECT_EQ(canvas.image().size(), device) << ratio;
        EXPECT_EQ(canvas.pixelRatio(), ratio);
        EXPECT_EQ(canvas.size(), designed);
        EXPECT_EQ(canvas.image().pixelColor(device.width() - 1, device.height() - 1), background);
    }
}

struct StrokeCase {
    std::string name;
    qreal ratio;
    QPointF centre;
};

// The ideal circle ends a tenth of a pixel short of a whole pixel, so the pen's outer half
// spills into the next one; or the ring is cut by the canvas's edge.
std::vector<StrokeCase> strokeCases()
{
    const double inside = radius + 0.1;
    std::vector<StrokeCase> cases;
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const std::string at = "_at_" + std::to_string(static_cast<int>(ratio * 10));
        cases.push_back({"right_edge_short_of_96" + at, ratio, {96.0 - inside, 100.0}});
        cases.push_back({"left_edge_past_96" + at, ratio, {96.0 + inside, 100.0}});
        cases.push_back({"bottom_edge_short_of_96" + at, ratio, {100.0, 96.0 - inside}});
        cases.push_back({"top_edge_past_96" + at, ratio, {100.0, 96.0 + inside}});
        cases.push_back({"off_centre" + at, ratio, {60.3, 45.7}});
        cases.push_back({"cut_by_the_left_edge" + at, ratio, {-5.0, 50.0}});
        cases.push_back({"cut_by_the_bottom_right_corner" + at, ratio, {398.6, 340.2}});
    }
    return cases;
}

class CanvasStroke : public testing::TestWithParam<StrokeCase> {};

// Whoever shows the canvas repaints only the rectangle it is given, so every pixel the ring
// changed must lie wholly inside it; and it must be no more than the ring, for a rectangle
// that overlaps the one shown before costs the next repaint a wait on X11.
TEST_P(CanvasStroke, ReturnsTheSmallestRectangleHoldingEveryChangedPixel)
{
    const StrokeCase& c = GetParam();
    Canvas canvas(designed, c.ratio, background);
    const QImage before = canvas.image().copy();
    const QRect changed = strokeAt(canvas, c.centre, red);
    const QImage& after = canvas.image();

    int pixels = 0;
    QRectF bounds;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (after.pixel(x, y) == before.pixel(x, y)) {
                continue;
            }
            ++pixels;
            bounds |= logicalArea(x, y, c.ratio);
            EXPECT_TRUE(QRectF(changed).contains(logicalArea(x, y, c.ratio)))
                << "device pixel " << x << "," << y << " changed outside " << changed.x() << ","
                << changed.y() << " " << changed.width() << "x" << changed.height();
        }
    }
    EXPECT_GT(pixels, 0);
    // Where it was reported: within half the pen, and a little for rounding, of the circle.
    EXPECT_EQ(ringPixels(after, c.centre, QColor(0xFF, 0, 0), 0.5 * c.ratio + 0.25).far, 0);
    EXPECT_EQ(changed, bounds.toAlignedRect());
}

INSTANTIATE_TEST_SUITE_P(Cases, CanvasStroke, testing::ValuesIn(strokeCases()),
                         [](const auto& param) { return param.param.name; });

TEST(Canvas, RingsThatMissItChangeNothing)
{
    Canvas canvas(designed, 1.5, background);
    const QImage before = canvas.image().copy();
    for (const QPointF centre : {QPointF(-radius - 2.6, 100), QPointF(100, 346 + radius + 2.6),
                                 QPointF(1e9, 1e9), QPointF(std::nan(""), 100)}) {
        EXPECT_TRUE(strokeAt(canvas, centre, red).isEmpty()) << centre.x() << "," << centre.y();
    }
    EXPECT_EQ(canvas.image(), before);
}

// A drag-resize, a pixel at a time, to two and a half times the width.
TEST(Canvas, GrowsInStepsKeepingThePicture)
{
    Canvas canvas(designed, 1.0, background);
    strokeAt(canvas, {300, 200}, red);
    const QImage painted = canvas.image().copy();
    int reallocations = 0;
    for (int width = 403; width <= 1000; ++width) {
        const QSize before = canvas.image().size();
        canvas.fit({width, 346}, 1.0);
        ASSERT_GE(canvas.image().width(), width);
        reallocations += canvas.image().size() != before ? 1 : 0;
    }
    EXPECT_LE(reallocations, 4);
    EXPECT_EQ(canvas.size(), QSize(1000, 346));
    EXPECT_EQ(canvas.image().copy(painted.rect()), painted);
    EXPECT_EQ(canvas.image().pixelColor(999, 345), background);

    // Never smaller, so a window shrunk and grown again shows the same picture.
    canvas.fit({40, 30}, 1.0);
    EXPECT_EQ(canvas.size(), QSize(1000, 346));
    EXPECT_EQ(canvas.image().copy(painted.rect()), painted);
}

// The image may reach past the window after a step; a ring there must not paint what the
// window would show later, when it is made wider, as if it had been drawn on screen.
TEST(Canvas, PaintsNothingPastItsSizeIntoTheSpareImage)
{
    Canvas canvas(designed, 1.0, background);
    canvas.fit({403, 346}, 1.0);
    ASSERT_GT(canvas.image().width(), 403 + 20);
    const QRect changed = strokeAt(canvas, {410, 100}, red);
    EXPECT_LE(changed.right(), 402);
    for (int y = 0; y < canvas.image().height(); ++y) {
        for (int x = 403; x < canvas.image().width(); ++x) {
            ASSERT_EQ(canvas.image().pixelColor(x, y), background) << x << "," << y;
        }
    }
    canvas.fit({500, 346}, 1.0);
    EXPECT_EQ(canvas.image().pixelColor(410 + 13, 100), background);
}

struct MemoryCase {
    std::string name;
    qsizetype limit;
    QSize image; // what the image can be after growing to 500 x 400
};

class CanvasOutOfMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(CanvasOutOfMemory, KeepsThePictureAndShowsBackgroundPastIt)
{
    const MemoryCase& c = GetParam();
    Canvas canvas(designed, 1.0, background, c.limit);
    strokeAt(canvas, {395, 340}, red);
    const QImage painted = canvas.image().copy();
    canvas.fit({500, 400}, 1.0);
    EXPECT_EQ(canvas.image().size(), c.image);
    EXPECT_EQ(canvas.image().copy(painted.rect()), painted);

    // A ring across the image's corner paints what there is room for and reports no more.
    const QRect changed = strokeAt(canvas, {410, 352}, blue);
    EXPECT_TRUE(QRect(QPoint(0, 0), c.image).contains(changed));
    EXPECT_GT(ringPixels(canvas.image(), {410, 352}, QColor(0, 0, 0xFF), 1.0).near, 0);
    const QImage held = canvas.image().copy(QRect(QPoint(0, 0), c.image));

    // Whatever the window held before must not show through where the image does not reach.
    QImage window(500, 400, QImage::Format_RGB32);
    window.fill(Qt::magenta);
    {
        QPainter painter(&window);
        canvas.paint(painter, QRect(0, 0, 500, 400));
        canvas.paint(painter, QRect(410, 350, 90, 50));
    }
    EXPECT_EQ(window.copy(held.rect()), held);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 500; ++x) {
            if (!QRect(QPoint(0, 0), c.image).contains(x, y)) {
                ASSERT_EQ(window.pixelColor(x, y), background) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasOutOfMemory,
    testing::Values(MemoryCase{"no_room_to_grow", 402 * 346 * 4, {402, 346}},
                    MemoryCase{"room_for_the_window_not_a_step", 500 * 400 * 4, {500, 400}}),
    [](const auto& param) { return param.param.name; });

struct RatioCase {
    std::string name;
    qreal from;
    qreal to;
    QSize device; // the image at `to`
};

class CanvasRatioChange : public testing::TestWithParam<RatioCase> {};

TEST_P(CanvasRatioChange, KeepsThePictureAndPaintsNewRingsSharp)
{
    const RatioCase& c = GetParam();
    Canvas canvas(designed, c.from, background);
    const QPointF old(100.3, 100.6);
    strokeAt(canvas, old, red);
    canvas.fit(designed, c.to);

    EXPECT_EQ(canvas.pixelRatio(), c.to);
    EXPECT_EQ(canvas.image().size(), c.device);
    // Rescaled, the old ring stays on its circle to within a pixel either way, with most of it.
    const RingPixels kept = ringPixels(canvas.image(), old, QColor(0xFF, 0, 0), c.to + 1.0);
    EXPECT_EQ(kept.far, 0);
    EXPECT_GE(kept.near, 70 * std::min(c.from, c.to));

    // A new ring is exactly the ring a canvas that was always at this ratio paints.
    const QPointF fresh(250.4, 150.2);
    strokeAt(canvas, fresh, blue);
    Canvas always(designed, c.to, background);
    strokeAt(always, fresh, blue);
    const QRect box = deviceBox(canvas.image(), fresh, radius + 3.0);
    EXPECT_EQ(canvas.image().copy(box), always.image().copy(box));
}

INSTANTIATE_TEST_SUITE_P(Cases, CanvasRatioChange,
                         testing::Values(RatioCase{"down_from_2_to_1", 2.0, 1.0, {402, 346}},
                                         RatioCase{"up_from_1_to_2", 1.0, 2.0, {804, 692}},
                                         RatioCase{"down_from_2_to_1_5", 2.0, 1.5, {603, 519}},
                                         RatioCase{"up_from_1_to_1_5", 1.0, 1.5, {603, 519}}),
                         [](const auto& param) { return param.param.name; });

// How the window's painter reaches the canvas: a painter with its own clip, one with none, and
// one of a paint event, whose clip Qt sets in device pixels on the image it paints into.
enum class Painter { Clipped, Unclipped, PaintEvent };

struct ShownCase {
    std::string name;
    qreal ratio;
    Painter painter;
    friend void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }
};

class CanvasShown : public testing::TestWithParam<ShownCase> {};

// What the window shows of each ring, given just the rectangle the ring reported, is the ring's
// own device pixels, none moved: at ratios such as 1.25, logical pixels end inside device ones.
TEST_P(CanvasShown, EachRingShowsWhereItWasDrawnFromItsRectangleAlone)
{
    const qreal ratio = GetParam().ratio;
    Canvas canvas(designed, ratio, background);
    QImage window(static_cast<int>(std::ceil(designed.width() * ratio)),
                  static_cast<int>(std::ceil(designed.height() * ratio)), QImage::Format_RGB32);
    window.setDevicePixelRatio(ratio);
    window.fill(background);
    const QPointF centres[] = {{60, 64}, {200, 152}, {331, 217}, {100.3, 100.6}, {47.5, 250.25}};
    for (const QPointF& centre : centres) {
        const QRect changed = strokeAt(canvas, centre, red);
        ASSERT_FALSE(changed.isEmpty());
        const QRect device(QPoint(static_cast<int>(std::floor(changed.left() * ratio)),
                                  static_cast<int>(std::floor(changed.top() * ratio))),
                           QPoint(static_cast<int>(std::ceil((changed.right() + 1) * ratio)) - 1,
                                  static_cast<int>(std::ceil((changed.bottom() + 1) * ratio)) - 1));
        if (GetParam().painter == Painter::PaintEvent) {
            window.paintEngine()->setSystemClip(device);
        }
        QPainter painter(&window);
        if (GetParam().painter == Painter::Clipped) {
            painter.setClipRect(changed);
        }
        canvas.paint(painter, changed);
        painter.end();
        window.paintEngine()->setSystemClip(QRegion());
    }
    int wrong = 0;
    QString first;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x) {
            if (window.pixel(x, y) != canvas.image().pixel(x, y)) {
                if (wrong++ == 0) {
                    first = QString("%1,%2").arg(x).arg(y);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "the first at " << first.toStdString();
}

std::vector<ShownCase> shownCases()
{
    std::vector<ShownCase> cases;
    for (const auto& [name, ratio] : {std::pair{"x1", 1.0}, {"x1_25", 1.25}, {"x1_5", 1.5},
                                      {"x1_75", 1.75}, {"x2", 2.0}}) {
        for (const auto& [how, painter] :
             {std::pair{"_clipped", Painter::Clipped}, {"_unclipped", Painter::Unclipped},
              {"_in_a_paint_event", Painter::PaintEvent}}) {
            cases.push_back({std::string(name) + how, ratio, painter});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ratios, CanvasShown, testing::ValuesIn(shownCases()),
                         [](const auto& param) { return param.param.name; });

} // namespace
