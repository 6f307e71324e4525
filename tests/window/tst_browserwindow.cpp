#include "window/BrowserWindow.h"

#include "page/Page.h"
#include "page/PageStatus.h"
#include "page/SearchPrompt.h"
#include "support/RunUntil.h"
#include "support/TestGopherServer.h"
#include "view/PageView.h"
#include "view/SearchSheetWindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

constexpr int WaitMs = 60000; // a bound for a hang, far above any run

// A port nothing listens on: a connection to it is refused.
quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// What the window shows of a page, all of it.
struct Shown {
    QString bar;
    bool barTyped = false;
    QString status;
    bool connected = false;
    bool failed = false;
    bool spinning = false;
    bool go = false;
    bool home = false;
    bool back = false;
    bool forward = false;

    explicit Shown(const BrowserWindow &w)
        : bar(w.addressBar()->text()), barTyped(w.addressBar()->isModified()), status(w.statusLabel()->text()),
          connected(w.connectedImage()->isVisible()), failed(w.failedImage()->isVisible()),
          spinning(w.loadingSpinner()->isVisible() && w.loadingSpinner()->maximum() == 0),
          go(w.goButton()->isEnabled()), home(w.homeButton()->isEnabled()), back(w.backButton()->isEnabled()),
          forward(w.forwardButton()->isEnabled())
    {
    }
    friend bool operator==(const Shown &, const Shown &) = default;
};

QString describe(const Shown &s)
{
    return QStringLiteral("bar \"%1\"%2, status \"%3\"%4%5%6, go %7 home %8 back %9 forward %10")
        .arg(s.bar, s.barTyped ? QStringLiteral(" (typed)") : QString(), s.status,
             s.connected ? QStringLiteral(" connected") : QString(), s.failed ? QStringLiteral(" failed") : QString(),
             s.spinning ? QStringLiteral(" spinning") : QString())
        .arg(s.go)
        .arg(s.home)
        .arg(s.back)
        .arg(s.forward);
}

#define COMPARE_SHOWN(actual, expected)                                                                                \
    QVERIFY2((actual) == (expected),                                                                                   \
             qPrintable(QStringLiteral("shows %1, expected %2").arg(describe(actual), describe(expected))))

bool idle(const Page &page)
{
    return runUntil([&] { return !page.status().busy; }, WaitMs);
}

} // namespace

class BrowserWindowTest : public QObject {
    Q_OBJECT

private:
    TestGopherServer server;

private slots:
    void initTestCase()
    {
        const QByteArray port = QByteArray::number(server.port());
        server.setReply("/a", "1Docs\t/docs\t127.0.0.1\t" + port + "\r\n.\r\n");
        server.setReply("/docs", "A text page\r\n");
        server.setReply("/b", "iPage B\tfake\t(NULL)\t0\r\n.\r\n");
        server.setReply("/home", "iHome\tfake\t(NULL)\t0\r\n.\r\n");
    }

    // Two pages of one window: what the window shows is always the current
    // page's, all of it again on a switch; a page in the background loads
    // and fails without the window changing.
    void showsOnlyTheCurrentPage()
    {
        BrowserWindow w;
        w.show();
        Page *a = w.currentPage();
        QVERIFY(a);
        QSignalSpy added(&w, &BrowserWindow::pageAdded);
        Page *b = w.newPage();
        QCOMPARE(added.count(), 1);
        QCOMPARE(w.pages(), (QList<Page *>{a, b}));
        QCOMPARE(w.currentPage(), a);
        QVERIFY(a->view()->isVisible());
        QVERIFY(!b->view()->isVisible());

        // A: a menu, then its link: Back is open.
        const QString pageA = server.address(QStringLiteral("/a"));
        const QString docs = server.address(QStringLiteral("/docs"));
        w.addressBar()->setText(pageA);
        w.go();
        QVERIFY(idle(*a));
        QVERIFY(a->linkClicked(docs));
        QVERIFY(idle(*a));
        QCOMPARE(a->backForward().addresses(), (QStringList{pageA, docs}));
        const Shown shownA(w);
        QCOMPARE(shownA.bar, docs);
        QVERIFY(shownA.connected && !shownA.failed && !shownA.spinning);
        QVERIFY(shownA.back && !shownA.forward && shownA.go);

        // B fails in the background, loading and failing unseen.
        const QString refused = QStringLiteral("gopher://127.0.0.1:%1/b").arg(refusingPort());
        QVERIFY(b->open(refused, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(b->status().busy);
        COMPARE_SHOWN(Shown(w), shownA);
        QVERIFY(idle(*b));
        QCOMPARE(b->status().icon, PageStatus::Icon::Failed);
        COMPARE_SHOWN(Shown(w), shownA);

        // Shown, B brings all of its state: its address, its failure, its
        // empty list.
        QSignalSpy changed(&w, &BrowserWindow::currentPageChanged);
        w.showPage(b);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<Page *>(), b);
        QVERIFY(b->view()->isVisible());
        QVERIFY(!a->view()->isVisible());
        const Shown shownB(w);
        QCOMPARE(shownB.bar, refused);
        QCOMPARE(shownB.status, b->status().text);
        QVERIFY(shownB.status.startsWith(QStringLiteral("Failed... (error ")));
        QVERIFY(shownB.failed && !shownB.connected && !shownB.spinning);
        QVERIFY(!shownB.back && !shownB.forward && shownB.go && shownB.home);

        // A loads again in the background (Back): B's state stays on show,
        // the spinner too.
        a->back();
        QVERIFY(a->status().busy);
        COMPARE_SHOWN(Shown(w), shownB);
        QVERIFY(idle(*a));
        COMPARE_SHOWN(Shown(w), shownB);

        // A's state again, as it is now (back on its first page).
        w.showPage(a);
        const Shown again(w);
        QCOMPARE(again.bar, pageA);
        QCOMPARE(again.status, a->status().text);
        QVERIFY(again.connected && !again.failed);
        QVERIFY(!again.back && again.forward);

        // The spinner and a busy Go follow the current page too.
        QVERIFY(b->open(server.address(QStringLiteral("/b")), std::nullopt,
                        {Page::Reading::Stored, Page::Record::Push}));
        w.showPage(b);
        QVERIFY(Shown(w).spinning);
        QVERIFY(!w.goButton()->isEnabled() && !w.homeButton()->isEnabled());
        w.showPage(a);
        COMPARE_SHOWN(Shown(w), again);
        QVERIFY(idle(*b));
        COMPARE_SHOWN(Shown(w), again);
    }

    // Back, Forward and Home, button and shortcut alike, act on the current
    // page only; so does Go, with the bar's text.
    void actionsActOnTheCurrentPage()
    {
        BrowserWindow w;
        w.homeAddress = [this] { return server.address(QStringLiteral("/home")); };
        w.show();
        Page *a = w.currentPage();
        Page *b = w.newPage();
        const QString pageA = server.address(QStringLiteral("/a"));
        const QString docs = server.address(QStringLiteral("/docs"));
        const QString pageB = server.address(QStringLiteral("/b"));
        for (const QString &address : {pageA, docs}) {
            QVERIFY(a->open(address, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
            QVERIFY(idle(*a));
        }
        QVERIFY(b->open(pageB, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*b));

        QSignalSpy startedA(a, &Page::loadStarted);
        QSignalSpy startedB(b, &Page::loadStarted);
        QAction *back = w.action("actionBack");
        QAction *home = w.action("actionHome");
        QVERIFY(back && home && w.action("actionForward"));

        // B is current: it has nowhere to go back to, and A is not moved.
        w.showPage(b);
        back->trigger();
        w.backButton()->click(); // disabled: nothing
        QCOMPARE(startedA.count(), 0);
        QCOMPARE(startedB.count(), 0);

        // Home opens on B.
        home->trigger();
        QCOMPARE(startedB.count(), 1);
        QCOMPARE(startedB.at(0).at(0).toString(), server.address(QStringLiteral("/home")));
        QVERIFY(idle(*b));
        QCOMPARE(b->backForward().addresses(), (QStringList{pageB}));
        QCOMPARE(startedA.count(), 0);

        // A is current: Back moves A's list, not B's.
        w.showPage(a);
        back->trigger();
        QCOMPARE(startedA.count(), 1);
        QCOMPARE(startedA.at(0).at(0).toString(), pageA);
        QVERIFY(idle(*a));
        QCOMPARE(a->backForward().index(), 0);
        QCOMPARE(b->backForward().index(), 0);
        QCOMPARE(startedB.count(), 1);

        // Go loads the bar's text on the current page only.
        w.showPage(b);
        w.addressBar()->setText(docs);
        w.goButton()->click();
        QCOMPARE(startedB.count(), 2);
        QCOMPARE(b->loadAddress(), docs);
        QCOMPARE(startedA.count(), 1);
        QVERIFY(idle(*b));
    }

    // Typing not sent stays with its page across a switch; a page that
    // opens another address meanwhile shows that instead.
    void typingStaysWithItsPage()
    {
        BrowserWindow w;
        w.show();
        Page *a = w.currentPage();
        Page *b = w.newPage();
        const QString pageA = server.address(QStringLiteral("/a"));
        const QString pageB = server.address(QStringLiteral("/b"));
        QVERIFY(a->open(pageA, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*a));

        w.addressBar()->selectAll();
        QTest::keyClicks(w.addressBar(), QStringLiteral("gopher://typed.example/x"));
        w.showPage(b);
        QCOMPARE(w.addressBar()->text(), QString());
        w.showPage(a);
        QCOMPARE(w.addressBar()->text(), QStringLiteral("gopher://typed.example/x"));
        QVERIFY(w.addressBar()->isModified()); // Go reads it as typed
        QCOMPARE(a->address(), pageA);         // the page records nothing of it

        w.showPage(b);
        QVERIFY(a->open(pageA, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*a));
        w.showPage(a);
        QCOMPARE(w.addressBar()->text(), pageA);
        QVERIFY(!w.addressBar()->isModified());
        Q_UNUSED(pageB);
    }

    // A background page's search prompt waits for its page to be shown.
    void backgroundSheetWaits()
    {
        BrowserWindow w;
        w.show();
        Page *a = w.currentPage();
        Page *b = w.newPage();
        QVERIFY(b->linkClicked(QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port())));
        QVERIFY(!b->searchPrompt().sheet()->isVisible());
        QVERIFY(!a->searchPrompt().sheet()->isVisible());
        w.showPage(b);
        QVERIFY(b->searchPrompt().sheet()->isVisible());
        QVERIFY(!a->searchPrompt().sheet()->isVisible());
        b->searchPrompt().cancel();
    }

    // Closing a page during its load: the next one is shown, nothing of the
    // closed one arrives; the last page stays.
    void closingAPage()
    {
        BrowserWindow w;
        w.show();
        Page *a = w.currentPage();
        Page *b = w.newPage();
        QVERIFY(a->open(server.address(QStringLiteral("/a")), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(idle(*a));
        w.showPage(b);
        QVERIFY(b->open(server.address(QStringLiteral("/b")), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QPointer<Page> closed = b;
        QPointer<PageView> closedView = b->view();
        QVERIFY(w.closePage(b));
        QVERIFY(!closed);
        QCOMPARE(w.currentPage(), a);
        QCOMPARE(w.pages(), QList<Page *>{a});
        QVERIFY(a->view()->isVisible());
        QCOMPARE(w.addressBar()->text(), a->address());
        QVERIFY(w.goButton()->isEnabled());
        QVERIFY(w.connectedImage()->isVisible());
        QVERIFY(runUntil([&] { return !closedView; }, WaitMs));
        QVERIFY(!w.closePage(a));
        QCOMPARE(w.currentPage(), a);
    }
};

QTEST_MAIN(BrowserWindowTest)
#include "tst_browserwindow.moc"
