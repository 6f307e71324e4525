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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_MAIN(BrowserTest)
#include "tst_browser.moc"
