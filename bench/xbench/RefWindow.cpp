// Reference windows for the display-server benchmarks, laid out like the real one.
//   floor:      every pointer move is delivered, as in the program, and then dropped; the
//               toolkit's own cost of receiving moves.
//   presenting: every left-button move is counted, and once a display frame the window shows a
//               small square at the last move's place in a colour that is the count, paced as
//               the program paces its frames: the least any painting program must do.
//   direct:     each left-button move strokes the ring into an image with QPainter and asks
//               with update() for the ring's rectangle to be repainted when the event loop
//               next gets to it; the latency reference.
#include "Palette.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <cmath>
#include <cstring>

namespace {

enum class Mode { Floor, Presenting, Direct };

class RefWindow final : public QWidget {
public:
    explicit RefWindow(Mode mode) : mode_(mode), button_(QStringLiteral("&Exit"), this)
    {
        setWindowTitle(QStringLiteral("Программа Кварнел"));
        setGeometry(215, 113, 402, 346);
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        button_.setGeometry(168, 296, 65, 33);
        button_.setFocus();
        connect(&button_, &QPushButton::clicked, [] { QCoreApplication::exit(0); });
        image_ = QImage(size(), QImage::Format_RGB32);
        image_.fill(palette().color(backgroundRole()));
        nextFrame_.setSingleShot(true);
        nextFrame_.setTimerType(Qt::PreciseTimer);
        nextFrame_.callOnTimeout([this] { present(); });
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (mode_ == Mode::Floor || event->buttons() != Qt::LeftButton) {
            return;
        }
        const QPointF at = event->position();
        if (mode_ == Mode::Presenting) {
            ++moves_;
            last_ = at.toPoint();
            presentInTime();
            return;
        }
        {
            QPainter painter(&image_);
            const kvarnel::Rgb c = kvarnel::paletteColour(static_cast<std::int16_t>(next_++ % 16));
            painter.setPen(QPen(QColor(c.red, c.green, c.blue), 1.0));
            painter.drawEllipse(at, 200.0 / 15.0, 200.0 / 15.0);
        }
        update(QRectF(at - QPointF(16, 16), QSizeF(32, 32)).toAlignedRect());
    }

    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.drawImage(event->rect(), image_, event->rect());
    }

private:
    // The program's rule: at once after an idle frame, else when the frame is over.
    void presentInTime()
    {
        if (nextFrame_.isActive()) {
            return;
        }
        const QScreen* s = screen();
        const qreal hz = s != nullptr && s->refreshRate() >= 1.0 ? s->refreshRate() : 60.0;
        const int frame = static_cast<int>(std::floor(1000.0 / hz));
        if (!sinceShown_.isValid() || sinceShown_.elapsed() >= frame) {
            present();
        } else {
            nextFrame_.start(frame - static_cast<int>(sinceShown_.elapsed()));
        }
    }

    void present()
    {
        const QRect mark(last_ - QPoint(1, 1), QSize(3, 3));
        {
            QPainter painter(&image_);
            painter.fillRect(shown_, palette().color(backgroundRole()));
            painter.fillRect(mark, QColor::fromRgb(moves_ & 0xFFFFFFu));
        }
        // The square last shown goes, so that the screen holds one square, of the last count.
        repaint(QRegion(mark) + shown_);
        shown_ = mark;
        sinceShown_.start();
    }

    Mode mode_;
    unsigned next_ = 0;
    unsigned moves_ = 0;
    QPoint last_;
    QRect shown_;
    QElapsedTimer sinceShown_;
    QTimer nextFrame_;
    QPushButton button_;
    QImage image_;
};

} // namespace

int main(int argc, char* argv[])
{
    const char* mode = argc > 1 ? argv[1] : "floor";
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    RefWindow window(std::strcmp(mode, "direct") == 0       ? Mode::Direct
                     : std::strcmp(mode, "presenting") == 0 ? Mode::Presenting
                                                            : Mode::Floor);
    window.show();
    return QApplication::exec();
}
