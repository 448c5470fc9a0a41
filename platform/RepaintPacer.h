#pragma once

#include "DirtyTiles.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

class QWidget;

namespace kvarnel {

// Shows changed rectangles of a widget on screen at most once per display frame.
// Repainting and flushing to the window system for every pointer move costs far more than
// painting the ring; a frame holds several moves at 1 kHz and many more at 8 kHz. When the
// widget has been idle for a frame, a change is shown at once, so a lone move has no delay.
class RepaintPacer final {
public:
    explicit RepaintPacer(QWidget& view);
    RepaintPacer(const RepaintPacer&) = delete;
    RepaintPacer& operator=(const RepaintPacer&) = delete;

    // `rect` is in the widget's logical pixels.
    void changed(const QRect& rect);

private:
    void showAtOnce(const QRect& rect);
    void showPending();
    int frameMilliseconds() const;

    QWidget& view_;
    DirtyTiles pending_;
    QElapsedTimer sinceShown_;
    QTimer nextFrame_;
};

} // namespace kvarnel
