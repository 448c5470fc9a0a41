#pragma once

// When a widget's paints arrive, to the microsecond: QTest::qWait steps in 10 ms, too coarse for
// a frame of 16.7 ms.

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>

#include <algorithm>
#include <vector>

class PaintClock final : public QObject {
public:
    PaintClock() { clock_.start(); }

    double nowMs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
    // When each paint arrived, by nowMs().
    const std::vector<double>& paints() const { return paints_; }
    const QRegion& lastRegion() const { return lastRegion_; }

    // Runs the event loop until the next paint or for `timeoutMs`; true if a paint came.
    bool waitForPaint(int timeoutMs)
    {
        const std::size_t before = paints_.size();
        QEventLoop loop;
        stop_ = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        stop_ = nullptr;
        return paints_.size() > before;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            paints_.push_back(nowMs());
            lastRegion_ = static_cast<QPaintEvent*>(event)->region();
            if (stop_ != nullptr) {
                stop_->quit();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    std::vector<double> paints_;
    QRegion lastRegion_;
    QEventLoop* stop_ = nullptr;
};

// The middle value: a few late timers on a busy machine move it little.
inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
