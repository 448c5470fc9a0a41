#pragma once

#include "BrushPort.h"

#include <QtGui/QColor>
#include <QtGui/QImage>

class QPainter;
class QRect;

namespace kvarnel {

// The picture behind a window's client area, as a persistent image in device pixels. Rings go
// into it at once, so covering, minimising and resizing lose nothing. It knows nothing of the
// window: whoever strokes a ring is told which rectangle changed and decides when to show it.
class Canvas final {
public:
    // The most the image may take. Far beyond any real window, and a test can set less to see
    // what happens when memory runs out.
    static constexpr qsizetype defaultMemoryLimit = qsizetype{1} << 30;

    Canvas(QSize size, qreal pixelRatio, QColor background,
           qsizetype memoryLimit = defaultMemoryLimit);
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Covers at least `size` logical pixels from now on. It never shrinks, so a window made small
    // and then large again still shows what was painted. A new ratio redraws the picture at it.
    void fit(QSize size, qreal pixelRatio);
    // Returns the logical rectangle whose pixels may have changed, clipped to the canvas; empty
    // when the ring misses it.
    QRect strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour);
    void paint(QPainter& painter, const QRect& exposed) const;

    QSize size() const { return size_; }
    qreal pixelRatio() const { return image_.devicePixelRatio(); }
    // At the canvas's pixel ratio; it grows in steps, so it may reach past size().
    const QImage& image() const { return image_; }

private:
    void reallocate(QSize wanted, QSize needed, qreal pixelRatio);

    QColor background_;
    qsizetype memoryLimit_;
    QSize size_;
    QImage image_;
    // Where rings may paint, in logical and in device pixels.
    QSizeF held_;
    QSize heldPixels_;
};

} // namespace kvarnel
