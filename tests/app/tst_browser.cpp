#include "app/Browser.h"

#include "app/AppDelegate.h"

#include "failures/FailureNotice.h"
#include "find/FindBar.h"
#include "history/HistoryStore.h"
#include "page/Page.h"
#include "page/PageStatus.h"
#include "support/RunUntil.h"
#include "support/TestGopherServer.h"
#include "window/BrowserWindow.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>

namespace {

constexpr int WaitMs = 60000; // a bound for a hang, far above any run

bool idle(const Page &page)
{
    return runUntil([&] { return !page.status().busy; }, WaitMs);
}

QStringList visits(Browser &browser)
{
    browser.historyRecorder.queue()->waitForDone();
    QStringList addresses;
    for (const QString &day : browser.historyRecorder.store->historyDates()) {
        for (const QString &entry : browser.historyRecorder.store->entriesForDate(day))
            addresses << entry.mid(entry.indexOf(QStringLiteral(" - ")) + 3);
    }
    return addresses;
}

// A program as it runs: the controller over its first window, shown with its
// first page (Home at start-up: neither pushed nor recorded), visits kept in
// a folder of the test's own.
struct Program {
    TestGopherServer server;
    QTemporaryDir historyDir;
    AppDelegate d;
    Browser &browser = *d.browser;
    BrowserWindow *first = d.mainWindow;

    Program()
    {
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n.\r\n");
        server.setReply("/slow", "iStill coming\tfake\t(NULL)\t0\r\n", TestGopherServer::Ending::KeepOpen);
        d.homeAddress = server.address(QStringLiteral("/home"));
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        first->show();
        first->currentPage()->open(d.homeAddress, std::nullopt, {Page::Reading::Stored, Page::Record::Push});
    }
    QString address(const char *selector) const { return server.address(QString::fromLatin1(selector)); }
    // A Go in the page, waited for.
    bool go(Page *page, const char *selector)
    {
        return page->open(address(selector), std::nullopt, {Page::Reading::Stored, Page::Record::Push}) && idle(*page);
    }
    // What the user's Ctrl+N does.
    BrowserWindow *newWindow(BrowserWindow *from)
    {
        const QList<BrowserWindow *> before = browser.windows();
        emit from->newWindowRequested();
        const QList<BrowserWindow *> after = browser.windows();
        return after.size() == before.size() + 1 ? after.last() : nullptr;
    }
    // Closes the window as the user does, and waits until it has left.
    bool close(BrowserWindow *window)
    {
        return window->close() && runUntil([&] { return !browser.windows().contains(window); }, WaitMs);
    }
    bool activate(BrowserWindow *window)
    {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
};

QStringList tab_addresses(const PageRecord &record)
{
    QStringList addresses;
    for (const PageRecord::Entry &entry : record.backForward)
        addresses << entry.address;
    return addresses;
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    // Every page of a window, the first and one made later, records its
    // visits in the one history and loads under the browser's limits.
    void everyPageUsesTheSharedServices()
    {
        TestGopherServer server;
        server.setReply("/a", "iPage A\tfake\t(NULL)\t0\r\n.\r\n");
        server.setReply("/b", "iPage B\tfake\t(NULL)\t0\r\n.\r\n");
        server.setReply("/large", QByteArray(4096, 'x'));
        QTemporaryDir historyDir;
        QVERIFY(historyDir.isValid());

        Browser browser;
        browser.historyRecorder.store = std::make_shared<HistoryStore>(historyDir.path());
        BrowserWindow *window = browser.newWindow();
        QCOMPARE(browser.windows(), QList<BrowserWindow *>{window});
        Page *first = window->currentPage();
        Page *later = window->newPage();
        const QString a = server.address(QStringLiteral("/a"));
        const QString b = server.address(QStringLiteral("/b"));
        // The window's first page is not recorded (the home page at start-up);
        // a page opened later records its first page too.
        for (Page *page : {first, later}) {
            for (const QString &address : {a, b}) {
                QVERIFY(page->open(address, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
                QVERIFY(idle(*page));
            }
        }
        QCOMPARE(visits(browser), (QStringList{b, a, b}));

        // A limit lowered for the program holds for a page made before.
        browser.pageSizeLimit = 1024;
        QVERIFY(later->open(server.address(QStringLiteral("/large")), std::nullopt,
                            {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*later));
        QCOMPARE(later->status().icon, PageStatus::Icon::Failed);
        QCOMPARE(later->status().text, QStringLiteral("Failed... (error %1)").arg(EFBIG));

        browser.closeWindows();
        QVERIFY(browser.windows().isEmpty());
    }

    // The controller's signals and per-page values are the current page's:
    // a page in the background sends nothing through them, and a switch
    // moves them over to the page shown.
    void controllerFollowsTheCurrentPage()
    {
        TestGopherServer server;
        server.setReply("/a", "iPage A\tfake\t(NULL)\t0\r\n.\r\n");
        QTemporaryDir historyDir;
        AppDelegate d;
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        Page *first = d.page();
        QCOMPARE(d.mainWindow->currentPage(), first);
        Page *later = d.mainWindow->newPage();
        QSignalSpy started(&d, &AppDelegate::loadStarted);
        QSignalSpy finished(&d, &AppDelegate::loadFinished);
        const QString a = server.address(QStringLiteral("/a"));

        QVERIFY(later->open(a, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*later));
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(d.page(), first);

        d.mainWindow->showPage(later);
        QCOMPARE(d.page(), later);
        QCOMPARE(d.contentView(), later->view());
        QCOMPARE(d.loadAddress(), a);
        QCOMPARE(d.SearchSheetWindow, later->searchPrompt().sheet());
        QCOMPARE(d.addressBar->text(), a);
        QVERIFY(first->open(a, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*first));
        QCOMPARE(started.count(), 0);
        d.goClicked();
        QVERIFY(idle(*later));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(later->backForward().addresses(), (QStringList{a, a}));
    }

    // A page the window makes later gets what every page gets (its find bar
    // and failure notice among them); the controller's are those of the page
    // on show, and a failure of a page in the background shows on its own.
    void laterPagesGetTheirComponents()
    {
        TestGopherServer server;
        server.setReply("/a", "iPage A\tfake\t(NULL)\t0\r\n.\r\n");
        QTemporaryDir historyDir;
        AppDelegate d;
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        FindBar *firstBar = d.findBar;
        FailureNotice *firstNotice = d.failureNotice;
        QVERIFY(firstBar && firstNotice);
        Page *later = d.mainWindow->newPage();
        QCOMPARE(d.findBar, firstBar);
        QCOMPARE(d.failureNotice, firstNotice);

        // Refused at once: nothing listens on port 1.
        QVERIFY(later->open(QStringLiteral("gopher://127.0.0.1:1/"), std::nullopt,
                            {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*later));
        QCOMPARE(later->status().icon, PageStatus::Icon::Failed);
        FailureNotice *laterNotice = later->findChild<FailureNotice *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(laterNotice && laterNotice != firstNotice);
        QVERIFY(!laterNotice->description().isEmpty());
        QVERIFY(firstNotice->description().isEmpty());

        d.mainWindow->showPage(later);
        QCOMPARE(d.failureNotice, laterNotice);
        QVERIFY(d.findBar && d.findBar != firstBar);
        d.mainWindow->showPage(d.mainWindow->pages().first());
        QCOMPARE(d.findBar, firstBar);
        QCOMPARE(d.failureNotice, firstNotice);
    }

    // Ctrl+N: a window of its own, shown beside the other, its first page
    // Home, pushed and recorded as a visit (the user opened it); the first
    // window's first page at start-up is not recorded.
    void newWindowOpensHome()
    {
        Program p;
        QVERIFY(idle(*p.first->currentPage()));
        BrowserWindow *second = p.newWindow(p.first);
        QVERIFY(second);
        QVERIFY(second->isVisible());
        QVERIFY(second->pos() != p.first->pos());
        Page *page = second->currentPage();
        QCOMPARE(second->pages(), QList<Page *>{page});
        QVERIFY(idle(*page));
        QCOMPARE(page->loadAddress(), p.d.homeAddress);
        QCOMPARE(page->backForward().addresses(), QStringList{p.d.homeAddress});
        QCOMPARE(visits(p.browser), QStringList{p.d.homeAddress});
        // Its pages are the program's: recorded, under its limits.
        QVERIFY(p.go(page, "/in-second"));
        QCOMPARE(visits(p.browser).size(), 2);
        // The controller stays with the first window.
        QCOMPARE(p.d.page(), p.first->currentPage());
        QCOMPARE(p.d.loadAddress(), p.d.homeAddress);

        // A window asked for from the second one is placed beside it.
        QVERIFY(p.activate(second));
        BrowserWindow *third = p.newWindow(second);
        QVERIFY(third);
        QVERIFY(third->pos() != second->pos());
        QVERIFY(idle(*third->currentPage()));
        QCOMPARE(p.browser.windows(), (QList<BrowserWindow *>{p.first, second, third}));
    }

    // The most recent window is the one active last, else the newest; each
    // window's other windows come in that order, without it.
    void mostRecentWindow()
    {
        Program p;
        QCOMPARE(p.browser.mostRecentWindow(), p.first);
        QCOMPARE(p.first->otherWindows(), QList<BrowserWindow *>{});
        BrowserWindow *second = p.newWindow(p.first);
        BrowserWindow *third = p.newWindow(p.first);
        QVERIFY(second && third);
        QVERIFY(p.activate(second));
        QCOMPARE(p.browser.mostRecentWindow(), second);
        QVERIFY(p.activate(p.first));
        QCOMPARE(p.browser.mostRecentWindow(), p.first);
        QCOMPARE(p.browser.windowsByRecency(), (QList<BrowserWindow *>{p.first, second, third}));
        QCOMPARE(third->otherWindows(), (QList<BrowserWindow *>{p.first, second}));
        QCOMPARE(p.first->otherWindows(), (QList<BrowserWindow *>{second, third}));
        // A new window is the most recent until another is activated.
        BrowserWindow *fourth = p.newWindow(p.first);
        QCOMPARE(p.browser.mostRecentWindow(), fourth);
        // A closed one is passed over.
        QVERIFY(p.activate(third));
        QVERIFY(p.close(third));
        QCOMPARE(p.browser.windowsByRecency(), (QList<BrowserWindow *>{fourth, p.first, second}));
        QCOMPARE(p.browser.mostRecentWindow(), fourth);
        QCOMPARE(second->otherWindows(), (QList<BrowserWindow *>{fourth, p.first}));
    }

    // A window the user closes, with several tabs and one still loading,
    // asks nothing: its loads end at once and it goes after its close; the
    // first window goes on working.
    void closingAnotherWindow()
    {
        Program p;
        BrowserWindow *second = p.newWindow(p.first);
        QVERIFY(second && idle(*second->currentPage()));
        Page *loading = second->newPage();
        QVERIFY(loading->open(p.address("/slow"), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(runUntil([&] { return p.server.requests.contains("/slow\r\n"); }, WaitMs));
        QVERIFY(loading->status().busy);
        const QPointer<BrowserWindow> gone(second);
        const QPointer<Page> goneTab(loading);

        QVERIFY(loading->transfer());
        QVERIFY(second->close());
        QVERIFY(!loading->transfer());
        QVERIFY(gone);
        QVERIFY(runUntil([&] { return p.browser.windows() == QList<BrowserWindow *>{p.first}; }, WaitMs));
        QVERIFY(runUntil([&] { return !gone && !goneTab; }, WaitMs));

        QVERIFY(p.go(p.first->currentPage(), "/after"));
        QCOMPARE(p.d.loadAddress(), p.address("/after"));
        QCOMPARE(p.browser.mostRecentWindow(), p.first);
        QVERIFY(p.newWindow(p.first));
    }

    // The first window closed while another stays: the program goes on in
    // the other; the controller's window stays, hidden, with one page and
    // no load, so that nothing that points into it dangles.
    void closingTheFirstWindow()
    {
        Program p;
        QVERIFY(idle(*p.first->currentPage()));
        Page *loading = p.first->newPage();
        QVERIFY(loading->open(p.address("/slow"), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        p.first->showPage(loading);
        QVERIFY(runUntil([&] { return p.server.requests.contains("/slow\r\n"); }, WaitMs));
        BrowserWindow *second = p.newWindow(p.first);
        QVERIFY(second && idle(*second->currentPage()));

        QVERIFY(p.close(p.first));
        QCOMPARE(p.browser.windows(), QList<BrowserWindow *>{second});
        QCOMPARE(p.browser.mostRecentWindow(), second);
        QCOMPARE(second->otherWindows(), QList<BrowserWindow *>{});
        QVERIFY(!p.first->isVisible());
        QCOMPARE(p.first->pages().size(), 1);
        QVERIFY(!p.first->currentPage()->status().busy);
        QCOMPARE(p.d.page(), p.first->currentPage());
        QVERIFY(p.d.goButton->isEnabled());

        QVERIFY(p.go(second->currentPage(), "/still-working"));
        BrowserWindow *third = p.newWindow(second);
        QVERIFY(third && idle(*third->currentPage()));
        QCOMPARE(p.browser.windows(), (QList<BrowserWindow *>{second, third}));
        QVERIFY(p.close(second));
        QCOMPARE(p.browser.windows(), QList<BrowserWindow *>{third});
    }

    // The program quits when its last window closes: that window stays with
    // its tabs to the end, whichever it is and whatever runs first.
    void closingTheLastWindow_data()
    {
        QTest::addColumn<bool>("first");
        QTest::newRow("the first window") << true;
        QTest::newRow("a later window") << false;
    }
    void closingTheLastWindow()
    {
        QFETCH(bool, first);
        Program p;
        BrowserWindow *second = p.newWindow(p.first);
        QVERIFY(second);
        BrowserWindow *last = first ? p.first : second;
        QVERIFY(p.close(first ? second : p.first));
        QVERIFY(last->newPage() && last->newPage());
        QVERIFY(last->close());
        QTest::qWait(50); // what waits for the close runs
        QCOMPARE(p.browser.windows(), QList<BrowserWindow *>{last});
        QCOMPARE(last->pages().size(), 3);
        QCOMPARE(p.browser.mostRecentWindow(), last);
    }

    // A tab moved to another window, or to a new one, comes over with its
    // back/forward list and its page, loaded again there (neither a Go nor
    // a visit), and is gone from where it was; a window whose last tab it
    // was closes.
    void movingATab_data()
    {
        QTest::addColumn<bool>("toNewWindow");
        QTest::addColumn<bool>("lastTab");
        QTest::newRow("to another window") << false << false;
        QTest::newRow("to a new window") << true << false;
        QTest::newRow("the last tab, to another window") << false << true;
        QTest::newRow("the last tab, to a new window") << true << true;
    }
    void movingATab()
    {
        QFETCH(bool, toNewWindow);
        QFETCH(bool, lastTab);
        Program p;
        QVERIFY(idle(*p.first->currentPage()));
        BrowserWindow *from = p.newWindow(p.first);
        QVERIFY(from && idle(*from->currentPage()));
        Page *tab = lastTab ? from->currentPage() : from->newPage();
        if (!lastTab)
            from->showPage(tab);
        QVERIFY(p.go(tab, "/one"));
        QVERIFY(p.go(tab, "/two"));
        QVERIFY(p.go(tab, "/three"));
        tab->back();
        QVERIFY(idle(*tab));
        const PageRecord before = tab->record();
        QCOMPARE(before.index, lastTab ? 2 : 1);
        const QStringList visited = visits(p.browser);
        const qsizetype requests = p.server.requests.size();
        const QPointer<BrowserWindow> source(from);
        const QList<BrowserWindow *> windowsBefore = p.browser.windows();

        BrowserWindow *to = toNewWindow ? nullptr : p.first;
        emit from->moveTabRequested(tab, to);
        if (toNewWindow) {
            const QList<BrowserWindow *> now = p.browser.windows();
            QVERIFY(!now.isEmpty() && !windowsBefore.contains(now.last()));
            to = now.last();
            QCOMPARE(to->pages().size(), 1);
            QVERIFY(to->isVisible());
        } else {
            QCOMPARE(to->pages().size(), 2);
        }
        Page *moved = to->currentPage();
        QVERIFY(moved != tab);
        QVERIFY(idle(*moved));
        QCOMPARE(p.server.requests.size(), requests + 1);
        QCOMPARE(moved->loadAddress(), p.address("/two"));
        QCOMPARE(moved->backForward().addresses(), tab_addresses(before));
        QCOMPARE(moved->record(), before);
        QCOMPARE(visits(p.browser), visited);
        QCOMPARE(p.browser.mostRecentWindow(), to);
        moved->forward();
        QVERIFY(idle(*moved));
        QCOMPARE(moved->loadAddress(), p.address("/three"));

        if (lastTab) {
            QVERIFY(runUntil([&] { return !p.browser.windows().contains(source.data()); }, WaitMs));
            QVERIFY(runUntil([&] { return !source; }, WaitMs));
        } else {
            QCOMPARE(from->pages().size(), 1);
            QVERIFY(!from->pages().contains(tab));
            QVERIFY(p.browser.windows().contains(from));
        }
    }

    // A move that cannot be: to the window it is in, or of a page no window
    // has; nothing changes.
    void movingNowhere()
    {
        Program p;
        Page *tab = p.first->newPage();
        QCOMPARE(p.browser.moveTab(tab, p.first), nullptr);
        BrowserWindow elsewhere;
        QCOMPARE(p.browser.moveTab(elsewhere.currentPage(), nullptr), nullptr);
        QCOMPARE(p.first->pages().size(), 2);
        QCOMPARE(p.browser.windows(), QList<BrowserWindow *>{p.first});
    }

    // A quit closes every window before it ends: until it has ended, every
    // window is there with all its tabs (for what is kept of them).
    void quittingKeepsEveryWindowToTheEnd()
    {
        Program p;
        QVERIFY(p.first->newPage());
        BrowserWindow *second = p.newWindow(p.first);
        QVERIFY(second && second->newPage() && second->newPage());
        QList<BrowserWindow *> atQuit;
        qsizetype tabs = 0;
        const QMetaObject::Connection watch = connect(qApp, &QCoreApplication::aboutToQuit, this, [&] {
            atQuit = p.browser.windows();
            for (BrowserWindow *window : std::as_const(atQuit))
                tabs += window->pages().size();
        });
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        disconnect(watch);
        QCOMPARE(atQuit, (QList<BrowserWindow *>{p.first, second}));
        QCOMPARE(tabs, 5);
        QVERIFY(!p.first->isVisible() && !second->isVisible());
    }
};

QTEST_MAIN(BrowserTest)
#include "tst_browser.moc"
