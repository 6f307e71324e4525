/*
 * Checks two text helpers: a lenient integer parser, run once per row of a table, and a trimmer,
 * checked on a single string.
 */
#include "base/TextRules.h"

#include <QTest>

class TextRulesTest : public QObject {
    Q_OBJECT
private slots:
    void integerValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "105" << qint64(105);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("letters") << "abc" << qint64(0);
        // Reading stops at the first non-digit and keeps what came before, so 70 comes back rather
        // than 0.
        QTest::newRow("trailing letters") << "70abc" << qint64(70);
        QTest::newRow("leading space") << " \t42" << qint64(42);
        QTest::newRow("plus") << "+7" << qint64(7);
        QTest::newRow("minus") << "-12" << qint64(-12);
        QTest::newRow("sign only") << "-" << qint64(0);
        // Only one sign is accepted; the second stands where a digit must, so the result is 0, not
        // -3.
        QTest::newRow("double sign") << "+-3" << qint64(0);
        QTest::newRow("max") << "9223372036854775807" << std::numeric_limits<qint64>::max();
        // Twenty digits exceed 64 bits; the result must stick at the limit, not wrap.
        QTest::newRow("over max") << "99999999999999999999" << std::numeric_limits<qint64>::max();
        // The magnitude is one more than the maximum, so it has no positive qint64 counterpart.
        QTest::newRow("min") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
        QTest::newRow("under min") << "-99999999999999999999" << std::numeric_limits<qint64>::min();
    }
    void integerValue()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(TextRules::integerValue(text), value);
    }
    void trimming()
    {
        // Tab, line ends, NEL and the separator categories go; other text stays.
        const QString text = QString::fromUtf16(u"\t\u00a0\u2028 a\tb \r\n\u0085\u2029\u3000");
        // The tab between the letters survives because only the ends are trimmed.
        QCOMPARE(TextRules::trimmed(text).toString(), QStringLiteral("a\tb"));
    }
};

QTEST_APPLESS_MAIN(TextRulesTest)
#include "tst_textrules.moc"
