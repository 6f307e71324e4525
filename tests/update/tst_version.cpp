/*
 * Checks how AppDelegate::versionIsGreaterThan orders version strings. A table supplies pairs with
 * the expected answer, and one test function runs for each row; where a is greater, it also asks
 * with the pair swapped, which must give false.
 */
#include "app/AppDelegate.h"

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
        // Compared as text, "1.10" would come before "1.9", since '1' is below '9'; as numbers, 10
        // is above 9.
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
        // The empty middle component counts as 0, so this compares 1.0.1 with 1.0.0.
        QTest::newRow("empty component between dots") << "1..1" << "1.0.0" << true;
        // Both have twenty digits, above the largest 64-bit value, so they clamp to the same
        // number.
        QTest::newRow("beyond 64 bits clamps, equal") << "99999999999999999999" << "99999999999999999998" << false;
    }
    void comparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, greater);
        QCOMPARE(AppDelegate::versionIsGreaterThan(a, b), greater);
        if (greater) // never both ways
            QVERIFY(!AppDelegate::versionIsGreaterThan(b, a));
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
