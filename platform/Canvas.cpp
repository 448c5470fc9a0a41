#include "Canvas.h"

#include "RingRaster.h"
#include "Twips.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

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
    // before it paints.
    const QPoint topLeft(static_cast<int>(std::floor(written.left / ratio)),
                         static_cast<int>(std::floor(written.top / ratio)));
    const QPoint pastBottomRight(static_cast<int>(std::ceil((written.right + 1) / ratio)),
                                 static_cast<int>(std::ceil((written.bottom + 1) / ratio)));
    return QRect(topLeft, pastBottomRight - QPoint(1, 1)).intersected(QRect(QPoint(0, 0), size_));
}

void Canvas::paint(QPainter& painter, const QRect& exposed) const
{
    // Copied one to one in device pixels, from the first that the rectangle touches to the last:
    // at a ratio such as 1.25 a logical edge falls inside a device pixel, and Qt 6.8 rounds the
    // image's side and the window's apart, moving what it copies by a pixel.
    const qreal ratio = image_.devicePixelRatio();
    const QRect device =
        QRect(QPoint(static_cast<int>(std::floor(exposed.left() * ratio)),
                     static_cast<int>(std::floor(exposed.top() * ratio))),
              QPoint(static_cast<int>(std::ceil((exposed.right() + 1) * ratio)) - 1,
                     static_cast<int>(std::ceil((exposed.bottom() + 1) * ratio)) - 1))
            .intersected(image_.rect());
    painter.save();
    painter.scale(1 / ratio, 1 / ratio);
    // In bands of at most 64 rows, each under a clip of its own: Qt blends a taller image, or
    // one under a paint event's clip of many rectangles, span by span on its thread pool, whose
    // threads each keep a stack and an allocator arena.
    constexpr int band = 64;
    for (int top = device.top(); top <= device.bottom(); top += band) {
        const QRect strip(device.left(), top, device.width(),
                          std::min(band, device.bottom() + 1 - top));
        painter.save();
        painter.setClipRect(strip, Qt::IntersectClip);
        painter.drawImage(QRectF(strip), image_, QRectF(strip));
        painter.restore();
    }
    painter.restore();

    // Past an image that could not grow, the window would show whatever it last held there.
    const QRectF area(exposed);
    const QSizeF image = image_.deviceIndependentSize();
    if (area.right() > image.width()) {
        const qreal left = std::max(area.left(), image.width());
        painter.fillRect(QRectF(left, area.top(), area.right() - left, area.height()), background_);
    }
    if (area.bottom() > image.height()) {
        const qreal top = std::max(area.top(), image.height());
        painter.fillRect(QRectF(area.left(), top, area.width(), area.bottom() - top), background_);
    }
}

} // namespace kvarnel
