#include "Canvas.h"

#include "RingRaster.h"
#include "Twips.h"

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <cmath>

namespace kvarnel {

namespace {

constexpr qreal penWidth = 1.0;
// Aliased outlines may land a pixel past the ideal ellipse, so dirty rectangles get a margin.
constexpr float ringMargin = 2.0f;

QSize deviceSize(QSizeF logical, qreal ratio)
{
    return {static_cast<int>(std::ceil(logical.width() * ratio)),
            static_cast<int>(std::ceil(logical.height() * ratio))};
}

} // namespace

Canvas::Canvas(QWidget& view) : view_(view)
{
    fitView();
}

void Canvas::fitView()
{
    const qreal ratio = view_.devicePixelRatioF();
    const QSizeF covered = image_.isNull() ? QSizeF() : image_.deviceIndependentSize();
    const QSize needed = deviceSize(QSizeF(view_.size()).expandedTo(covered), ratio);
    if (!image_.isNull() && image_.devicePixelRatio() == ratio && image_.width() >= needed.width()
        && image_.height() >= needed.height()) {
        return;
    }
    QImage grown(needed, QImage::Format_RGB32);
    if (grown.isNull()) {
        // Out of memory for a huge window: keep the picture there is rather than lose it.
        return;
    }
    grown.setDevicePixelRatio(ratio);
    grown.fill(view_.palette().color(view_.backgroundRole()));
    if (!image_.isNull()) {
        QPainter painter(&grown);
        painter.drawImage(QPointF(0, 0), image_);
    }
    image_ = std::move(grown);
}

void Canvas::strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour)
{
    const float x = pixelsFromTwips(xTwips);
    const float y = pixelsFromTwips(yTwips);
    const float radius = pixelsFromTwips(radiusTwips);
    const float reach = radius + ringMargin;
    const QSizeF size = image_.deviceIndependentSize();

    // A ring that cannot touch the picture leaves no pixel and marks nothing for repainting.
    // Written so that NaN fails too.
    const bool touches = x + reach > 0.0f && x - reach < size.width() && y + reach > 0.0f
                         && y - reach < size.height();
    if (!touches) {
        return;
    }
    // QPainter costs several microseconds a ring, more than the rest of a move together, and
    // snaps the ring to whole pixels; the raster draws it where it was reported.
    const double ratio = image_.devicePixelRatio();
    strokeRing({reinterpret_cast<std::uint32_t*>(image_.bits()), image_.bytesPerLine() / 4,
                image_.width(), image_.height()},
               x * ratio, y * ratio, radius * ratio, penWidth * ratio,
               qRgb(colour.red, colour.green, colour.blue));
    // Clipped while still in floating point: only a rectangle inside the picture is ever
    // converted to int.
    const QRectF ring(x - reach, y - reach, 2.0f * reach, 2.0f * reach);
    repaints_.changed(ring.intersected(QRectF(QPointF(0, 0), size)).toAlignedRect());
}

void Canvas::paint(QPainter& painter, const QRect& exposed) const
{
    const qreal ratio = image_.devicePixelRatio();
    const QRectF source(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio);
    painter.drawImage(QRectF(exposed), image_, source);
}

} // namespace kvarnel
