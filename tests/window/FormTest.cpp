#include "AppSetup.h"
#include "ColourSequence.h"
#include "DirtyTiles.h"
#include "PaintClock.h"
#include "PointerArgs.h"
#include "RingScan.h"
#include "frmNolk.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The colour of a fresh window's ring n.
QColor ringColour(std::size_t n)
{
    return QColor::fromRgb(golden::firstRings.at(n).rgb);
}

void sendMove(QWidget& target, QPointF at, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent move(QEvent::MouseMove, at, target.mapToGlobal(at), Qt::NoButton, buttons,
                     modifiers);
    QApplication::sendEvent(&target, &move);
}

// True when every aligned 2x2 block around the centre is one colour, as in a picture painted
// at 1x and scaled up: on a 2x screen that is a blurry or blocky ring rather than a sharp one.
bool pixelDoubled(const QImage& image, QPointF centre)
{
    const QPoint c = (centre * image.devicePixelRatio()).toPoint();
    const int reach = 40;
    for (int y = (c.y() - reach) & ~1; y < c.y() + reach; y += 2) {
        for (int x = (c.x() - reach) & ~1; x < c.x() + reach; x += 2) {
            const QColor corner = image.pixelColor(x, y);
            if (image.pixelColor(x + 1, y) != corner || image.pixelColor(x, y + 1) != corner
                || image.pixelColor(x + 1, y + 1) != corner) {
                return false;
            }
        }
    }
    return true;
}

// True when every logical pixel that device pixel (x, y) overlaps lies in `region`.
bool covers(const QRegion& region, int x, int y, qreal ratio)
{
    const int left = static_cast<int>(std::floor(x / ratio));
    const int right = static_cast<int>(std::ceil((x + 1) / ratio)) - 1;
    const int top = static_cast<int>(std::floor(y / ratio));
    const int bottom = static_cast<int>(std::ceil((y + 1) / ratio)) - 1;
    return region.contains(QRect(QPoint(left, top), QPoint(right, bottom)));
}

// The ids of this process's threads that Qt's thread pools started.
QSet<QString> pooledThreads()
{
    QSet<QString> pooled;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains("pooled")) {
            pooled += task;
        }
    }
    return pooled;
}

// Collects the rectangles the window is asked to repaint.
class PaintSpy final : public QObject {
public:
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class FormTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frmNolk> form;

    QPushButton& exitButton() const { return *form->findChild<QPushButton*>("cmdExit"); }
    QColor background() const { return form->palette().color(form->backgroundRole()); }
    QImage picture() const { return form->grab().toImage(); }
    double frameMilliseconds() const { return 1000.0 / form->screen()->refreshRate(); }

private slots:
    void initTestCase() { kvarnel::configureApplication(); }

    void init()
    {
        form = std::make_unique<frmNolk>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup() { form.reset(); }

    void applicationSettings()
    {
        // The version as the program states it, written here by hand: one worked out from the
        // build's own version would agree with any fault in how the build spells it.
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.00"));
        QVERIFY(!QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.kvarnel.kvarnel"));
    }

    void designedLayout()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Программа Кварнел"));
        QCOMPARE(form->geometry(), QRect(215, 113, 402, 346));
        QCOMPARE(form->findChildren<QWidget*>().size(), 1);
        QCOMPARE(exitButton().text(), QStringLiteral("&Exit"));
        QCOMPARE(exitButton().geometry(), QRect(168, 296, 65, 33));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(QApplication::focusWidget(), &exitButton());
    }

    // Sized to the designed client area, not to what Qt gives a widget before its geometry is set.
    void canvasStartsAtTheDesignedSize()
    {
        const qreal ratio = form->devicePixelRatioF();
        QCOMPARE(form->canvas().size(), QSize(402, 346));
        QCOMPARE(form->canvas().pixelRatio(), ratio);
        QCOMPARE(form->canvas().image().size(), QSize(static_cast<int>(std::ceil(402 * ratio)),
                                                      static_cast<int>(std::ceil(346 * ratio))));
    }

    void exitEndsTheEventLoop_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("click") << false;
        QTest::newRow("Alt+E") << true;
    }

    void exitEndsTheEventLoop()
    {
        QFETCH(bool, byKeyboard);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const QImage before = picture();
        QTimer::singleShot(0, this, [&] {
            if (byKeyboard) {
                QTest::keyClick(form.get(), Qt::Key_E, Qt::AltModifier);
            } else {
                QTest::mouseClick(&exitButton(), Qt::LeftButton);
            }
        });
        // Tied to this scope: left to fire in a later test, it would end that test's event loops.
        const QObject scope;
        QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(picture(), before);
    }

    void leftButtonPaintsRingsInSequence()
    {
        const std::vector<QColor> colours{ringColour(0), ringColour(1), ringColour(2)};
        const std::vector<QPointF> centres{{60.25, 70.5}, {200.0, 150.0}, {200.0, 150.0}};
        const QImage blank = picture();
        for (const QPointF& centre : centres) {
            sendMove(*form, centre, Qt::LeftButton);
        }
        const QImage image = picture();
        QCOMPARE(ringFault(blank, image, centres[0]), std::string());
        QCOMPARE(ringFault(blank, image, centres[2]), std::string());
        const RingScan first = scanRing(image, centres[0], colours[0], background());
        QCOMPARE(first.stray, 0);
        QCOMPARE(first.wrongColour, 0);
        // A thin 8-connected ring of radius r has about 4√2·r pixels: 75 at r = 13.3.
        QVERIFY2(first.onRing >= 70 * image.devicePixelRatio(),
                 qPrintable(QString::number(first.onRing)));
        QCOMPARE(image.pixelColor((centres[0] * image.devicePixelRatio()).toPoint()), background());
        if (image.devicePixelRatio() > 1.0) {
            QVERIFY(!pixelDoubled(image, centres[0]));
        }
        // The later ring lies wholly over the earlier one at the same place.
        const RingScan last = scanRing(image, centres[2], colours[2], background());
        QCOMPARE(last.stray, 0);
        QCOMPARE(last.wrongColour, 0);
    }

    void ringsLieWhereThePointerWas_data()
    {
        // Where the centre falls within a device pixel.
        QTest::addColumn<QPointF>("within");
        QTest::newRow("on a corner") << QPointF(0.0, 0.0);
        QTest::newRow("a quarter in") << QPointF(0.25, 0.75);
        QTest::newRow("halfway") << QPointF(0.5, 0.5);
        QTest::newRow("three quarters in") << QPointF(0.75, 0.25);
    }

    void ringsLieWhereThePointerWas()
    {
        QFETCH(QPointF, within);
        const qreal ratio = form->devicePixelRatioF();
        const QPointF device(std::round(150 * ratio), std::round(120 * ratio));
        const QPointF centre = (device + within) / ratio;
        const QImage blank = picture();
        sendMove(*form, centre, Qt::LeftButton);
        const QImage image = picture();
        QCOMPARE(ringFault(blank, image, centre), std::string());
        const RingScan scan = scanRing(image, centre, ringColour(0), background());
        QCOMPARE(scan.stray, 0);
        QCOMPARE(scan.wrongColour, 0);
        QVERIFY2(scan.onRing >= 70 * ratio, qPrintable(QString::number(scan.onRing)));
    }

    void otherButtonsPaintNothing_data()
    {
        QTest::addColumn<Qt::MouseButtons>("buttons");
        QTest::newRow("none") << Qt::MouseButtons(Qt::NoButton);
        QTest::newRow("right") << Qt::MouseButtons(Qt::RightButton);
        QTest::newRow("middle") << Qt::MouseButtons(Qt::MiddleButton);
        QTest::newRow("left+right") << (Qt::LeftButton | Qt::RightButton);
        QTest::newRow("left+middle") << (Qt::LeftButton | Qt::MiddleButton);
        QTest::newRow("back") << Qt::MouseButtons(Qt::BackButton);
    }

    void otherButtonsPaintNothing()
    {
        QFETCH(Qt::MouseButtons, buttons);
        const QImage before = picture();
        sendMove(*form, {100, 100}, buttons);
        QCOMPARE(picture(), before);
        // Nothing was drawn from the random source, so the next ring has the first colour.
        sendMove(*form, {100, 100}, Qt::LeftButton);
        QCOMPARE(scanRing(picture(), {100, 100}, ringColour(0), background()).wrongColour, 0);
    }

    void aPressPaintsOnlyWhereItBegan_data()
    {
        const QPoint onExit(168 + 32, 296 + 16);
        QTest::addColumn<QPoint>("pressAt");
        QTest::addColumn<QList<QPoint>>("path");
        QTest::addColumn<QList<QPoint>>("rings");
        // Dragging off a pressed button takes the click back; the moves stay the button's.
        QTest::newRow("from Exit onto the canvas")
            << onExit << QList<QPoint>{{150, 200}, {100, 120}, {60, 60}} << QList<QPoint>{};
        // Pressed elsewhere on the button than the row before, or Qt takes it for a double click.
        QTest::newRow("from Exit, off, back and off again")
            << onExit - QPoint(12, 4)
            << QList<QPoint>{{120, 250}, {110, 240}, onExit + QPoint(5, 0), {60, 60}, {50, 50}}
            << QList<QPoint>{};
        // A stroke begun on the canvas goes on over the button.
        QTest::newRow("from the canvas over Exit")
            << QPoint(100, 250) << QList<QPoint>{{150, 300}, onExit, {300, 300}}
            << QList<QPoint>{{150, 300}, onExit, {300, 300}};
    }

    // Through the window, as the platform delivers them, so that Qt decides who gets each move.
    void aPressPaintsOnlyWhereItBegan()
    {
        QFETCH(QPoint, pressAt);
        QFETCH(QList<QPoint>, path);
        QFETCH(QList<QPoint>, rings);
        // The canvas, for a ring under the button is painted there but hidden.
        const QImage before = form->canvas().image().copy();
        QWindow* window = form->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, pressAt);
        for (const QPoint& at : path) {
            QTest::mouseMove(window, at);
        }
        // Tied to this scope, so that the guard cannot end a later test's event loops.
        const QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            QTest::mouseRelease(window, Qt::LeftButton, {}, path.back());
            QTimer::singleShot(200, &scope, [] { QCoreApplication::exit(99); });
        });
        QVERIFY2(QCoreApplication::exec() == 99, "released off the button, yet it was clicked");
        const QImage& after = form->canvas().image();
        if (rings.isEmpty()) {
            QCOMPARE(after, before);
            return;
        }
        for (qsizetype i = 0; i < rings.size(); ++i) {
            const RingScan scan =
                scanRing(after, rings[i], ringColour(static_cast<std::size_t>(i)), background());
            QVERIFY2(scan.onRing > 0, qPrintable(QStringLiteral("no ring %1").arg(i)));
        }
    }

    void modifiersAndExtraButtonsDoNotStopPainting()
    {
        sendMove(*form, {100, 100}, Qt::LeftButton | Qt::BackButton,
                 Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const RingScan scan = scanRing(picture(), {100, 100}, ringColour(0), background());
        QVERIFY(scan.onRing > 0);
        QCOMPARE(scan.wrongColour, 0);
    }

    void pointerMasks_data()
    {
        QTest::addColumn<Qt::MouseButtons>("buttons");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("shift");
        QTest::newRow("nothing") << Qt::MouseButtons() << Qt::KeyboardModifiers() << 0 << 0;
        QTest::newRow("all three")
            << (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)
            << (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier) << 7 << 7;
        QTest::newRow("right, ctrl") << Qt::MouseButtons(Qt::RightButton)
                                     << Qt::KeyboardModifiers(Qt::ControlModifier) << 2 << 2;
        QTest::newRow("middle, alt") << Qt::MouseButtons(Qt::MiddleButton)
                                     << Qt::KeyboardModifiers(Qt::AltModifier) << 4 << 4;
        QTest::newRow("extras left out")
            << (Qt::LeftButton | Qt::BackButton | Qt::ForwardButton | Qt::ExtraButton4)
            << (Qt::ShiftModifier | Qt::MetaModifier | Qt::KeypadModifier) << 1 << 1;
    }

    void pointerMasks()
    {
        QFETCH(Qt::MouseButtons, buttons);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, button);
        QFETCH(int, shift);
        QCOMPARE(kvarnel::buttonMask(buttons), button);
        QCOMPARE(kvarnel::shiftMask(modifiers), shift);
    }

    void ringsAtTheEdgeShowTheirVisiblePart()
    {
        const QColor colour = ringColour(0);
        sendMove(*form, {-5.0, 50.0}, Qt::LeftButton);
        const QImage image = picture();
        const RingScan scan = scanRing(image, {-5.0, 50.0}, colour, background());
        QCOMPARE(scan.stray, 0);
        QCOMPARE(scan.wrongColour, 0);
        // Only the arc right of x = 0 is on the canvas: about a third of the ring.
        QVERIFY2(scan.onRing > 20 * image.devicePixelRatio(),
                 qPrintable(QString::number(scan.onRing)));
    }

    void farAwayAndNonFiniteMovesLeaveThePictureAlone_data()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double big = std::numeric_limits<float>::max() / 15.0;
        QTest::addColumn<QPointF>("at");
        QTest::newRow("far left") << QPointF(-1.0e6, 100);
        QTest::newRow("far below") << QPointF(100, 3.0e7);
        QTest::newRow("largest float") << QPointF(big, -big);
        QTest::newRow("infinite") << QPointF(inf, -inf);
        QTest::newRow("NaN") << QPointF(std::nan(""), 100);
        QTest::newRow("just off the right edge") << QPointF(402 + 200.0 / 15.0 + 2.5, 100);
    }

    void farAwayAndNonFiniteMovesLeaveThePictureAlone()
    {
        QFETCH(QPointF, at);
        const QImage before = picture();
        sendMove(*form, at, Qt::LeftButton);
        QCOMPARE(picture(), before);
    }

    void repaintsOnlyTheRingsRectangle()
    {
        PaintSpy spy;
        form->installEventFilter(&spy);
        const QPointF centre(120, 90);
        sendMove(*form, centre, Qt::LeftButton);
        // Not QTRY_*: from Qt 6.8 on they narrow a std::chrono count to int in our own code.
        QVERIFY(QTest::qWaitFor([&] { return !spy.painted.isEmpty(); }));
        // An isolated move shows the ring's own box, not the tiles around it: on X11 a repaint
        // that overlaps the last one waits for a round trip to the server first.
        const double reach = 200.0 / 15.0 + 3.0;
        const QRectF allowed(
            QPointF(std::floor(centre.x() - reach), std::floor(centre.y() - reach)),
            QPointF(std::ceil(centre.x() + reach), std::ceil(centre.y() + reach)));
        QVERIFY2(allowed.contains(spy.painted.boundingRect()),
                 qPrintable(QStringLiteral("repainted %1,%2 %3x%4")
                                .arg(spy.painted.boundingRect().x())
                                .arg(spy.painted.boundingRect().y())
                                .arg(spy.painted.boundingRect().width())
                                .arg(spy.painted.boundingRect().height())));
    }

    void everyChangedPixelIsRepainted_data()
    {
        // A ring whose ideal circle crosses a tile's edge by a tenth of a pixel: only its
        // outermost pixels lie in the next tile.
        const double inside = 200.0 / 15.0 - 0.1;
        constexpr double edge = 6 * kvarnel::DirtyTiles::tileSize;
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<bool>("withinAFrame");
        for (const bool withinAFrame : {false, true}) {
            const char* when = withinAFrame ? "within a frame" : "at once";
            QTest::addRow("right edge, %s", when) << QPointF(edge - inside, 100) << withinAFrame;
            QTest::addRow("left edge, %s", when) << QPointF(edge + inside, 100) << withinAFrame;
            QTest::addRow("bottom edge, %s", when) << QPointF(100, edge - inside) << withinAFrame;
            QTest::addRow("top edge, %s", when) << QPointF(100, edge + inside) << withinAFrame;
        }
    }

    // grab() repaints the whole window, so what a move changed is read from the canvas's image
    // and held against the region the window was asked to repaint.
    void everyChangedPixelIsRepainted()
    {
        QFETCH(QPointF, centre);
        QFETCH(bool, withinAFrame);
        QTest::qWait(50);
        // Copied first, so that nothing slow comes between the two moves that share a frame.
        const QImage before = form->canvas().image().copy();
        PaintSpy spy;
        if (withinAFrame) {
            sendMove(*form, {330, 60}, Qt::LeftButton);
        }
        form->installEventFilter(&spy);
        sendMove(*form, centre, Qt::LeftButton);
        QCOMPARE(spy.paints, withinAFrame ? 0 : 1);
        QVERIFY(QTest::qWaitFor([&] { return spy.paints > 0; }));
        QTest::qWait(50);

        const QImage& after = form->canvas().image();
        const qreal ratio = after.devicePixelRatio();
        // A repaint of the whole window would prove nothing.
        QVERIFY(spy.painted.boundingRect().width() < 100);
        // Around this ring only: the first ring's pixels were shown before the spy looked.
        const QRect around =
            QRectF(centre * ratio - QPointF(20, 20) * ratio, QSizeF(40, 40) * ratio)
                .toAlignedRect()
                .intersected(after.rect());
        int changed = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                if (after.pixel(x, y) != before.pixel(x, y)) {
                    ++changed;
                    QVERIFY2(covers(spy.painted, x, y, ratio),
                             qPrintable(
                                 QStringLiteral("device pixel %1,%2 not repainted").arg(x).arg(y)));
                }
            }
        }
        QVERIFY(changed > 0);
    }

    void anIsolatedMoveShowsAtOnce()
    {
        QTest::qWait(50); // longer than a frame: the window is idle
        PaintSpy spy;
        form->installEventFilter(&spy);
        const QImage before = form->canvas().image().copy();
        sendMove(*form, {120, 90}, Qt::LeftButton);
        // Painted before the move's handling returned, with no turn of the event loop.
        QCOMPARE(spy.paints, 1);
        // Just the ring's own pixels, not rounded out: a wider rectangle would overlap the
        // previous ring's sooner, and on X11 such a repaint first waits for the server.
        const QImage& after = form->canvas().image();
        const qreal ratio = after.devicePixelRatio();
        QRectF changed;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (after.pixel(x, y) != before.pixel(x, y)) {
                    changed |= QRectF(x / ratio, y / ratio, 1 / ratio, 1 / ratio);
                }
            }
        }
        QVERIFY(!changed.isEmpty());
        QCOMPARE(spy.painted, QRegion(changed.toAlignedRect()));
    }

    void aFloodOfMovesIsShownOncePerFrame()
    {
        QTest::qWait(50);
        PaintSpy spy;
        form->installEventFilter(&spy);
        // Far more moves than one frame can show, all sent within it.
        for (int i = 0; i < 200; ++i) {
            sendMove(*form, {20.0 + (i * 37) % 360, 20.0 + (i * 53) % 250}, Qt::LeftButton);
        }
        QCOMPARE(spy.paints, 1);
        // The rest follow together in the next frame, and nothing is left out.
        QVERIFY2(QTest::qWaitFor([&] { return spy.paints == 2; }),
                 qPrintable(QStringLiteral("%1 paints").arg(spy.paints)));
        for (int i = 0; i < 200; ++i) {
            const QPoint centre(20 + (i * 37) % 360, 20 + (i * 53) % 250);
            QVERIFY2(spy.painted.contains(centre + QPoint(13, 0)),
                     qPrintable(QStringLiteral("ring %1 was not shown").arg(i)));
        }
        QTest::qWait(50);
        QCOMPARE(spy.paints, 2);
    }

    // A frame of a fast stroke repaints many tiles at once. Any that Qt blends on its thread pool
    // starts threads that keep a stack and an allocator arena each, and the window grows.
    void aFrameOfManyTilesIsPaintedOnTheWindowsThread()
    {
        // Ends the global pool's idle threads, so that only threads this repaint starts are
        // new; a thread is reported finished a moment before it is gone. From Qt 6.8 the
        // offscreen platform's own flush keeps threads of Qt's GUI pool, which stay.
        QThreadPool::globalInstance()->waitForDone();
        QSet<QString> before;
        static_cast<void>(QTest::qWaitFor([&] {
            before = pooledThreads();
            return before.isEmpty();
        }));
        QRegion columns;
        for (int x = 0; x < 402; x += 60) {
            columns += QRect(x, 0, 32, 280);
        }
        form->repaint(columns);
        QCOMPARE(pooledThreads() - before, QSet<QString>());
    }

    // A ring still waiting for its frame when the window grows must be shown, whether or not
    // the platform repaints the grown window whole.
    void aRingWaitingForItsFrameIsShownAfterTheWindowGrows()
    {
        QTest::qWait(50);
        sendMove(*form, {330, 60}, Qt::LeftButton);
        PaintSpy spy;
        form->installEventFilter(&spy);
        sendMove(*form, {120, 90}, Qt::LeftButton);
        QCOMPARE(spy.paints, 0);
        form->resize(900, 700);
        // And one in the area gained, before that frame.
        sendMove(*form, {700, 500}, Qt::LeftButton);
        QCOMPARE(spy.paints, 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return spy.painted.contains(QRect(120 - 14, 90 - 14, 29, 29)); }));
        QVERIFY(QTest::qWaitFor(
            [&] { return spy.painted.contains(QRect(700 - 14, 500 - 14, 29, 29)); }));
        const QImage image = picture();
        for (const auto& [centre, colour] :
             {std::pair{QPoint(120, 90), std::size_t{1}}, {QPoint(700, 500), std::size_t{2}}}) {
            const auto scan = scanRing(image, centre, ringColour(colour), background());
            QVERIFY2(scan.onRing >= 70 * image.devicePixelRatio(),
                     qPrintable(QStringLiteral("ring %1: %2").arg(colour).arg(scan.onRing)));
            QCOMPARE(scan.stray, 0);
        }
    }

    // At 1 kHz a frame holds many moves, so the window should repaint about once per display
    // frame: not at every move, and not every other frame. The median gap between repaints
    // stands for the rate, as a few late timers on a busy machine barely move it.
    void steadyMovesRepaintOncePerFrame()
    {
        const double frame = frameMilliseconds();
        QTest::qWait(50);
        PaintClock clock;
        form->installEventFilter(&clock);
        int moves = 0;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        feed.callOnTimeout([&] {
            sendMove(*form, {20.0 + (moves * 37) % 360, 20.0 + (moves * 53) % 250}, Qt::LeftButton);
            ++moves;
        });
        feed.start(1);
        QEventLoop second;
        QTimer::singleShot(1000, Qt::PreciseTimer, &second, &QEventLoop::quit);
        second.exec();
        feed.stop();
        form->removeEventFilter(&clock);

        const std::vector<double>& paints = clock.paints();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < paints.size(); ++i) {
            gaps.push_back(paints[i] - paints[i - 1]);
        }
        const double gap = median(gaps);
        const QString seen = QStringLiteral("%1 repaints for %2 moves, median gap %3 ms")
                                 .arg(paints.size())
                                 .arg(moves)
                                 .arg(gap, 0, 'f', 1);
        QVERIFY2(moves > 4 * static_cast<int>(paints.size()), qPrintable(seen));
        QVERIFY2(gap > 0.75 * frame && gap < 1.5 * frame, qPrintable(seen));
    }

    // A move that comes just after a repaint waits for the next frame; it must not wait longer.
    void aWaitingChangeIsShownWithinOneAndAHalfFrames()
    {
        const double frame = frameMilliseconds();
        PaintClock clock;
        form->installEventFilter(&clock);
        std::vector<double> waits;
        for (int i = 0; i < 21; ++i) {
            QTest::qWait(static_cast<int>(3 * frame));
            const QPointF shown(30.0 + 16 * i, 60);
            const QPointF waiting(30.0 + 16 * i, 200);
            sendMove(*form, shown, Qt::LeftButton);
            QVERIFY(clock.lastRegion().contains(shown.toPoint()));
            const std::size_t paints = clock.paints().size();
            const double sent = clock.nowMs();
            sendMove(*form, waiting, Qt::LeftButton);
            QCOMPARE(clock.paints().size(), paints);
            QVERIFY2(clock.waitForPaint(static_cast<int>(20 * frame)), "never shown");
            waits.push_back(clock.paints().back() - sent);
            QVERIFY(clock.lastRegion().contains(waiting.toPoint() + QPoint(13, 0)));
        }
        form->removeEventFilter(&clock);
        const double wait = median(waits);
        QVERIFY2(wait < 1.5 * frame,
                 qPrintable(QStringLiteral("median wait %1 ms").arg(wait, 0, 'f', 1)));
    }

    void buttonStaysPutWhenResized_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(900, 700);
        QTest::newRow("smaller") << QSize(120, 90);
        QTest::newRow("tiny") << QSize(1, 1);
    }

    void buttonStaysPutWhenResized()
    {
        QFETCH(QSize, size);
        form->resize(size);
        QCoreApplication::processEvents();
        QCOMPARE(exitButton().geometry(), QRect(168, 296, 65, 33));
    }

    void pictureSurvivesShrinkingAndRegrowing()
    {
        const QPointF centre(300, 200);
        sendMove(*form, centre, Qt::LeftButton);
        const QImage before = picture();
        form->resize(40, 30);
        QCoreApplication::processEvents();
        form->resize(800, 600);
        QCoreApplication::processEvents();
        const QImage after = picture();
        QCOMPARE(after.copy(before.rect()), before);
        // The new area is plain background.
        QCOMPARE(after.pixelColor(after.width() - 2, after.height() - 2), background());
        sendMove(*form, {700, 500}, Qt::LeftButton);
        const RingScan scan = scanRing(picture(), {700, 500}, ringColour(1), background());
        QVERIFY(scan.onRing > 0);
        QCOMPARE(scan.stray, 0);
    }

    void focusedExitTakesThePushButtonKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("status");
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << 0;
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0;
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 0;
        // The mnemonic wants Alt; a bare E must not press the button.
        QTest::newRow("E alone") << int(Qt::Key_E) << Qt::KeyboardModifiers() << 99;
    }

    void focusedExitTakesThePushButtonKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, status);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(QApplication::focusWidget(), &exitButton());
        // A focused autoDefault button outside a dialog draws as the default button.
        QVERIFY(!exitButton().isDefault());
        QCOMPARE(exitButton().geometry(), QRect(168, 296, 65, 33));
        // Through the window, as the platform delivers keys, so the focus decides who gets it.
        QTimer::singleShot(0, this, [&] {
            QTest::keyClick(form->windowHandle(), static_cast<Qt::Key>(key), modifiers);
        });
        const QObject scope;
        QTimer::singleShot(1000, &scope, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), status);
    }
};

QTEST_MAIN(FormTest)
#include "FormTest.moc"
