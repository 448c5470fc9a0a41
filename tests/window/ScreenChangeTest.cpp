// The window moved between a screen at pixel ratio 1 and one at 2, both ways, on an offscreen
// platform with the two screens of two-screens.json. Their ratios come from Qt's own per-screen
// scale factors, which every Qt version applies alike, and not from the offscreen plugin, whose
// reading of its configuration changed between Qt 6.4 and 6.8.
#include "AppSetup.h"
#include "ColourSequence.h"
#include "RingScan.h"
#include "frmNolk.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <cmath>
#include <memory>

namespace {

constexpr QPoint onMonitor(215, 113);
constexpr QPoint onLaptop(1600 + 215, 113);

QPoint placeAt(qreal ratio)
{
    return ratio == 1.0 ? onMonitor : onLaptop;
}

void sendMove(QWidget& target, QPointF at)
{
    QMouseEvent move(QEvent::MouseMove, at, target.mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&target, &move);
}

// The largest size the window has had, since the canvas keeps what was painted there when the
// window shrinks. Moving to a screen of another scale factor, Qt 6.8 keeps the window's device
// pixels for a moment, which is another size in logical pixels; Qt 6.4 does not.
class LargestSize final : public QObject {
public:
    QSize largest;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            largest = largest.expandedTo(static_cast<QResizeEvent*>(event)->size());
        }
        return QObject::eventFilter(watched, event);
    }
};

std::unique_ptr<frmNolk> shownAt(QPoint place)
{
    auto form = std::make_unique<frmNolk>();
    form->move(place);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) {
        return {};
    }
    return form;
}

// Device pixels within a ring's reach of `centre` that are not background.
QImage inkAround(const QImage& image, QPointF centre, QColor background)
{
    const qreal ratio = image.devicePixelRatio();
    const int reach = static_cast<int>(std::ceil((200.0 / 15.0 + 3.0) * ratio));
    const QPoint c = (centre * ratio).toPoint();
    QImage ink(2 * reach + 1, 2 * reach + 1, QImage::Format_Mono);
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) {
            const QPoint at = c + QPoint(x - reach, y - reach);
            ink.setPixel(x, y, image.valid(at) && image.pixelColor(at) != background ? 1 : 0);
        }
    }
    return ink;
}

} // namespace

class ScreenChangeTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kvarnel::configureApplication();
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::screenAt(onMonitor)->devicePixelRatio(), 1.0);
        QCOMPARE(QGuiApplication::screenAt(onLaptop)->devicePixelRatio(), 2.0);
    }

    void movingToAnotherRatioKeepsThePictureAndPaintsSharp_data()
    {
        QTest::addColumn<qreal>("from");
        QTest::addColumn<qreal>("to");
        QTest::newRow("down, 2 to 1") << 2.0 << 1.0;
        QTest::newRow("up, 1 to 2") << 1.0 << 2.0;
    }

    void movingToAnotherRatioKeepsThePictureAndPaintsSharp()
    {
        QFETCH(qreal, from);
        QFETCH(qreal, to);
        const std::unique_ptr<frmNolk> form = shownAt(placeAt(from));
        QVERIFY(form);
        QCOMPARE(form->devicePixelRatioF(), from);
        LargestSize sizes;
        sizes.largest = form->size();
        form->installEventFilter(&sizes);
        const QColor background = form->palette().color(form->backgroundRole());
        const QPointF old(100.3, 100.6);
        sendMove(*form, old);

        form->move(placeAt(to));
        // Not QTRY_COMPARE: from Qt 6.8 on it narrows a std::chrono count in our own code.
        QVERIFY(QTest::qWaitFor([&] { return form->devicePixelRatioF() == to; }));
        const QImage moved = form->grab().toImage();
        QCOMPARE(moved.devicePixelRatio(), to);
        QCOMPARE(form->canvas().pixelRatio(), to);
        // No more memory than the new ratio needs for what the window has shown.
        QCOMPARE(form->canvas().image().size(),
                 QSize(static_cast<int>(std::ceil(sizes.largest.width() * to)),
                       static_cast<int>(std::ceil(sizes.largest.height() * to))));

        // The old ring is rescaled, so it may sit up to a pixel off its circle, but it is there.
        const RingScan kept =
            scanRing(moved, old, QColor::fromRgb(golden::firstRings[0].rgb), background, to + 1.0);
        QCOMPARE(kept.stray, 0);
        QCOMPARE(kept.wrongColour, 0);
        QVERIFY2(kept.onRing >= 70 * std::min(from, to), qPrintable(QString::number(kept.onRing)));

        // A new ring has exactly the pixels of the same ring in a window that opened there.
        const QPointF fresh(250.4, 150.2);
        sendMove(*form, fresh);
        const std::unique_ptr<frmNolk> reference = shownAt(placeAt(to));
        QVERIFY(reference);
        sendMove(*reference, fresh);
        const QImage painted = form->grab().toImage();
        const RingScan sharp =
            scanRing(painted, fresh, QColor::fromRgb(golden::firstRings[1].rgb), background);
        QCOMPARE(sharp.stray, 0);
        QCOMPARE(sharp.wrongColour, 0);
        QCOMPARE(inkAround(painted, fresh, background),
                 inkAround(reference->grab().toImage(), fresh, background));
    }
};

QTEST_MAIN(ScreenChangeTest)
#include "ScreenChangeTest.moc"
