// Drives the real brush and the real Qt canvas with any pointer arguments and canvas sizes,
// and checks what must hold for every one of them.
#include "Canvas.h"
#include "CircleBrush.h"
#include "QtBrushPort.h"
#include "RepaintPacer.h"
#include "Twips.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Counts the random numbers the brush takes; everything else goes to the real port.
class CountingPort final : public kvarnel::BrushPort {
public:
    CountingPort(kvarnel::Canvas& canvas, kvarnel::RepaintPacer& repaints) : real_(canvas, repaints)
    {
    }
    int randomsTaken = 0;

    float nextRandom() override
    {
        ++randomsTaken;
        return real_.nextRandom();
    }
    kvarnel::Rgb paletteColour(std::int16_t index) override { return real_.paletteColour(index); }
    void strokeCircle(float x, float y, float radius, kvarnel::Rgb colour) override
    {
        real_.strokeCircle(x, y, radius, colour);
    }

private:
    kvarnel::QtBrushPort real_;
};

struct World {
    World(QSize size, qreal ratio) : canvas(size, ratio, Qt::white) { view.resize(size); }

    QWidget view;
    kvarnel::Canvas canvas;
    kvarnel::RepaintPacer repaints{view};
};

QApplication& application()
{
    static int argc = 1;
    static char name[] = "canvas_fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        // A warning from QPainter means the canvas handed it NaN, infinity or a coordinate
        // it cannot represent, which the canvas must never do.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) {
                std::fprintf(stderr, "Qt complained: %s\n", qPrintable(text));
                std::abort();
            }
        });
        return created;
    }();
    return *app;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// True when every pixel outside `box` (device pixels, may extend past the image) is unchanged.
bool unchangedOutside(const QImage& before, const QImage& after, QRect box)
{
    if (before.size() != after.size()) {
        return false;
    }
    const QRect inside = box.intersected(after.rect());
    const auto rowBytes = static_cast<std::size_t>(after.bytesPerLine());
    for (int y = 0; y < after.height(); ++y) {
        const uchar* a = before.constScanLine(y);
        const uchar* b = after.constScanLine(y);
        if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
            if (std::memcmp(a, b, rowBytes) != 0) {
                return false;
            }
            continue;
        }
        const auto left = static_cast<std::size_t>(inside.left()) * 4;
        const auto right = static_cast<std::size_t>(inside.right() + 1) * 4;
        if (std::memcmp(a, b, left) != 0
            || std::memcmp(a + right, b + right,
                           static_cast<std::size_t>(after.width()) * 4 - right)
                   != 0) {
            return false;
        }
    }
    return true;
}

// The ring's bounding box in device pixels, half a pen and a pixel of rounding wide, or an
// empty box when the centre is so far away that no part of it can be on the canvas.
QRect ringBox(float xTwips, float yTwips, qreal ratio)
{
    const double r = 200.0 / 15.0 + 1.5;
    const double x = static_cast<double>(xTwips) / 15.0;
    const double y = static_cast<double>(yTwips) / 15.0;
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6) {
        return {};
    }
    return QRect(QPoint(static_cast<int>(std::floor((x - r) * ratio)),
                        static_cast<int>(std::floor((y - r) * ratio))),
                 QPoint(static_cast<int>(std::ceil((x + r) * ratio)),
                        static_cast<int>(std::ceil((y + r) * ratio))));
}

float anyFloat(FuzzedDataProvider& data)
{
    return std::bit_cast<float>(data.ConsumeIntegral<std::uint32_t>());
}

// Mostly on or near the canvas, so that rings are painted and edges are crossed.
float nearCanvas(FuzzedDataProvider& data)
{
    return static_cast<float>(data.ConsumeIntegralInRange<int>(-40, 2200))
           * (kvarnel::twipsPerPixel / 2.0f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    application();
    FuzzedDataProvider data(bytes, size);
    // Fractional ratios are where logical and device pixels fail to line up.
    constexpr std::array<qreal, 4> ratios{1.0, 1.25, 1.5, 2.0};
    qreal ratio = ratios[data.ConsumeIntegralInRange<std::size_t>(0, ratios.size() - 1)];
    auto world = std::make_unique<World>(
        QSize(data.ConsumeIntegralInRange<int>(1, 420), data.ConsumeIntegralInRange<int>(1, 420)),
        ratio);
    CountingPort port(world->canvas, world->repaints);

    // Each step copies and compares the whole picture, so a budget of pixels rather than of
    // steps keeps one input quick even after a resize to a large canvas.
    long long pixelBudget = 2'000'000;
    while (data.remaining_bytes() > 0 && pixelBudget > 0) {
        pixelBudget -=
            static_cast<long long>(world->canvas.image().width()) * world->canvas.image().height();
        const int op = data.ConsumeIntegralInRange<int>(0, 10);
        if (op == 10) {
            // As when the window moves to another screen.
            ratio = ratios[data.ConsumeIntegralInRange<std::size_t>(0, ratios.size() - 1)];
            world->canvas.fit(world->view.size(), ratio);
            const QImage& after = world->canvas.image();
            const QSize covered = world->canvas.size();
            if (after.devicePixelRatio() != ratio
                || after.width() < std::ceil(covered.width() * ratio)
                || after.height() < std::ceil(covered.height() * ratio)) {
                fail("a new pixel ratio left the image at the old one or too small");
            }
            continue;
        }
        if (op == 0) {
            const bool huge = data.ConsumeBool();
            const int limit = huge ? 2560 : 300;
            world->view.resize(data.ConsumeIntegralInRange<int>(1, limit),
                               data.ConsumeIntegralInRange<int>(1, limit));
            const QImage before = world->canvas.image();
            world->canvas.fit(world->view.size(), ratio);
            const QImage& after = world->canvas.image();
            // Growing keeps the picture: the old image is the top-left corner of the new one.
            if (after.width() < before.width() || after.height() < before.height()
                || after.copy(before.rect()) != before) {
                fail("resizing lost part of the picture");
            }
            continue;
        }
        const auto button = op < 6 ? kvarnel::leftButton : data.ConsumeIntegral<std::int16_t>();
        const auto shift = data.ConsumeIntegral<std::int16_t>();
        const bool wild = data.ConsumeBool();
        const float x = wild ? anyFloat(data) : nearCanvas(data);
        const float y = wild ? anyFloat(data) : nearCanvas(data);

        const QImage before = world->canvas.image();
        const int takenBefore = port.randomsTaken;
        Form_MouseMove(port, button, shift, x, y);
        const QImage& after = world->canvas.image();
        const bool paints = button == kvarnel::leftButton;
        if (port.randomsTaken != takenBefore + (paints ? 1 : 0)) {
            fail("random numbers taken do not match the moves that paint");
        }
        const QRect box = paints ? ringBox(x, y, after.devicePixelRatio()) : QRect();
        if (!unchangedOutside(before, after, box)) {
            fail(paints ? "a pixel outside the ring's bounding box changed"
                        : "a move that does not paint changed a pixel");
        }
    }
    return 0;
}
