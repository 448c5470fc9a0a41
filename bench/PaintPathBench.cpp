// Microbenchmarks of the painting path on the real code, beside a plain midpoint-circle writer
// that is the floor for one ring.
#include "Canvas.h"
#include "CircleBrush.h"
#include "DirtyTiles.h"
#include "QtBrushPort.h"
#include "RandomSource.h"
#include "RepaintPacer.h"
#include "RingRaster.h"

#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <optional>

namespace {

// Ring centres spread over the designed client area, so no two moves hit the same cache lines.
float centreX(std::int64_t i)
{
    return static_cast<float>(20 + (i * 37) % 360) * 15.0f;
}

float centreY(std::int64_t i)
{
    return static_cast<float>(20 + (i * 53) % 300) * 15.0f;
}

// Never shown, so the pacer's repaint() returns at once: the figures are the program's own side
// of a move, without Qt's painting.
struct Window {
    QWidget view;
    kvarnel::Canvas canvas{QSize(402, 346), view.devicePixelRatioF(), Qt::white};
    kvarnel::RepaintPacer repaints{view};
    kvarnel::QtBrushPort port{canvas, repaints};

    Window() { view.resize(402, 346); }
};

// A move with the given button mask: 1 paints, 0 returns at once.
void mouseMove(benchmark::State& state)
{
    const auto button = static_cast<std::int16_t>(state.range(0));
    Window window;
    std::int64_t i = 0;
    for (auto _ : state) {
        Form_MouseMove(window.port, button, 0, centreX(i), centreY(i));
        ++i;
        // Lets the frames of repainting happen, as between bursts of real input.
        if (button == kvarnel::leftButton && i % 64 == 0) {
            QCoreApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mouseMove)->ArgName("Button")->Arg(1)->Arg(0);

// The ring into the image and its rectangle to the pacer, as the port does it.
void canvasStrokeCircle(benchmark::State& state)
{
    Window window;
    std::int64_t i = 0;
    for (auto _ : state) {
        window.repaints.changed(
            window.canvas.strokeCircle(centreX(i), centreY(i), 200.0f, {0xFF, 0, 0}));
        ++i;
        if (i % 64 == 0) {
            QCoreApplication::processEvents();
        }
    }
}
BENCHMARK(canvasStrokeCircle);

// A shown window that paints from the canvas as the program's does, through Qt's backing store
// on the offscreen platform (at the ratio QT_SCALE_FACTOR gives it).
class ShownCanvas final : public QWidget {
public:
    ShownCanvas()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(402, 346);
        show();
        canvas.emplace(size(), devicePixelRatioF(), Qt::white);
        QCoreApplication::processEvents();
    }

    std::optional<kvarnel::Canvas> canvas;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        canvas->paint(painter, event->region());
    }
};

// A frame's repaint of `rects` rings' rectangles, each a ring's exact 29 x 29, 30 px apart.
void canvasRepaint(benchmark::State& state)
{
    ShownCanvas view;
    QRegion region;
    for (int i = 0; i < state.range(0); ++i) {
        region += QRect(20 + 30 * (i % 12), 20 + 30 * (i / 12), 29, 29);
    }
    for (auto _ : state) {
        view.repaint(region);
    }
}
BENCHMARK(canvasRepaint)->ArgName("rects")->Arg(1)->Arg(4)->Arg(16);

// A frame's tiles at 1 kHz, about 17 rings in a row 30 px apart, marked and taken in a window of
// `width` px: what they cost must not grow with the window.
void dirtyTiles(benchmark::State& state)
{
    const QSize bounds(static_cast<int>(state.range(0)), 2160);
    kvarnel::DirtyTiles tiles;
    std::int64_t i = 0;
    for (auto _ : state) {
        for (int ring = 0; ring < 17; ++ring, ++i) {
            tiles.mark(QRect(static_cast<int>(20 + (i * 30) % 360), static_cast<int>(20 + (i / 12 * 30) % 300), 29, 29), bounds);
        }
        benchmark::DoNotOptimize(tiles.take(bounds));
    }
}
BENCHMARK(dirtyTiles)->ArgName("width")->Arg(402)->Arg(3840);

// The ring raster alone, as the canvas calls it at a pixel ratio of `percent` / 100, with the
// centre anywhere within a pixel, as pointers that report fractions of one (Wayland, XInput2,
// accelerated motion) put it, or on whole logical pixels, as XTest's moves do.
void strokeRings(benchmark::State& state, int percent, bool wholePixels)
{
    const double ratio = percent / 100.0;
    QImage image(static_cast<int>(402 * ratio), static_cast<int>(346 * ratio),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    const kvarnel::PixelRows rows{reinterpret_cast<std::uint32_t*>(image.bits()),
                                  image.bytesPerLine() / 4, image.width(), image.height()};
    const float radius = 200.0f / 15.0f;
    std::int64_t i = 0;
    for (auto _ : state) {
        // Steps of 1/16 and 1/13 of a pixel, so that the places within a pixel hardly repeat.
        const float offsetX = wholePixels ? 0.0f : static_cast<float>(i % 16) / 16.0f;
        const float offsetY = wholePixels ? 0.0f : static_cast<float>(i % 13) / 13.0f;
        kvarnel::strokeRing(rows, (centreX(i) / 15.0f + offsetX) * ratio,
                            (centreY(i) / 15.0f + offsetY) * ratio, radius * ratio, ratio,
                            qRgb(0xFF, 0, 0));
        benchmark::ClobberMemory();
        ++i;
    }
}

void ringRaster(benchmark::State& state)
{
    strokeRings(state, static_cast<int>(state.range(0)), false);
}
BENCHMARK(ringRaster)->ArgName("percent")->Arg(100)->Arg(125)->Arg(150)->Arg(200);

void ringRasterWholePixels(benchmark::State& state)
{
    strokeRings(state, static_cast<int>(state.range(0)), true);
}
BENCHMARK(ringRasterWholePixels)->ArgName("percent")->Arg(100)->Arg(125)->Arg(150)->Arg(200);

// What the ring cost through QPainter, which the raster replaced.
void qpainterRingOnly(benchmark::State& state)
{
    QImage image(402, 346, QImage::Format_RGB32);
    image.fill(Qt::white);
    std::int64_t i = 0;
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setPen(QPen(QColor(0xFF, 0, 0), 1.0));
        painter.drawEllipse(QPointF(centreX(i) / 15.0f, centreY(i) / 15.0f), 200.0 / 15.0,
                            200.0 / 15.0);
        ++i;
    }
}
BENCHMARK(qpainterRingOnly);

// The reference floor: the classic integer midpoint circle, straight into the pixels.
void midpointRing(QImage& image, int cx, int cy, int r, QRgb colour)
{
    QRgb* pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / 4;
    const int width = image.width();
    const int height = image.height();
    const auto plot = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            pixels[y * stride + x] = colour;
        }
    };
    int x = r;
    int y = 0;
    int error = 1 - r;
    while (x >= y) {
        plot(cx + x, cy + y);
        plot(cx - x, cy + y);
        plot(cx + x, cy - y);
        plot(cx - x, cy - y);
        plot(cx + y, cy + x);
        plot(cx - y, cy + x);
        plot(cx + y, cy - x);
        plot(cx - y, cy - x);
        ++y;
        if (error < 0) {
            error += 2 * y + 1;
        } else {
            --x;
            error += 2 * (y - x) + 1;
        }
    }
}

void midpointRingReference(benchmark::State& state)
{
    QImage image(402, 346, QImage::Format_RGB32);
    image.fill(Qt::white);
    std::int64_t i = 0;
    for (auto _ : state) {
        midpointRing(image, static_cast<int>(centreX(i) / 15.0f),
                     static_cast<int>(centreY(i) / 15.0f), 13, qRgb(0xFF, 0, 0));
        benchmark::ClobberMemory();
        ++i;
    }
}
BENCHMARK(midpointRingReference);

void randomSource(benchmark::State& state)
{
    kvarnel::RandomSource random;
    for (auto _ : state) {
        benchmark::DoNotOptimize(random.next());
    }
}
BENCHMARK(randomSource);

void colourIndex(benchmark::State& state)
{
    kvarnel::RandomSource random;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvarnel::colourIndex(random.next()));
    }
}
BENCHMARK(colourIndex);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
