#pragma once

#include "BrushPort.h"
#include "RepaintPacer.h"

#include <QtGui/QImage>

class QPainter;
class QRect;
class QWidget;

namespace kvarnel {

// The picture behind a widget's client area. Rings go into a persistent image at once, so
// covering, minimising and resizing lose nothing; the widget repaints only what changed.
class Canvas final {
public:
    explicit Canvas(QWidget& view);
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Grows the image to the view's current size and pixel ratio. It never shrinks, so a
    // window made small and then large again still shows what was painted.
    void fitView();
    void strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour);
    void paint(QPainter& painter, const QRect& exposed) const;
    // In device pixels, with the view's pixel ratio.
    const QImage& image() const { return image_; }

private:
    QWidget& view_;
    QImage image_;
    RepaintPacer repaints_{view_};
};

} // namespace kvarnel
