// The man page's numbers are prose, written by hand: each is read from the page and held to
// what the program itself does, so that the page cannot drift from the program unnoticed.
#include "CircleBrush.h"
#include "Twips.h"
#include "frmNolk.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <cmath>

namespace {

// The page's text as a reader sees it, its lines joined: fonts and hyphenation marks dropped,
// special characters as they print.
QString pageText()
{
    QFile page(QStringLiteral(KVARNEL_MAN_PAGE));
    if (!page.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", KVARNEL_MAN_PAGE);
    }
    QString text = QString::fromUtf8(page.readAll());
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
    text.replace(QStringLiteral("\\(mu"), QStringLiteral("×"));
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.remove(QStringLiteral("\\%"));
    text.remove(QRegularExpression(QStringLiteral(R"(^\.[A-Z]+ ?)"),
                                   QRegularExpression::MultilineOption));
    return text.simplified();
}

// Every match of `pattern` in the page, each as its captured numbers.
QList<QList<int>> numbersOf(const QString& text, const QString& pattern)
{
    QList<QList<int>> found;
    auto matches = QRegularExpression(pattern).globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QList<int> numbers;
        for (int i = 1; i <= match.lastCapturedIndex(); ++i) {
            numbers.append(match.captured(i).toInt());
        }
        found.append(numbers);
    }
    return found;
}

} // namespace

class ManPageTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        text_ = pageText();
        QVERIFY2(text_.contains(QStringLiteral("EXIT STATUS")), "the page has no EXIT STATUS");
    }

    // Every length in twips that the page gives is the brush's radius, and its pixels are the
    // radius at 96 dpi.
    void givesTheRingsRadius()
    {
        const auto radii = numbersOf(text_, QStringLiteral(R"((\d+) twips)"));
        QVERIFY2(!radii.isEmpty(), "the page gives no radius in twips");
        for (const auto& radius : radii) {
            QCOMPARE(radius.at(0), static_cast<int>(kvarnel::brushRadiusTwips));
        }
        const auto pixels = numbersOf(text_, QStringLiteral(R"(twips \(about (\d+) pixels)"));
        QCOMPARE(pixels.size(), 1);
        QCOMPARE(pixels.at(0).at(0),
                 static_cast<int>(std::lround(kvarnel::pixelsFromTwips(kvarnel::brushRadiusTwips))));
    }

    // The drawing area's size, and at scale 2 its device pixels, are the window's own.
    void givesTheWindowsSize()
    {
        frmNolk form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize size = form.size();

        const auto plain = numbersOf(text_, QStringLiteral(R"(drawing area is (\d+) × (\d+) pixels)"));
        QCOMPARE(plain.size(), 1);
        QCOMPARE(QSize(plain.at(0).at(0), plain.at(0).at(1)), size);

        const auto scaled = numbersOf(
            text_, QStringLiteral(R"(at 2 its drawing area is (\d+) × (\d+) device pixels instead of (\d+) × (\d+))"));
        QCOMPARE(scaled.size(), 1);
        QCOMPARE(QSize(scaled.at(0).at(0), scaled.at(0).at(1)), size * 2);
        QCOMPARE(QSize(scaled.at(0).at(2), scaled.at(0).at(3)), size);
    }

private:
    QString text_;
};

QTEST_MAIN(ManPageTest)
#include "ManPageTest.moc"
