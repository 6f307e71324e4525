// The tab bar and the closed tabs: a window of one page looks as it did
// without tabs; tabs are named after their pages, follow them when dragged
// and go with them; closed tabs come back newest first.

#include "window/ClosedTabs.h"
#include "window/PageTabs.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// A window's page area under its tab bar, and the same page area alone.
struct Frame {
    Frame(bool withTabs)
    {
        widget.resize(600, 400);
        auto *layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (withTabs) {
            tabs = new PageTabs;
            layout->addWidget(tabs);
        }
        page = new QWidget;
        layout->addWidget(page, 1);
    }
    QWidget widget;
    PageTabs *tabs = nullptr;
    QWidget *page = nullptr;
};

PageRecord shown(const QString &address)
{
    PageRecord record;
    record.backForward = {{address, {}}};
    record.index = 0;
    record.address = address;
    return record;
}

} // namespace

class PageTabsTest : public QObject {
    Q_OBJECT

private slots:
    void pageName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << "gopher://h.example/docs/notes/c.txt" << "c.txt";
        QTest::newRow("menu") << "gopher://h.example/docs/notes/" << "notes";
        QTest::newRow("root") << "gopher://h.example/" << "h.example";
        QTest::newRow("no selector") << "gopher://h.example" << "h.example";
        QTest::newRow("slashes only") << "gopher://h.example///" << "h.example";
        QTest::newRow("port") << "gopher://h.example:7070/x" << "x";
        QTest::newRow("raw selector") << "gopher://h.example:70:raw/about.txt" << "about.txt";
        QTest::newRow("standard URL form") << "gopher://h.example/1/phlog" << "phlog";
        QTest::newRow("IPv6") << "gopher://[::1]:7070/" << "::1";
        QTest::newRow("hidden controls") << QString("gopher://h/evil\u202Eexe.txt") << "evil<U+202E>exe.txt";
        QTest::newRow("search") << "gopher://h.example/7/find" << "find";
        QTest::newRow("nothing yet") << "" << "New Tab";
    }
    void pageName()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(PageTabs::pageName(address), name);
    }

    void hugeSelectorIsCut()
    {
        const QString name = PageTabs::pageName("gopher://h/" + QString(4 * 1024 * 1024, u'x'));
        QCOMPARE(name.size(), PageTabs::MaxNameLength + 1);
        QVERIFY(name.endsWith(QChar(0x2026)));
        PageTabs tabs;
        QObject page;
        tabs.addPage(&page, "gopher://h/" + QString(1024 * 1024, u'y'));
        QVERIFY(tabs.tabToolTip(0).size() < 2 * PageTabs::MaxToolTipLength);
        tabs.resize(800, 40);
        tabs.show();
        QVERIFY(tabs.tabRect(0).width() < 600);
    }

    // With one page the bar is hidden and the page area is where it was
    // without tabs, to the pixel; from the second page on the bar shows.
    void onePageLooksAsBefore()
    {
        Frame plain(false);
        Frame tabbed(true);
        plain.widget.show();
        tabbed.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabbed.widget));
        QObject first;
        QObject second;

        tabbed.tabs->addPage(&first, "gopher://h/");
        QApplication::processEvents();
        QVERIFY(!tabbed.tabs->isVisible());
        QCOMPARE(tabbed.page->geometry(), plain.page->geometry());

        tabbed.tabs->addPage(&second, "gopher://h/two");
        QApplication::processEvents();
        QVERIFY(tabbed.tabs->isVisible());
        QVERIFY(tabbed.page->geometry().top() >= tabbed.tabs->height());
        QVERIFY(tabbed.tabs->height() > 0);

        tabbed.tabs->removePage(&first);
        QApplication::processEvents();
        QVERIFY(!tabbed.tabs->isVisible());
        QCOMPARE(tabbed.page->geometry(), plain.page->geometry());
        QCOMPARE(tabbed.tabs->pageAt(0), &second);
        // The bar takes no focus: Tab goes round the window as before.
        QCOMPARE(tabbed.tabs->focusPolicy(), Qt::NoFocus);
    }

    void titleToolTipAndBusyMark()
    {
        PageTabs tabs;
        QObject page;
        QCOMPARE(tabs.addPage(&page), 0);
        QCOMPARE(tabs.tabText(0), "New Tab");
        QVERIFY(tabs.tabToolTip(0).isEmpty());

        tabs.setAddress(&page, "gopher://h.example/docs/<b>bold");
        QCOMPARE(tabs.tabText(0), "<b>bold");
        QCOMPARE(tabs.address(0), "gopher://h.example/docs/<b>bold");
        // The tooltip shows the address as text, never as markup.
        QVERIFY(tabs.tabToolTip(0).contains("&lt;b&gt;"));
        QVERIFY(!tabs.isBusy(0));
        QVERIFY(tabs.tabIcon(0).isNull());

        tabs.setBusy(&page, true);
        QVERIFY(tabs.isBusy(0));
        QVERIFY(!tabs.tabIcon(0).isNull());
        QCOMPARE(tabs.tabText(0), "<b>bold");
#if QT_CONFIG(accessibility)
        QCOMPARE(tabs.accessibleTabName(0), "<b>bold (loading)");
#endif
        // The mark stays while the load goes on to another address.
        tabs.setAddress(&page, "gopher://other.example/");
        QVERIFY(!tabs.tabIcon(0).isNull());
        QCOMPARE(tabs.tabText(0), "other.example");
        tabs.setBusy(&page, false);
        QVERIFY(tabs.tabIcon(0).isNull());
#if QT_CONFIG(accessibility)
        QCOMPARE(tabs.accessibleTabName(0), "other.example");
#endif
        // Pages without a tab are let be.
        QObject stranger;
        tabs.setBusy(&stranger, true);
        tabs.setAddress(&stranger, "gopher://x/");
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(tabs.indexOf(&stranger), -1);
        QCOMPARE(tabs.pageAt(5), nullptr);
    }

    // Dragged to a new order, each tab keeps its page, name and mark; the
    // chosen one stays chosen.
    void movedTabsKeepTheirPages()
    {
        PageTabs tabs;
        QVERIFY(tabs.isMovable());
        QObject a, b, c;
        tabs.addPage(&a, "gopher://h/a");
        tabs.addPage(&b, "gopher://h/b");
        tabs.addPage(&c, "gopher://h/c");
        tabs.setCurrentIndex(0);
        tabs.setBusy(&b, true);
        tabs.moveTab(0, 2);
        QCOMPARE(tabs.indexOf(&a), 2);
        QCOMPARE(tabs.indexOf(&b), 0);
        QCOMPARE(tabs.pageAt(1), &c);
        QCOMPARE(tabs.tabText(2), "a");
        QVERIFY(tabs.isBusy(0));
        QCOMPARE(tabs.currentIndex(), 2);

        // A new tab goes where it is put, and does not become the chosen one.
        QObject d;
        QCOMPARE(tabs.addPage(&d, "gopher://h/d", 1), 1);
        QCOMPARE(tabs.currentIndex(), 3);
        QCOMPARE(tabs.pageAt(3), &a);
        QCOMPARE(tabs.addPage(new QObject(&tabs), "gopher://h/e", 99), 4);
    }

    void tabGoesWithItsPage()
    {
        PageTabs tabs;
        QObject kept;
        auto page = std::make_unique<QObject>();
        tabs.addPage(&kept, "gopher://h/kept");
        tabs.addPage(page.get(), "gopher://h/gone");
        page.reset();
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(tabs.pageAt(0), &kept);
        // Removed first, a page going later changes nothing more.
        auto other = std::make_unique<QObject>();
        tabs.addPage(other.get());
        QCOMPARE(tabs.count(), 2);
        tabs.removePage(other.get());
        QCOMPARE(tabs.count(), 1);
        QObject late;
        tabs.addPage(&late);
        other.reset();
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(tabs.pageAt(1), &late);
    }

    void middleClickAsksToClose()
    {
        PageTabs tabs;
        QObject a, b;
        tabs.addPage(&a, "gopher://h/a");
        tabs.addPage(&b, "gopher://h/b");
        tabs.resize(500, 40);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QSignalSpy close(&tabs, &QTabBar::tabCloseRequested);
        QTest::mouseClick(&tabs, Qt::MiddleButton, {}, tabs.tabRect(1).center());
        QCOMPARE(close.size(), 1);
        QCOMPARE(close.at(0).at(0).toInt(), 1);
        QCOMPARE(tabs.count(), 2); // the window decides
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(1).center());
        QCOMPARE(tabs.currentIndex(), 1);
        QCOMPARE(close.size(), 1);
    }

    // Newest first, at most Limit, each with its list and place in the bar.
    void closedTabsComeBackNewestFirst()
    {
        ClosedTabs closed;
        QSignalSpy available(&closed, &ClosedTabs::availabilityChanged);
        QVERIFY(closed.isEmpty());
        QVERIFY(!closed.pop());

        closed.push(PageRecord(), 0); // never showed a page
        QVERIFY(closed.isEmpty());
        QCOMPARE(available.size(), 0);

        PageRecord withList = shown("gopher://h/one");
        withList.backForward.append(PageRecord::Entry{"gopher://h/two", {}});
        withList.index = 1;
        withList.query = "q";
        closed.push(withList, 3);
        closed.push(shown("gopher://h/later"), 0);
        QCOMPARE(available.size(), 1);
        QCOMPARE(available.at(0).at(0).toBool(), true);

        std::optional<ClosedTabs::Tab> tab = closed.pop();
        QVERIFY(tab);
        QCOMPARE(tab->page.address, "gopher://h/later");
        QCOMPARE(tab->position, 0);
        tab = closed.pop();
        QVERIFY(tab);
        QVERIFY(tab->page == withList);
        QCOMPARE(tab->position, 3);
        QCOMPARE(available.size(), 2);
        QCOMPARE(available.at(1).at(0).toBool(), false);
        QVERIFY(!closed.pop());

        for (int i = 0; i < ClosedTabs::Limit + 5; ++i)
            closed.push(shown(QStringLiteral("gopher://h/%1").arg(i)), i);
        QCOMPARE(closed.count(), ClosedTabs::Limit);
        QCOMPARE(closed.pop()->page.address, QStringLiteral("gopher://h/%1").arg(ClosedTabs::Limit + 4));
        closed.clear();
        QVERIFY(closed.isEmpty());
        QCOMPARE(available.size(), 4);
    }
};

QTEST_MAIN(PageTabsTest)
#include "tst_pagetabs.moc"
