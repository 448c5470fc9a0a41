#pragma once

#include "BrushPort.h"

#include <QtGui/QColor>
#include <QtGui/QImage>

class QPainter;
class QRect;
class QRegion;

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
    // Copies the exposed logical area from the picture, one to one in device pixels.
    void paint(QPainter& painter, const QRegion& exposed) const;

    QSize size() const { return size_; }
    qreal pixelRatio() const { return image_.devicePixelRatio(); }
    // At the canvas's pixel ratio; it grows in steps, so it may reach past size().
    const QImage& image() const { return image_; }

private:
    void reallocate(QSize wanted, QSize needed, qreal pixelRatio);
    struct Pixels {
        uchar* bits;
        qsizetype stride;
    };
    struct ConstPixels {
        const uchar* bits;
        qsizetype stride;
    };
    // The last column and row of the target, and where the picture lies on it.
    struct Bounds {
        int right;
        int bottom;
        int pictureLeft;
        int pictureTop;
        int pictureRight;
        int pictureBottom;
    };
    bool copyInto(QPainter& painter, const QRegion& exposed) const;
    void copyArea(const Pixels& to, const ConstPixels& from, const Bounds& bounds,
                  const QRect& exposed) const;
    [[gnu::noinline]] void fillPast(const Pixels& to, const QRect& area, const QRect& copied) const;
    void paintThrough(QPainter& painter, const QRegion& exposed) const;

    QColor background_;
    qsizetype memoryLimit_;
    QSize size_;
    QImage image_;
    // Where rings may paint, in device pixels.
    QSize heldPixels_;
};

} // namespace kvarnel
