#include "Canvas.h"

#include "RingRaster.h"
#include "Twips.h"

#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvarnel {

namespace {

constexpr qreal penWidth = 1.0;

QSize deviceSize(QSizeF logical, qreal ratio)
{
    return {static_cast<int>(std::ceil(logical.width() * ratio)),
            static_cast<int>(std::ceil(logical.height() * ratio))};
}

// Half again at a time, so that a drag-resize reallocates and copies the picture a handful of
// times rather than at every pixel.
int grownSide(int have, int need)
{
    return have >= need ? have : std::max(need, have + have / 2);
}

} // namespace

Canvas::Canvas(QSize size, qreal pixelRatio, QColor background, qsizetype memoryLimit)
    : background_(background), memoryLimit_(memoryLimit)
{
    fit(size, pixelRatio);
}

void Canvas::fit(QSize size, qreal pixelRatio)
{
    size_ = size_.expandedTo(size);
    const QSize needed = deviceSize(size_, pixelRatio);
    if (image_.isNull() || image_.devicePixelRatio() != pixelRatio) {
        // Steps taken at the old ratio mean nothing at the new one.
        reallocate(needed, needed, pixelRatio);
    } else if (image_.width() < needed.width() || image_.height() < needed.height()) {
        reallocate({grownSide(image_.width(), needed.width()),
                    grownSide(image_.height(), needed.height())},
                   needed, pixelRatio);
    }
    // Less than the size asked for when the image could not grow to it.
    heldPixels_ = deviceSize(size_, image_.devicePixelRatio()).boundedTo(image_.size());
}

void Canvas::reallocate(QSize wanted, QSize needed, qreal pixelRatio)
{
    for (const QSize device : {wanted, needed}) {
        const double bytes = 4.0 * device.width() * device.height();
        if (bytes > static_cast<double>(memoryLimit_)) {
            continue;
        }
        QImage grown(device, QImage::Format_RGB32);
        if (grown.isNull()) {
            continue;
        }
        grown.setDevicePixelRatio(pixelRatio);
        grown.fill(background_);
        if (!image_.isNull()) {
            // Scaled when the ratio changed: what was painted keeps its place, if not its
            // sharpness; rings from now on are sharp at the new ratio.
            QPainter painter(&grown);
            painter.drawImage(QPointF(0, 0), image_);
        }
        image_ = std::move(grown);
        return;
    }
    // Out of memory for a huge window: keep the picture there is rather than lose it.
}

QRect Canvas::strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour)
{
    const float x = pixelsFromTwips(xTwips);
    const float y = pixelsFromTwips(yTwips);
    const float radius = pixelsFromTwips(radiusTwips);
    // QPainter takes over ten times as long as this raster for a ring (paint_path_bench's
    // qpainterRingOnly against ringRaster) and snaps the ring to whole pixels; the raster draws
    // it where it was reported, and skips what misses the picture, NaN and infinities included.
    const double ratio = image_.devicePixelRatio();
    const PixelBox written =
        strokeRing({reinterpret_cast<std::uint32_t*>(image_.bits()), image_.bytesPerLine() / 4,
                    heldPixels_.width(), heldPixels_.height()},
                   x * ratio, y * ratio, radius * ratio, penWidth * ratio,
                   qRgb(colour.red, colour.green, colour.blue));
    if (written.isEmpty()) {
        return {};
    }
    // Exactly the logical pixels that hold a written one: a rectangle that reaches past them
    // can overlap the one shown before, and on X11 the backing store then waits for the server
    // before it paints. One to one, the box lies within the held pixels, and they within the
    // size.
    if (ratio == 1.0) {
        return {QPoint(written.left, written.top), QPoint(written.right, written.bottom)};
    }
    const QPoint topLeft(static_cast<int>(std::floor(written.left / ratio)),
                         static_cast<int>(std::floor(written.top / ratio)));
    const QPoint pastBottomRight(static_cast<int>(std::ceil((written.right + 1) / ratio)),
                                 static_cast<int>(std::ceil((written.bottom + 1) / ratio)));
    return QRect(topLeft, pastBottomRight - QPoint(1, 1)).intersected(QRect(QPoint(0, 0), size_));
}

namespace {

// The device pixels a logical rectangle touches, from the first to the last.
QRect deviceRect(const QRect& logical, qreal ratio)
{
    return {QPoint(static_cast<int>(std::floor(logical.left() * ratio)),
                   static_cast<int>(std::floor(logical.top() * ratio))),
            QPoint(static_cast<int>(std::ceil((logical.right() + 1) * ratio)) - 1,
                   static_cast<int>(std::ceil((logical.bottom() + 1) * ratio)) - 1)};
}

#if defined(__SSE2__)
// Rows of 16 * Chunks bytes or a little less, each as Chunks loads and stores of 16 bytes, the
// last ending the row: a ring's rectangle is a few dozen pixels wide, for which a call of memcpy
// a row costs more than the copy.
template <int Chunks>
void copyNarrowRows(uchar* to, qsizetype toStride, const uchar* from, qsizetype fromStride,
                    std::size_t bytes, int rows)
{
    const std::size_t last = bytes - 16;
    for (; rows > 0; --rows, to += toStride, from += fromStride) {
        [&]<int... C>(std::integer_sequence<int, C...>) {
            (_mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * C),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * C))),
             ...);
        }(std::make_integer_sequence<int, Chunks - 1>());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + last),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + last)));
    }
}

template <int... Chunks>
bool copyNarrow(std::integer_sequence<int, Chunks...>, uchar* to, qsizetype toStride,
                const uchar* from, qsizetype fromStride, std::size_t bytes, int rows)
{
    const auto chunks = static_cast<int>((bytes + 15) / 16);
    // A call for each width of up to 16 chunks, one of them taken.
    return ((chunks == Chunks + 1
             && (copyNarrowRows<Chunks + 1>(to, toStride, from, fromStride, bytes, rows), true))
            || ...);
}
#endif

// `rows` rows of `bytes` bytes each; rows of one source and one target do not overlap. A
// function of its own, so that a count can tell the copy from the rest.
[[gnu::noinline]] void copyRows(uchar* to, qsizetype toStride, const uchar* from, qsizetype fromStride,
              std::size_t bytes, int rows)
{
#if defined(__SSE2__)
    if (bytes >= 16 && bytes <= 16 * 16
        && copyNarrow(std::make_integer_sequence<int, 16>(), to, toStride, from, fromStride,
                      bytes, rows)) {
        return;
    }
#endif
    for (; rows > 0; --rows, to += toStride, from += fromStride) {
        std::memcpy(to, from, bytes);
    }
}

bool holdsOpaqueRgb32(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace

void Canvas::paint(QPainter& painter, const QRegion& exposed) const
{
    if (!copyInto(painter, exposed)) {
        paintThrough(painter, exposed);
    }
}

// Where the painter paints into an image of 32-bit pixels at the canvas's ratio, as a widget's
// does into its backing store, with no clip of its own and no transform past that ratio and a
// whole-pixel offset, the pixels go straight across, a row at a time: QPainter would take as
// much again for each rectangle in setting up its clip and its copy.
inline void Canvas::copyArea(const Pixels& to, const ConstPixels& from, const Bounds& bounds,
                             const QRect& exposed) const
{
    const int left = std::max(exposed.left(), 0);
    const int top = std::max(exposed.top(), 0);
    const int right = std::min(exposed.right(), bounds.right);
    const int bottom = std::min(exposed.bottom(), bounds.bottom);
    const int fromLeft = std::max(left, bounds.pictureLeft);
    const int fromTop = std::max(top, bounds.pictureTop);
    const int toRight = std::min(right, bounds.pictureRight);
    const int toBottom = std::min(bottom, bounds.pictureBottom);
    if (fromLeft <= toRight && fromTop <= toBottom) {
        const uchar* source = from.bits + (fromTop - bounds.pictureTop) * from.stride
                              + (fromLeft - bounds.pictureLeft) * 4;
        uchar* line = to.bits + fromTop * to.stride + fromLeft * 4;
        copyRows(line, to.stride, source, from.stride,
                 static_cast<std::size_t>(toRight - fromLeft + 1) * 4, toBottom - fromTop + 1);
    }
    if ((left < fromLeft || top < fromTop || right > toRight || bottom > toBottom)
        && left <= right && top <= bottom) {
        fillPast(to, QRect(QPoint(left, top), QPoint(right, bottom)),
                 QRect(QPoint(fromLeft, fromTop), QPoint(toRight, toBottom)));
    }
}

// Past an image that could not grow, the window would show whatever it last held there.
void Canvas::fillPast(const Pixels& to, const QRect& area, const QRect& copied) const
{
    const QRgb fill = background_.rgb();
    for (const QRect& past : QRegion(area).subtracted(copied)) {
        for (int y = past.top(); y <= past.bottom(); ++y) {
            std::fill_n(reinterpret_cast<QRgb*>(to.bits + y * to.stride) + past.left(),
                        past.width(), fill);
        }
    }
}

bool Canvas::copyInto(QPainter& painter, const QRegion& exposed) const
{
    QPaintEngine* const engine = painter.paintEngine();
    QPaintDevice* const device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || painter.hasClipping()) {
        return false;
    }
    auto& target = *static_cast<QImage*>(device);
    const QTransform& toDevice = painter.deviceTransform();
    const qreal ratio = image_.devicePixelRatio();
    const auto dx = static_cast<int>(toDevice.dx());
    const auto dy = static_cast<int>(toDevice.dy());
    if (!holdsOpaqueRgb32(target) || toDevice.type() > QTransform::TxScale
        || toDevice.m11() != ratio || toDevice.m22() != ratio || dx != toDevice.dx()
        || dy != toDevice.dy()) {
        return false;
    }
    // What may be copied: of the target, and of the picture where it lands there.
    const Bounds bounds{target.width() - 1, target.height() - 1, dx, dy,
                        dx + image_.width() - 1, dy + image_.height() - 1};
    const Pixels to{target.bits(), target.bytesPerLine()};
    const ConstPixels from{image_.constBits(), image_.bytesPerLine()};
    // A paint event's clip, in the device's pixels as Qt rounded them, is all it may touch.
    const QRegion clip = engine->systemClip();
    if (!clip.isEmpty()) {
        for (const QRect& area : clip) {
            copyArea(to, from, bounds, area);
        }
    } else {
        for (const QRect& area : exposed) {
            copyArea(to, from, bounds, deviceRect(area, ratio).translated(dx, dy));
        }
    }
    return true;
}

// Any other painter: one clip and one copy a rectangle, in device pixels under a transform set
// once. The painter's own clip, if it has one, gives way to each rectangle's.
void Canvas::paintThrough(QPainter& painter, const QRegion& exposed) const
{
    const qreal ratio = image_.devicePixelRatio();
    const QTransform logical = painter.worldTransform();
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio), true);
    const QRect held = image_.rect();
    for (const QRect& area : exposed) {
        const QRect device = deviceRect(area, ratio);
        const QRect copied = device.intersected(held);
        painter.setClipRect(device, Qt::ReplaceClip);
        // An empty source would be taken for the whole image. The target is given whole, as a
        // point would be scaled by the image's own pixel ratio.
        if (!copied.isEmpty()) {
            painter.drawImage(QRectF(copied), image_, QRectF(copied));
        }
        // Past an image that could not grow, the window would show whatever it last held there.
        if (copied != device) {
            for (const QRect& past : QRegion(device).subtracted(copied)) {
                painter.fillRect(past, background_);
            }
        }
    }
    painter.setClipping(false);
    painter.setWorldTransform(logical);
}

} // namespace kvarnel
