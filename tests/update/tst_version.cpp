/*
 * Checks two functions through tables: AppDelegate::versionIsGreaterThan, which orders two version
 * strings, and UpdateVersion::isWellFormed, which decides whether text is a version at all. Each
 * slot ending in _data fills a table, and Qt Test runs the slot of the same name without that
 * ending once per row. The ordering gives a value even to malformed text, while the second
 * function refuses much of the same text, as "1.2b" shows in both tables.
 */
#include "app/AppDelegate.h"
#include "update/Version.h"

#include <QTest>

class TestVersion : public QObject {
    Q_OBJECT

private slots:
    void comparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("greater");
        QTest::newRow("minor up") << "1.2" << "1.1" << true;
        QTest::newRow("equal") << "1.1" << "1.1" << false;
        QTest::newRow("numeric, not by characters") << "1.10" << "1.9" << true;
        QTest::newRow("missing component counts 0") << "1.1.1" << "1.1" << true;
        QTest::newRow("trailing zero is equal") << "1.1.0" << "1.1" << false;
        QTest::newRow("shorter and smaller") << "1.0" << "1.0.5" << false;
        QTest::newRow("major up") << "2" << "1.9" << true;
        QTest::newRow("suffix after digits ignored") << "1.2b" << "1.1" << true;
        QTest::newRow("0b counts 0") << "2.0b" << "2.0" << false;
        QTest::newRow("letters first count 0") << "rc1.0" << "1.1" << false;
        QTest::newRow("empty") << "" << "1.1" << false;
        QTest::newRow("smaller first component wins over later ones") << "1.99" << "2.0" << false;
        QTest::newRow("negative component") << "-1" << "0" << false;
        QTest::newRow("leading white space and sign") << " +3" << "2" << true;
        // Read as 1, 0, 1 against 1, 0, 0, so the third component decides.
        QTest::newRow("empty component between dots") << "1..1" << "1.0.0" << true;
        // Both exceed 9223372036854775807 and clamp to that same value, so neither is greater.
        QTest::newRow("beyond 64 bits clamps, equal") << "99999999999999999999" << "99999999999999999998" << false;
    }
    void comparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, greater);
        QCOMPARE(AppDelegate::versionIsGreaterThan(a, b), greater);
        // A false row may hold an equal or a smaller pair, so the swapped result is known only for
        // true rows.
        if (greater) // never both ways
            QVERIFY(!AppDelegate::versionIsGreaterThan(b, a));
    }

    // What a version file must hold to be taken as a version at all.
    void wellFormed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("version");
        QTest::newRow("one number") << "2" << true;
        QTest::newRow("numbers and dots") << "1.10.3" << true;
        QTest::newRow("leading zeros") << "0010.0" << true;
        QTest::newRow("largest 64-bit component") << "9223372036854775807.1" << true;
        // One more than the largest signed 64-bit value in the row above.
        QTest::newRow("beyond 64 bits") << "9223372036854775808.1" << false;
        QTest::newRow("huge, a sign, an exponent") << "99999999999999999999999.-1.1e9" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("empty part") << "1..2" << false;
        QTest::newRow("trailing dot") << "1." << false;
        QTest::newRow("leading dot") << ".1" << false;
        QTest::newRow("plus sign") << "+1.2" << false;
        QTest::newRow("letters after digits") << "1.2b" << false;
        QTest::newRow("white space inside") << "1. 2" << false;
        // Arabic-Indic digits, which QChar::isDigit accepts; a check built on it would fail this
        // row.
        QTest::newRow("other digits than ASCII") << QString::fromUtf8("\u0661.\u0662") << false;
        QTest::newRow("full-width digits") << QString::fromUtf8("\uFF11.\uFF12") << false;
    }
    void wellFormed()
    {
        QFETCH(QString, text);
        QFETCH(bool, version);
        QCOMPARE(UpdateVersion::isWellFormed(text), version);
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
