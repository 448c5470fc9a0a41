// Reference windows for the display-server benchmarks, laid out like the real one.
//   floor:      every pointer move is delivered, as in the program, and then dropped; the
//               toolkit's own cost of receiving moves.
//   presenting: every left-button move is counted and puts a small square, in a colour that is
//               the count, at the move's place, shown through the program's own repaint pacer
//               as the program shows its rings: the least any painting program must do.
//   direct:     each left-button move strokes the ring into an image with QPainter and asks
//               with update() for the ring's rectangle to be repainted when the event loop
//               next gets to it; the latency reference.
#include "Palette.h"
#include "RepaintPacer.h"

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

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
            present(at.toPoint());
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
    void present(QPoint at)
    {
        const QRect mark(at - QPoint(1, 1), QSize(3, 3));
        QPainter(&image_).fillRect(mark, QColor::fromRgb(moves_ & 0xFFFFFFu));
        pacer_.changed(mark);
    }

    Mode mode_;
    unsigned next_ = 0;
    unsigned moves_ = 0;
    QPushButton button_;
    QImage image_;
    kvarnel::RepaintPacer pacer_{*this};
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
