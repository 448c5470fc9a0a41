#include "RepaintPacer.h"

#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <cmath>

namespace kvarnel {

RepaintPacer::RepaintPacer(QWidget& view) : view_(view)
{
    nextFrame_.setSingleShot(true);
    // A coarse timer may fire up to 5% late, which at 60 Hz would cost a whole frame now and then.
    nextFrame_.setTimerType(Qt::PreciseTimer);
    nextFrame_.callOnTimeout([this] { showPending(); });
}

void RepaintPacer::changed(const QRect& rect)
{
    if (rect.isEmpty()) {
        return;
    }
    if (nextFrame_.isActive()) {
        pending_.mark(rect, view_.size());
        return;
    }
    const int frame = frameMilliseconds();
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= frame) {
        showAtOnce(rect);
        return;
    }
    pending_.mark(rect, view_.size());
    nextFrame_.start(frame - static_cast<int>(sinceShown_.elapsed()));
}

void RepaintPacer::showAtOnce(const QRect& rect)
{
    // The ring's own rectangle, not its tiles: X11's shared-memory backing store waits for a
    // round trip to the server before painting over what it flushed last, and tiles reach up
    // to a tile past the ring, over the last ring's place. Nothing is pending now.
    view_.repaint(rect);
    sinceShown_.start();
}

void RepaintPacer::showPending()
{
    // repaint() paints and flushes to the window system before it returns; update() would
    // wait for the event loop, which under a flood of moves comes late.
    if (!pending_.isEmpty()) {
        view_.repaint(pending_.take(view_.size()));
    }
    sinceShown_.start();
}

int RepaintPacer::frameMilliseconds() const
{
    const QScreen* screen = view_.screen();
    const qreal hz = screen != nullptr ? screen->refreshRate() : 60.0;
    return static_cast<int>(std::floor(1000.0 / (hz >= 1.0 ? hz : 60.0)));
}

} // namespace kvarnel
