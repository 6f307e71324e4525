#include "page/BackForwardList.h"

#include <QTest>

namespace {
// Addresses "p0", "p1", ...
QStringList pages(int from, int to)
{
    QStringList list;
    for (int i = from; i < to; ++i)
        list << QStringLiteral("p%1").arg(i);
    return list;
}

// "<" is Back, ">" is Forward (the entry they lead to made current, as a
// load started by them does), anything else is pushed.
void play(BackForwardList &list, const QStringList &steps)
{
    for (const QString &step : steps) {
        if (step == u"<")
            list.moveTo(list.previous());
        else if (step == u">")
            list.moveTo(list.next());
        else
            list.push(step);
    }
}

QStringList times(int count, const QString &step)
{
    return QStringList(count, step);
}

View::PagePlace placeAt(int top)
{
    View::PagePlace place;
    place.top = top;
    place.anchor = place.position = top + 1;
    return place;
}
} // namespace

class BackForwardListTest : public QObject {
    Q_OBJECT
private slots:
    void steps_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("forward");

        QTest::newRow("empty") << QStringList() << QStringList() << qint64(-1) << false << false;
        QTest::newRow("Back and Forward on an empty list")
            << QStringList{"<", ">"} << QStringList() << qint64(-1) << false << false;
        QTest::newRow("one page") << QStringList{"a"} << QStringList{"a"} << qint64(0) << false << false;
        QTest::newRow("same address twice gives two entries")
            << QStringList{"a", "a"} << QStringList{"a", "a"} << qint64(1) << true << false;
        QTest::newRow("twenty fit") << pages(0, 20) << pages(0, 20) << qint64(19) << true << false;
        QTest::newRow("21 pushes drop the first")
            << pages(0, 21) << pages(1, 21) << qint64(19) << true << false;
        QTest::newRow("30 pushes keep the newest 20")
            << pages(0, 30) << pages(10, 30) << qint64(19) << true << false;
        QTest::newRow("Back at position 0 does nothing")
            << QStringList{"a", "b", "<", "<", "<"} << QStringList{"a", "b"} << qint64(0) << false << true;
        QTest::newRow("Forward at the last position does nothing")
            << QStringList{"a", "b", ">"} << QStringList{"a", "b"} << qint64(1) << true << false;
        QTest::newRow("Back then Forward")
            << QStringList{"a", "b", "c", "<", "<", ">"} << QStringList{"a", "b", "c"} << qint64(1) << true
            << true;
        QTest::newRow("10 entries at 5: a push drops 6 to 9 and lands at 6")
            << pages(0, 10) + times(4, "<") + QStringList{"new"} << pages(0, 6) + QStringList{"new"}
            << qint64(6) << true << false;
        QTest::newRow("a push from position 0 keeps only it")
            << QStringList{"a", "b", "c", "<", "<", "d"} << QStringList{"a", "d"} << qint64(1) << true << false;
        QTest::newRow("the current address pushed after Back is a new entry")
            << QStringList{"a", "b", "<", "a"} << QStringList{"a", "a"} << qint64(1) << true << false;
        // The later entry goes before the count is checked: the oldest stays.
        QTest::newRow("full list: a push after Back drops nothing old")
            << pages(0, 20) + QStringList{"<", "new"} << pages(0, 19) + QStringList{"new"} << qint64(19) << true
            << false;
    }
    void steps()
    {
        QFETCH(QStringList, steps);
        BackForwardList list;
        play(list, steps);
        QTEST(list.addresses(), "addresses");
        QCOMPARE(list.count(), list.addresses().size());
        QTEST(qint64(list.index()), "index");
        QTEST(list.canGoBack(), "back");
        QTEST(list.canGoForward(), "forward");
        // What Back and Forward would load, and that they lead where they say.
        const QStringList addresses = list.addresses();
        const qint64 index = list.index();
        QCOMPARE(list.address(list.current()), addresses.value(index));
        QCOMPARE(list.previous() != BackForwardList::NoEntry, list.canGoBack());
        QCOMPARE(list.next() != BackForwardList::NoEntry, list.canGoForward());
        if (list.canGoBack())
            QCOMPARE(list.address(list.previous()), addresses.at(index - 1));
        if (list.canGoForward())
            QCOMPARE(list.address(list.next()), addresses.at(index + 1));
    }

    // Whoever holds an entry (the page on show, the load under way) finds
    // it, and its place, wherever it has moved; one dropped or cut off names
    // nothing, even once another entry stands where it stood.
    void entriesAndPlacesFollowTheirPages()
    {
        BackForwardList list;
        QList<BackForwardList::Entry> entries;
        for (const QString &address : pages(0, 20)) {
            entries << list.push(address);
            list.setPlace(entries.last(), placeAt(int(entries.size())));
        }
        QCOMPARE(list.place(entries.at(7)), placeAt(8));

        const BackForwardList::Entry newest = list.push(QStringLiteral("p20"));
        QCOMPARE(list.current(), newest);
        QCOMPARE(list.place(newest), View::PagePlace()); // the top until the page is left
        // The oldest has gone with its place; the others moved up one with theirs.
        QCOMPARE(list.positionOf(entries.first()), -1);
        QCOMPARE(list.address(entries.first()), QString());
        QCOMPARE(list.place(entries.first()), View::PagePlace());
        list.setPlace(entries.first(), placeAt(99)); // the page on show was p0: kept nowhere
        QCOMPARE(list.addresses(), pages(1, 21));
        for (int i = 1; i < 20; ++i) {
            QCOMPARE(list.positionOf(entries.at(i)), i - 1);
            QCOMPARE(list.address(entries.at(i)), QStringLiteral("p%1").arg(i));
            QCOMPARE(list.place(entries.at(i)), placeAt(i + 1));
        }
        QCOMPARE(list.entryAt(0), entries.at(1));
        QCOMPARE(list.entryAt(19), newest);
        QCOMPARE(list.entryAt(20), BackForwardList::NoEntry);
        QCOMPARE(list.entryAt(-1), BackForwardList::NoEntry);

        // Back to p10, then a push: p11 onwards are cut off.
        QVERIFY(list.moveTo(entries.at(10)));
        QCOMPARE(list.index(), 9);
        const BackForwardList::Entry cut = entries.at(11);
        const BackForwardList::Entry pushed = list.push(QStringLiteral("other"));
        QCOMPARE(list.addresses(), pages(1, 11) + QStringList{"other"});
        QCOMPARE(list.positionOf(pushed), 10);
        QVERIFY(pushed != cut); // stands where p11 stood, is not it
        QCOMPARE(list.positionOf(cut), -1);
        QCOMPARE(list.positionOf(newest), -1);
        QVERIFY(!list.moveTo(cut));
        QCOMPARE(list.index(), 10);
        list.setPlace(cut, placeAt(50));
        QCOMPARE(list.place(pushed), View::PagePlace());
        QCOMPARE(list.place(entries.at(10)), placeAt(11));
        QVERIFY(!list.moveTo(BackForwardList::NoEntry));
        list.setPlace(BackForwardList::NoEntry, placeAt(60));
        QCOMPARE(list.place(BackForwardList::NoEntry), View::PagePlace());
    }
};

QTEST_APPLESS_MAIN(BackForwardListTest)
#include "tst_backforwardlist.moc"
