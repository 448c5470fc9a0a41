// A long painting session through the real window: memory must stay flat and every move must
// keep painting, in step with the colour sequence.
#include "ColourSequence.h"
#include "Resident.h"
#include "frmNolk.h"

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <unistd.h>

namespace {

long residentKiB()
{
    return memory::resident(getpid()).total;
}

} // namespace

class SoakTest final : public QObject {
    Q_OBJECT

private slots:
    void aMillionMovesKeepMemoryFlat()
    {
        constexpr int moves = 1'000'000;
        constexpr int warmUp = 20'000;
        constexpr int sampleEvery = 9'973;
        constexpr double radius = 200.0 / 15.0;

        frmNolk form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const golden::Sequence colours(moves);
        long afterWarmUp = 0;
        int samples = 0;

        for (int i = 0; i < moves; ++i) {
            const QPointF at(20 + (i * 7) % 360, 20 + (i * 13) % 250);
            QMouseEvent move(QEvent::MouseMove, at, form.mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&form, &move);
            const QColor colour = QColor::fromRgb(colours[static_cast<std::size_t>(i)].rgb);
            // Let repaints happen as they would between bursts of real input.
            if (i % 256 == 0) {
                QCoreApplication::processEvents();
            }
            if (i == warmUp) {
                afterWarmUp = residentKiB();
            }
            if (i % sampleEvery == 0) {
                // The newest ring lies on top, so its right-most point has its colour. A move
                // that failed to paint or to take its colour would show here, or at every
                // sample after it.
                const QImage image =
                    form.grab(QRect(at.toPoint() + QPoint(-20, -20), QSize(41, 41))).toImage();
                const double ratio = image.devicePixelRatio();
                bool found = false;
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const QPoint p((QPointF(20.5 + radius + dx, 20.5) * ratio).toPoint());
                    found = image.pixelColor(p) == colour;
                }
                QVERIFY2(found,
                         qPrintable(QStringLiteral("move %1 did not paint its ring").arg(i)));
                ++samples;
            }
        }
        QCoreApplication::processEvents();
        const long growth = residentKiB() - afterWarmUp;
        qInfo("resident after %d moves: %ld KiB; growth since move %d: %ld KiB; %d samples", moves,
              residentKiB(), warmUp, growth, samples);
        QVERIFY2(growth <= 512, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
    }
};

QTEST_MAIN(SoakTest)
#include "SoakTest.moc"
