/*
 * Tests View::looksLikeGopherMenu, which guesses from the text alone whether a response is a menu.
 * The rows pin down a score: among the first 15 lines that are neither blank nor a lone dot, a
 * line with a host counts one and an info line two, and the text is a menu once the score reaches
 * two fifths of the lines counted.
 */
#include "view/MenuDetection.h"

#include <QTest>

namespace {
// Only the host varies, as it is the field that decides whether such a line scores.
QString menuLine(const QString &host = QStringLiteral("example.org"))
{
    return QStringLiteral("1Docs\t/docs\t") + host + QStringLiteral("\t70\n");
}
QString repeated(const QString &line, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}
// Has no tab and does not begin with a lower-case i, so it adds to the lines counted but not to
// the score.
const QString prose = QStringLiteral("Plain words without any tab\n");
} // namespace

class MenuDetectionTest : public QObject {
    Q_OBJECT
private slots:
    void detection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("menu");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("terminator only") << ".\r\n" << false;
        QTest::newRow("terminator without line end") << "." << false;
        QTest::newRow("blank lines") << " \t\r\n\r\n   \n\u00a0\n" << false;
        QTest::newRow("prose") << repeated(prose, 3) << false;
        QTest::newRow("one info line without tab") << "iHello" << true;
        // One line in five begins with i and counts two: 2 of 5 is exactly the two fifths needed.
        QTest::newRow("info word in prose: 2 of 5")
            << prose + prose + "it was a dark night\n" + prose + prose << true;
        QTest::newRow("info only") << repeated("iinfo\tfake\t(NULL)\t0\n", 20) << true;
        QTest::newRow("4 of 10 is exactly two fifths")
            << repeated(menuLine(), 4) + repeated(prose, 6) << true;
        QTest::newRow("6 of 15 is exactly two fifths")
            << repeated(prose, 9) + repeated(menuLine(), 6) << true;
        QTest::newRow("3 of 10") << repeated(menuLine(), 3) + repeated(prose, 7) << false;
        QTest::newRow("empty host") << "1Docs\t/docs\t\t70\n" << false;
        QTest::newRow("host of 252") << menuLine(QString(252, u'h')) << true;
        QTest::newRow("host of 253") << menuLine(QString(253, u'h')) << false;
        QTest::newRow("host is last field, trailing tabs")
            << "1Docs\t/docs\texample.org\t\t\t\n" << true;
        QTest::newRow("ends in tab after selector: 2 fields") << "0Readme\t/readme\t\n" << false;
        QTest::newRow("indented line") << "   \t1Docs\t/docs\texample.org\t70\n" << true;
        QTest::newRow("CR LF ends") << repeated("1Docs\t/docs\texample.org\t70\r\n", 3) + ".\r\n" << true;
        QTest::newRow("menu lines after 15 prose lines are never examined")
            << repeated(prose, 15) + repeated(menuLine(), 100) << false;
        // With both dots skipped the score is 1 of 2 lines; counted, they would make it 1 of 4,
        // too few.
        QTest::newRow("terminator among first lines is passed over")
            << ".\n" + repeated(prose, 1) + ".\n" + repeated(menuLine(), 1) << true;
        QTest::newRow("blank lines do not count")
            << repeated("\n", 40) + repeated(prose, 3) + repeated(menuLine(), 2) << true;
        // Counts one, not two, so 1 of 3 falls short; as an info line it would give 2 of 3.
        QTest::newRow("upper-case I scores by its host")
            << "IImage\t/pic\texample.org\t70\n" + repeated(prose, 2) << false;
        QTest::newRow("any type with a host scores")
            << "?Odd\t/odd\texample.org\t70\n" + prose << true;
        QTest::newRow("CR-only line ends make one line")
            << repeated("1Docs\t/docs\texample.org\t70\r", 3) << true;
        QTest::newRow("NUL bytes") << QString(QChar(0)) + "\n" + QString(3, QChar(0)) << false;
    }
    void detection()
    {
        QFETCH(QString, text);
        QFETCH(bool, menu);
        QCOMPARE(View::looksLikeGopherMenu(text), menu);
    }

};

QTEST_APPLESS_MAIN(MenuDetectionTest)
#include "tst_menudetection.moc"
