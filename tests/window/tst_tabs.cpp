// Tabs in the window: each tab's page keeps its own state and shows it only
// while chosen; the tab keys work wherever the focus is; closed tabs come
// back; a tab's menu asks for moves; a closed tab's load ends with it.

#include "window/BrowserWindow.h"

#include "find/FindActions.h"
#include "find/FindBar.h"
#include "loading/LoadControl.h"
#include "page/Page.h"
#include "page/PageStatus.h"
#include "page/SearchPrompt.h"
#include "support/RunUntil.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"
#include "view/PageView.h"
#include "view/SearchSheetWindow.h"
#include "window/ClosedTabs.h"
#include "window/PageTabs.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 60000; // a bound for a hang, far above any run

// The probe listens without a port of its own choosing, so the system gives it a free one. It
// closes when it goes out of scope at the return, so a connection to the number handed back is
// refused, unless another program takes the port in the meantime.
quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// What the window shows of its current page, all of it, Stop included.
struct Shown {
    // Every field is read from a widget or an action, not from the page, so a snapshot tells what
    // a user would see.
    QString bar;
    QString status;
    bool connected = false;
    bool failed = false;
    bool spinning = false;
    bool go = false;
    bool home = false;
    bool back = false;
    bool forward = false;
    bool stop = false;
    bool sheet = false;

    // isVisible() is false while the window or a parent is hidden, so a snapshot means something
    // only once the window is shown. The spinner counts as spinning only with a maximum of 0, the
    // setting that gives a progress bar no known end; with another maximum it may be visible and
    // still not count.
    Shown(const BrowserWindow &w, const LoadControl &load)
        : bar(w.addressBar()->text()), status(w.statusLabel()->text()), connected(w.connectedImage()->isVisible()),
          failed(w.failedImage()->isVisible()),
          spinning(w.loadingSpinner()->isVisible() && w.loadingSpinner()->maximum() == 0),
          go(w.goButton()->isEnabled()), home(w.homeButton()->isEnabled()), back(w.backButton()->isEnabled()),
          forward(w.forwardButton()->isEnabled()), stop(load.stopAction->isEnabled())
    {
        // The sheets of all pages count, not just the current page's: a prompt opening on a
        // background tab makes the snapshot differ from the one before.
        for (Page *page : w.pages())
            sheet = sheet || page->searchPrompt().sheet()->isVisible();
    }
    // The defaulted comparison takes in a field added later without more work. describe() does
    // not: a field left out there could differ while both texts of the failure message look the
    // same.
    friend bool operator==(const Shown &, const Shown &) = default;
};

QString describe(const Shown &s)
{
    // The first arg() call fills %1 to %6 together. The single calls after it each fill the lowest
    // marker left, %7 up to %11, so they have to stay in the order of the text.
    return QStringLiteral("bar \"%1\", status \"%2\"%3%4%5%6, go %7 home %8 back %9 forward %10 stop %11")
        .arg(s.bar, s.status, s.connected ? QStringLiteral(" connected") : QString(),
             s.failed ? QStringLiteral(" failed") : QString(), s.spinning ? QStringLiteral(" spinning") : QString(),
             s.sheet ? QStringLiteral(" sheet") : QString())
        .arg(s.go)
        .arg(s.home)
        .arg(s.back)
        .arg(s.forward)
        .arg(s.stop);
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in, which has
// to be the test itself. The arguments stand in it twice, so window.shown() can be read a second
// time for the message.
#define COMPARE_SHOWN(actual, expected)                                                                                \
    QVERIFY2((actual) == (expected),                                                                                   \
             qPrintable(QStringLiteral("shows %1, expected %2").arg(describe(actual), describe(expected))))

// Tells only that the load is over, not that it went well: a refused or timed-out load ends the
// wait too. Tests that care how it ended look at the status or at a snapshot afterwards. False
// means that WaitMs ran out.
bool idle(const Page &page)
{
    return runUntil([&] { return !page.status().busy; }, WaitMs);
}

// Used for the plain open() calls below. Record::Push is what the history checks rest on: two such
// loads in one tab leave two entries, so that back() has somewhere to go.
const Page::Opening Go{Page::Reading::Stored, Page::Record::Push};

// A window with the parts a tab's state shows in (Stop, find), its first
// page on a menu.
struct Window {
    // The order of the members matters: load and find are given a pointer to w, so w has to be
    // built before them and destroyed after them. The lambdas hold this, so a Window must stay
    // where it was made and not be copied.
    BrowserWindow w;
    LoadControl load{&w, w.goButton(), [this] { return w.currentPage(); }};
    FindActions find{&w, [this] { return w.currentPage(); }};

    // The window has its first page before anything can be connected to pageAdded, so that page is
    // attached by hand and later ones through the signal. Without the connection to
    // showCurrentPage, nothing here would tell the load control that another tab was chosen.
    Window()
    {
        attach(w.currentPage());
        QObject::connect(&w, &BrowserWindow::pageAdded, &w, [this](Page *page) { attach(page); });
        QObject::connect(&w, &BrowserWindow::currentPageChanged, &load, &LoadControl::showCurrentPage);
        w.resize(800, 600);
        w.show();
    }
    void attach(Page *page)
    {
        load.attachPage(page);
        find.attachPage(page);
    }
    Shown shown() const { return Shown(w, load); }
    // Looks the page up by its place in the bar at the time of the call, so the same index can
    // give another page after a drag or a close. An index without a tab gives null.
    Page *tab(int index) const { return qobject_cast<Page *>(w.tabBar()->pageAt(index)); }
};

// Runs the event loop until `done`, failing the check as soon as the
// window shows anything other than `expected`.
bool keepsShowing(const Window &window, const Shown &expected, const std::function<bool()> &done, QString *seen)
{
    // Stays true until the first snapshot that differs. The check on it below keeps a later
    // difference from overwriting the text in seen, which is left untouched when all goes well.
    bool same = true;
    const bool finished = runUntil(
        [&] {
            // The window is read once for each check of the condition, so a state that comes and
            // goes between two checks is not noticed.
            const Shown now = window.shown();
            if (!(now == expected) && same) {
                same = false;
                *seen = describe(now);
            }
            // A mismatch ends the wait as well, instead of letting the load run on to its end.
            return !same || done();
        },
        WaitMs, 1);
    // Both are needed: the wait also finishes on a mismatch, and with same still true it may have
    // run out of time before done() held.
    return finished && same;
}

} // namespace

// One server answers for all the tests, and its list of requests grows from one to the next. A
// test that counts requests therefore takes the size first and compares with that. Windows are not
// shared: each test builds its own, so no tab or closed tab carries over.
class TabsTest : public QObject {
    Q_OBJECT

private:
    TestGopherServer server;
    QString pageA, docs, pageB, silent;

private slots:
    void initTestCase()
    {
        const QByteArray port = QByteArray::number(server.port());
        // The menu's one link names this same server, whose port is known only at run time; that
        // is why the replies are put together here and not kept as constants. Following it from /a
        // gives the tests a second page and so a list to go back along.
        server.setReply("/a", "1Docs\t/docs\t127.0.0.1\t" + port + "\r\n.\r\n");
        server.setReply("/docs", "A text page\r\n");
        server.setReply("/b", "iPage B\tfake\t(NULL)\t0\r\n.\r\n");
        // Sends a little and then nothing: the load runs until its time-out.
        server.setReply("/silent", "iStill coming", TestGopherServer::Ending::KeepOpen);
        pageA = server.address(QStringLiteral("/a"));
        docs = server.address(QStringLiteral("/docs"));
        pageB = server.address(QStringLiteral("/b"));
        silent = server.address(QStringLiteral("/silent"));
    }

    // What a tab in the background does never shows in the window, however
    // it ends; chosen, the tab shows all of its own state.
    void backgroundTabIsUnseen_data()
    {
        // The word in the second column picks a branch in two chains of the test, first what the
        // background tab does, then what it must show when chosen. A new row needs a branch in
        // both.
        QTest::addColumn<QString>("what");
        QTest::newRow("load fails") << "refused";
        QTest::newRow("load times out") << "timeout";
        QTest::newRow("search prompt") << "search";
        QTest::newRow("back and forward") << "back";
        QTest::newRow("still loading") << "loading";
    }
    void backgroundTabIsUnseen()
    {
        QFETCH(QString, what);
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        // Two loads put the first tab in a state a fresh tab does not have: Back enabled and the
        // connected image visible. Were the other tab's state to leak into the window, it would
        // differ from this.
        QVERIFY(a->open(pageA, std::nullopt, Go));
        QVERIFY(idle(*a));
        QVERIFY(a->linkClicked(docs));
        QVERIFY(idle(*a));
        // newPage() adds the tab without choosing it, so all that b does from here on happens in
        // the background. Its tab is at index 1.
        Page *b = w.newPage();
        QCOMPARE(w.currentPage(), a);
        const Shown before = window.shown();
        QVERIFY(before.back && before.connected && !before.stop);

        QString seen;
        QString expectedBar;
        if (what == "refused") {
            expectedBar = QStringLiteral("gopher://127.0.0.1:%1/x").arg(refusingPort());
            QVERIFY(b->open(expectedBar, std::nullopt, Go));
            QVERIFY2(keepsShowing(window, before, [&] { return !b->status().busy; }, &seen), qPrintable(seen));
        } else if (what == "timeout") {
            // The limits come from a function, replaced here before the load starts. The silent
            // page never finishes its reply, so the 200 ms time-out is what ends the load.
            b->limits = [] {
                Page::Limits limits;
                limits.transferTimeoutMs = 200;
                return limits;
            };
            expectedBar = silent;
            QVERIFY(b->open(silent, std::nullopt, Go));
            QVERIFY2(keepsShowing(window, before, [&] { return !b->status().busy; }, &seen), qPrintable(seen));
        } else if (what == "search") {
            // Host, port and selector are parted by double bars in this link form. The page asks
            // for the search words first, so there is no load to wait for, and the expected
            // address is read from the page itself.
            QVERIFY(b->linkClicked(QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port())));
            expectedBar = b->address();
        } else if (what == "back") {
            QVERIFY(b->open(pageB, std::nullopt, Go));
            QVERIFY2(keepsShowing(window, before, [&] { return !b->status().busy; }, &seen), qPrintable(seen));
            QVERIFY(b->open(docs, std::nullopt, Go));
            QVERIFY2(keepsShowing(window, before, [&] { return !b->status().busy; }, &seen), qPrintable(seen));
            // The list is now pageB, docs with docs current. Going back lands on the first entry,
            // which is why the checks further down want Back disabled and Forward enabled.
            b->back();
            QVERIFY2(keepsShowing(window, before, [&] { return !b->status().busy; }, &seen), qPrintable(seen));
            expectedBar = pageB;
        } else if (what == "loading") {
            QVERIFY(b->open(silent, std::nullopt, Go));
            // This load is not waited out: the first bytes are enough to know that it is under
            // way, and the tab is then looked at while still busy.
            QVERIFY2(keepsShowing(window, before, [&] { return b->totalBytesReceived() > 0; }, &seen),
                     qPrintable(seen));
            expectedBar = silent;
        }
        // Looks once more after the last step. For the search row this is the first look, as that
        // branch runs no event loop.
        COMPARE_SHOWN(window.shown(), before);
        // The tab itself follows its page.
        QCOMPARE(w.tabBar()->address(1), b->address());
        QCOMPARE(w.tabBar()->isBusy(1), b->status().busy);

        // The snapshot follows at once, with no event loop in between, so showPage() has to bring
        // the whole state over before it returns.
        w.showPage(b);
        const Shown shownB = window.shown();
        QCOMPARE(shownB.bar, expectedBar);
        QCOMPARE(shownB.status, b->status().text);
        if (what == "refused" || what == "timeout") {
            QVERIFY(shownB.failed && !shownB.connected && !shownB.spinning && !shownB.stop && shownB.go);
            QVERIFY(!shownB.back && !shownB.forward);
        } else if (what == "search") {
            QVERIFY(shownB.sheet);
            QVERIFY(!a->searchPrompt().sheet()->isVisible());
            // A snapshot counts the sheets of all pages, so this prompt is ended before the first
            // tab is compared with its earlier state.
            b->searchPrompt().cancel();
        } else if (what == "back") {
            QVERIFY(shownB.connected && !shownB.back && shownB.forward);
        } else if (what == "loading") {
            QVERIFY(shownB.spinning && shownB.stop && !shownB.go && !shownB.back);
        }

        // Back on the first tab, all of it again, whatever the other does.
        w.showPage(a);
        COMPARE_SHOWN(window.shown(), before);
        if (what == "loading") {
            window.load.stopAction->trigger(); // the current page's, not B's
            QVERIFY(b->status().busy);
        }
    }

    // A search sheet open on a tab goes with it when another is chosen, and
    // comes back with what was typed.
    void openSheetWaitsForItsTab()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        Page *b = w.newPage();
        QVERIFY(a->linkClicked(QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port())));
        QDialog *sheet = a->searchPrompt().sheet();
        QVERIFY(sheet->isVisible());
        // The sheet has one line edit to find by type. It is kept for the whole test, so the later
        // check of its text also shows that the same field came back and not a new one.
        auto *field = sheet->findChild<QLineEdit *>();
        QVERIFY(field);
        field->setText(QStringLiteral("half a que"));
        w.showPage(b);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!b->searchPrompt().sheet()->isVisible());
        w.showPage(a);
        QVERIFY(sheet->isVisible());
        QCOMPARE(field->text(), QStringLiteral("half a que"));
        // After a cancel the round trip through the other tab is made again: a sheet comes back
        // because its prompt is still waiting for an answer, not because it was once open on that
        // tab.
        a->searchPrompt().cancel();
        QVERIFY(!sheet->isVisible());
        w.showPage(b);
        w.showPage(a);
        QVERIFY(!sheet->isVisible());
    }

    // Two tabs load at once and fail each in its own way; each shows its
    // own failure when chosen.
    void twoLoadsEachWithItsFailure()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        Page *b = w.newPage();
        // Only b gets the short time-out; a keeps its usual limits and fails through the refused
        // port. So the two status texts have different causes and can be told apart.
        b->limits = [] {
            Page::Limits limits;
            limits.transferTimeoutMs = 300;
            return limits;
        };
        const QString refused = QStringLiteral("gopher://127.0.0.1:%1/a").arg(refusingPort());
        QVERIFY(b->open(silent, std::nullopt, Go));
        QVERIFY(a->open(refused, std::nullopt, Go));
        // No event loop has run since the two open() calls, so both loads are certain to be under
        // way together here, however quick the refusal is.
        QVERIFY(a->status().busy && b->status().busy);
        QVERIFY(idle(*a));
        const Shown shownA = window.shown();
        QVERIFY(shownA.failed);
        QCOMPARE(shownA.bar, refused);
        // On a slow machine b's 300 ms may be over by the time a has failed. Then b is no longer
        // busy, and what counts is that its text is not a's.
        QVERIFY(b->status().busy || b->status().text != a->status().text);
        QVERIFY(idle(*b));
        // The failure of b has come in the meantime, in the background, and the window must still
        // show that of a.
        COMPARE_SHOWN(window.shown(), shownA);
        QVERIFY(b->status().text != a->status().text);

        w.showPage(b);
        QCOMPARE(window.shown().status, b->status().text);
        QCOMPARE(window.shown().bar, silent);
        w.showPage(a);
        COMPARE_SHOWN(window.shown(), shownA);
    }

    // What belongs to a page (its find bar, its notices) shows only with it.
    void pageBarsStayWithTheirTab()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        QVERIFY(a->open(docs, std::nullopt, Go));
        QVERIFY(idle(*a));
        Page *b = w.newPage();
        // The action works on the current page, so only the first tab's bar opens, although both
        // pages have one.
        window.find.findAction->trigger();
        FindBar *barA = window.find.barOf(a);
        FindBar *barB = window.find.barOf(b);
        QVERIFY(barA->isVisible());
        // Taken with the find bar open. Coming back to this tab must give the view the same place
        // and size again, so the bar has to take up its room as before.
        const QRect viewA = a->view()->geometry();

        w.showPage(b);
        QVERIFY(!barA->isVisible());
        QVERIFY(!barB->isVisible());
        QVERIFY(b->view()->isVisible());
        // Only the corner is compared and not the size, since one tab has its find bar open and
        // the other has not. The layout may settle a little later, so the comparison is tried
        // again for a while.
        QTRY_COMPARE(b->view()->mapTo(&w, QPoint()), a->view()->mapTo(&w, QPoint()));
        w.showPage(a);
        QVERIFY(barA->isVisible());
        QTRY_COMPARE(a->view()->geometry(), viewA);
    }

    // The tab keys, wherever the focus is: the page, the address bar, a
    // find bar.
    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        const int alt = Qt::AltModifier;
        // Three places for the focus times twelve keys make 36 rows. Tabs are counted from 0 and
        // there are four of them: Ctrl+Tab goes from 3 round to 0, Alt+1 to 0, and Alt+9 to 3, the
        // last one, not a ninth.
        for (const char *focus : {"view", "bar", "find"}) {
            const auto row = [focus](const char *name) -> QTestData & { return QTest::addRow("%s, %s", focus, name); };
            row("Ctrl+Tab") << focus << int(Qt::Key_Tab) << ctrl << 0 << 1;
            row("Ctrl+Tab at the end") << focus << int(Qt::Key_Tab) << ctrl << 3 << 0;
            // Qt reports Tab with Shift held as Key_Backtab, so a Key_Tab with Shift would not be
            // the key a user sends.
            row("Ctrl+Shift+Tab") << focus << int(Qt::Key_Backtab) << ctrlShift << 1 << 0;
            row("Ctrl+Shift+Tab at the start") << focus << int(Qt::Key_Backtab) << ctrlShift << 0 << 3;
            row("Ctrl+PgDown") << focus << int(Qt::Key_PageDown) << ctrl << 2 << 3;
            row("Ctrl+PgDown at the end") << focus << int(Qt::Key_PageDown) << ctrl << 3 << 0;
            row("Ctrl+PgUp") << focus << int(Qt::Key_PageUp) << ctrl << 2 << 1;
            row("Ctrl+PgUp at the start") << focus << int(Qt::Key_PageUp) << ctrl << 0 << 3;
            row("Alt+1") << focus << int(Qt::Key_1) << alt << 2 << 0;
            row("Alt+3") << focus << int(Qt::Key_3) << alt << 0 << 2;
            row("Alt+5, no such tab") << focus << int(Qt::Key_5) << alt << 1 << 1;
            row("Alt+9, the last") << focus << int(Qt::Key_9) << alt << 0 << 3;
        }
    }
    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, from);
        QFETCH(int, to);
        Window window;
        BrowserWindow &w = window.w;
        // Three more besides the window's own page make the four tabs that the rows count on.
        for (int i = 0; i < 3; ++i)
            w.newPage();
        for (int i = 0; i < 4; ++i) {
            Page *page = window.tab(i);
            QVERIFY(page->open(docs, std::nullopt, Go));
            QVERIFY(idle(*page));
        }
        // Shortcuts and QApplication::focusWidget() work only in the active window, so neither the
        // key nor the checks of the focus would mean anything earlier.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.showPage(window.tab(from));
        QWidget *target = nullptr;
        if (focus == "view") {
            target = w.currentPage()->view();
        } else if (focus == "bar") {
            target = w.addressBar();
        } else {
            // The find bar belongs to the page it was opened on and is hidden with it. After a
            // change of tab these rows therefore expect the focus in the new page's view, just
            // like the rows that start in a view.
            window.find.findAction->trigger();
            target = window.find.barOf(w.currentPage())->field;
        }
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Checked right after the key without a wait, so the change of tab has to be complete when
        // the key event returns. For Alt+5 from and to are both 1: the key must leave the tab
        // alone.
        QCOMPARE(w.tabBar()->currentIndex(), to);
        QCOMPARE(w.currentPage(), window.tab(to));
        QVERIFY(w.currentPage()->view()->isVisible());
        // The focus stays where it was: in the bar, or in the page shown.
        if (to != from)
            QCOMPARE(QApplication::focusWidget(),
                     focus == "bar" ? static_cast<QWidget *>(w.addressBar()) : w.currentPage()->view());
    }

    // A tab shown while another window is active (a link handed over) takes
    // the page's focus with it, for when the window is active again.
    void focusFollowsInAnInactiveWindow()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        Page *b = w.newPage();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a->view()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), a->view());
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        w.showPage(b);
        // QWidget::focusWidget() gives the child that the window remembers for itself, even while
        // inactive. QApplication::focusWidget() could not tell here, as it follows the active
        // window.
        QCOMPARE(w.focusWidget(), b->view());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_COMPARE(QApplication::focusWidget(), b->view());
    }

    // Ctrl+T: an empty tab at the end, shown, the bar focused, nothing
    // loaded. Ctrl+W closes the current tab; on the last one, the window.
    void newAndCloseTabKeys()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *first = w.currentPage();
        QVERIFY(first->open(pageA, std::nullopt, Go));
        QVERIFY(idle(*first));
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(!w.tabBar()->isVisible());
        first->view()->setFocus();
        // Counted before the key, so that the check after the new tab sees only requests made
        // since then.
        const qsizetype requests = server.requests.size();

        QTest::keyClick(first->view(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(w.pages().size(), 2);
        Page *made = w.pages().last();
        QCOMPARE(w.currentPage(), made);
        QVERIFY(made->view()->isVisible());
        QVERIFY(!first->view()->isVisible());
        QVERIFY(w.tabBar()->isVisible());
        QCOMPARE(w.tabBar()->tabText(1), "New Tab");
        QCOMPARE(w.addressBar()->text(), QString());
        QTRY_COMPARE(QApplication::focusWidget(), w.addressBar());
        QVERIFY(!w.currentPage()->status().busy);
        // An unwanted load would reach the server only through the event loop, so it gets 50 ms to
        // show up before the count is compared.
        QTest::qWait(50);
        QCOMPARE(server.requests.size(), requests);
        QVERIFY(w.goButton()->isEnabled());
        QVERIFY(!w.backButton()->isEnabled());

        // Its first page is a visit, unlike the window's first page.
        QSignalSpy visited(made, &Page::visited);
        QTest::keyClicks(w.addressBar(), docs);
        QTest::keyClick(w.addressBar(), Qt::Key_Return);
        QVERIFY(idle(*made));
        QCOMPARE(visited.size(), 1);
        QCOMPARE(made->backForward().addresses(), QStringList{docs});
        QCOMPARE(w.tabBar()->tabText(1), "docs");

        QSignalSpy closing(&w, &BrowserWindow::closing);
        // Closing the second tab leaves the window open, so the closing signal must not come yet;
        // the closed tab had shown a page, so it can be reopened.
        QTest::keyClick(w.addressBar(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(w.pages(), QList<Page *>{first});
        QCOMPARE(w.currentPage(), first);
        QCOMPARE(w.addressBar()->text(), pageA);
        QVERIFY(!w.tabBar()->isVisible());
        QCOMPARE(closing.size(), 0);
        QVERIFY(w.action("actionReopenClosedTab")->isEnabled());

        QTest::keyClick(w.addressBar(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(closing.size(), 1);
        QVERIFY(!w.isVisible());
        // Closing the window by its last tab does not take the page out of it: the page is still
        // listed while the window is hidden.
        QCOMPARE(w.pages(), QList<Page *>{first});
    }

    // Ctrl+N only asks for a window.
    void newWindowKey()
    {
        Window window;
        QVERIFY(QTest::qWaitForWindowActive(&window.w));
        QSignalSpy asked(&window.w, &BrowserWindow::newWindowRequested);
        QTest::keyClick(window.w.addressBar(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(window.w.pages().size(), 1);
    }

    // Ctrl+Shift+T brings the tab back where it stood, with its list and
    // address, loaded again; neither a push nor a Go.
    void reopenClosedTab()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *first = w.currentPage();
        QVERIFY(first->open(pageB, std::nullopt, Go));
        QVERIFY(idle(*first));
        // This tab gets the middle place of three. Reopened at the end of the bar instead of at
        // index 1, it would be caught.
        Page *gone = w.newPage();
        w.newPage();
        QVERIFY(gone->open(pageA, std::nullopt, Go));
        QVERIFY(idle(*gone));
        QVERIFY(gone->linkClicked(docs));
        QVERIFY(idle(*gone));
        // Leaves the list at pageA, docs with index 0. The reopened tab must come back to that
        // entry; taking the last one would load docs and leave Forward disabled.
        gone->back();
        QVERIFY(idle(*gone));
        const QStringList list = gone->backForward().addresses();
        QCOMPARE(list, (QStringList{pageA, docs}));
        QAction *reopen = w.action("actionReopenClosedTab");
        QVERIFY(reopen && !reopen->isEnabled());

        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.showPage(gone);
        QTest::keyClick(w.addressBar(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(w.pages().size(), 2);
        QVERIFY(reopen->isEnabled());
        // Counted after the earlier loads are over. Reopening may add exactly one request, for /a,
        // so the rest of the list comes back without being fetched.
        const qsizetype requests = server.requests.size();

        QTest::keyClick(w.addressBar(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.pages().size(), 3);
        Page *back = w.currentPage();
        QCOMPARE(w.pages().at(1), back);
        QVERIFY(!reopen->isEnabled());
        QVERIFY(idle(*back));
        QCOMPARE(server.requests.size(), requests + 1);
        QCOMPARE(server.requests.last(), QByteArray("/a\r\n"));
        QCOMPARE(back->backForward().addresses(), list);
        QCOMPARE(back->backForward().index(), 0);
        QCOMPARE(w.addressBar()->text(), pageA);
        QVERIFY(!w.backButton()->isEnabled());
        QVERIFY(w.forwardButton()->isEnabled());
        QVERIFY(w.connectedImage()->isVisible());
        QCOMPARE(w.tabBar()->tabText(1), "a");
        // Nothing more to reopen: the key does nothing.
        QTest::keyClick(w.addressBar(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.pages().size(), 3);
        // Forward goes on along the kept list.
        back->forward();
        QVERIFY(idle(*back));
        QCOMPARE(w.addressBar()->text(), docs);
    }

    // A tab's menu: Close Tab, Reopen Closed Tab and the moves, which only
    // ask for them.
    void tabMenu()
    {
        Window window;
        BrowserWindow &w = window.w;
        BrowserWindow other;
        // In a menu text a single ampersand marks the shortcut letter and is not shown. The title
        // has one so that the test sees it doubled in the entry.
        other.setWindowTitle(QStringLiteral("Fish & Chips"));
        // The list holds the window itself as well, yet the menu is expected to offer only the
        // other one.
        w.otherWindows = [&] { return QList<BrowserWindow *>{&w, &other}; };
        Page *first = w.currentPage();
        Page *second = w.newPage();
        QVERIFY(second->open(pageB, std::nullopt, Go));
        QVERIFY(idle(*second));
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PageTabs *tabs = w.tabBar();
        QSignalSpy moves(&w, &BrowserWindow::moveTabRequested);

        // Sends the event straight to the tab bar and looks for the menu by its object name,
        // giving null when none is visible. For a keyboard event the point still lies on the given
        // tab, but the menu is expected to be the current tab's.
        const auto menuOf = [&](int index, QContextMenuEvent::Reason reason) -> QMenu * {
            const QPoint at = tabs->tabRect(index).center();
            QContextMenuEvent event(reason, at, tabs->mapToGlobal(at));
            QApplication::sendEvent(tabs, &event);
            QMenu *menu = w.findChild<QMenu *>(QStringLiteral("tabMenu"));
            return menu && menu->isVisible() ? menu : nullptr;
        };
        const auto entries = [](QMenu *menu) {
            QStringList texts;
            for (QAction *action : menu->actions())
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            return texts;
        };
        // Texts are compared as they stand, ampersands included. An entry that is not there gives
        // null.
        const auto entry = [](QMenu *menu, const QString &text) -> QAction * {
            for (QAction *action : menu->actions()) {
                if (action->text() == text)
                    return action;
            }
            return nullptr;
        };

        QMenu *menu = menuOf(1, QContextMenuEvent::Mouse);
        QVERIFY(menu);
        QCOMPARE(entries(menu), (QStringList{"&Close Tab", "&Reopen Closed Tab", "-", "&Move to New Window",
                                             "Move to Fish && Chips"}));
        QVERIFY(!entry(menu, "&Reopen Closed Tab")->isEnabled());
        entry(menu, "&Move to New Window")->trigger();
        menu->close();
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.at(0).at(0).value<Page *>(), second);
        // No target window stands for a new one; the entry with a title passes that window
        // instead.
        QCOMPARE(moves.at(0).at(1).value<BrowserWindow *>(), nullptr);
        // The closed menu goes away only after a while. It has to be gone before the next one
        // opens, or the search by name could find the old one.
        QTRY_VERIFY(!w.findChild<QMenu *>(QStringLiteral("tabMenu")));

        // From the keyboard: the current tab's.
        menu = menuOf(1, QContextMenuEvent::Keyboard);
        QVERIFY(menu);
        entry(menu, "Move to Fish && Chips")->trigger();
        menu->close();
        QCOMPARE(moves.size(), 2);
        // The event was sent over tab 1, but the current tab is still the first, since newPage()
        // chose nothing. A keyboard event goes by that and not by the point.
        QCOMPARE(moves.at(1).at(0).value<Page *>(), first);
        QCOMPARE(moves.at(1).at(1).value<BrowserWindow *>(), &other);
        QCOMPARE(w.pages().size(), 2); // the move is the program's to make
        QTRY_VERIFY(!w.findChild<QMenu *>(QStringLiteral("tabMenu")));

        menu = menuOf(1, QContextMenuEvent::Mouse);
        QVERIFY(menu);
        entry(menu, "&Close Tab")->trigger();
        menu->close();
        QCOMPARE(w.pages(), QList<Page *>{first});
        QTRY_VERIFY(!w.findChild<QMenu *>(QStringLiteral("tabMenu")));

        // A new tab now takes index 1, where the closed one stood. The reopened tab goes back to 1
        // and moves it to 2, so place 1 must hold the current page again.
        w.newPage();
        menu = menuOf(0, QContextMenuEvent::Mouse);
        QVERIFY(menu);
        QAction *reopen = entry(menu, "&Reopen Closed Tab");
        QVERIFY(reopen->isEnabled());
        reopen->trigger();
        menu->close();
        QCOMPARE(w.pages().size(), 3);
        QCOMPARE(w.pages().at(1), w.currentPage());
        QCOMPARE(w.addressBar()->text(), pageB);
        QVERIFY(idle(*w.currentPage()));
        QTRY_VERIFY(!w.findChild<QMenu *>(QStringLiteral("tabMenu")));

        // Nothing but tabs has a menu.
        QContextMenuEvent outside(QContextMenuEvent::Mouse, QPoint(tabs->width() - 2, 2));
        // The point is two pixels from the bar's right edge, beyond the tabs as long as the two of
        // them do not fill the bar.
        QApplication::sendEvent(tabs, &outside);
        QVERIFY(!w.findChild<QMenu *>(QStringLiteral("tabMenu")));
    }

    // A tab dragged off the bar asks to move to the window it is let go
    // over, or to a new one; let go near the bar or over its own window, it
    // stays.
    void dragTabOut_data()
    {
        // The second column says whether a move is asked for at all, the third whether it names
        // the other window. The third is looked at only when the second is true.
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<bool>("toOther");
        QTest::newRow("along the bar") << "bar" << false << false;
        QTest::newRow("over its own window") << "own" << false << false;
        QTest::newRow("over another window") << "other" << true << true;
        QTest::newRow("nowhere") << "nowhere" << true << false;
    }
    void dragTabOut()
    {
        QFETCH(QString, where);
        QFETCH(bool, moves);
        QFETCH(bool, toOther);
        Window window;
        BrowserWindow &w = window.w;
        Page *first = w.currentPage();
        Page *second = w.newPage();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The place of the other window is worked out from this frame, so it is read only once the
        // window is on screen.
        const QRect own = w.frameGeometry();
        BrowserWindow other;
        other.setGeometry(own.right() + 50, own.top(), 400, 300);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        w.otherWindows = [&] { return QList<BrowserWindow *>{&w, &other}; };
        PageTabs *tabs = w.tabBar();
        QSignalSpy asked(&w, &BrowserWindow::moveTabRequested);

        const QPoint from = tabs->tabRect(1).center();
        // All targets are in the tab bar's own coordinates, even those far outside it. The row
        // "own" ends three quarters down the window; "nowhere" ends 20 pixels right of and below
        // its corner, short of the other window, which starts 50 pixels to the right.
        QPoint to;
        if (where == "bar")
            to = from + QPoint(0, tabs->height() / 2);
        else if (where == "own")
            to = tabs->mapFromGlobal(own.center() + QPoint(0, own.height() / 4));
        else if (where == "other")
            to = tabs->mapFromGlobal(other.frameGeometry().center());
        else
            to = tabs->mapFromGlobal(own.bottomRight() + QPoint(20, 20));
        QTest::mousePress(tabs, Qt::LeftButton, {}, from);
        // The way is split into five moves, as a single jump is not how a drag arrives. The last,
        // with step 5, lands exactly on the target, where the button is then let go.
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(tabs, from + (to - from) * step / 5);
        QTest::mouseRelease(tabs, Qt::LeftButton, {}, to);
        QCOMPARE(asked.size(), moves ? 1 : 0);
        if (moves) {
            QCOMPARE(asked.at(0).at(0).value<Page *>(), second);
            QCOMPARE(asked.at(0).at(1).value<BrowserWindow *>(), toOther ? &other : nullptr);
        }
        QCOMPARE(w.pages(), (QList<Page *>{first, second})); // the move is the program's to make
    }

    // A middle click or a tab's close button closes that tab; a click shows it.
    void mouseOnTabs()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *first = w.currentPage();
        Page *second = w.newPage();
        Page *third = w.newPage();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PageTabs *tabs = w.tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        QCOMPARE(w.currentPage(), third);
        QVERIFY(third->view()->isVisible());
        // Closing a tab to the left of the current one moves the current tab from index 2 to 1,
        // but the page shown must stay the same.
        QTest::mouseClick(tabs, Qt::MiddleButton, {}, tabs->tabRect(1).center());
        QCOMPARE(w.pages(), (QList<Page *>{first, third}));
        QCOMPARE(w.currentPage(), third);
        Q_UNUSED(second);
        // The signal is sent by hand in place of a click on the close button, whose position
        // depends on the style. Index 1 is the third page by now.
        emit tabs->tabCloseRequested(1);
        QCOMPARE(w.pages(), QList<Page *>{first});
        QCOMPARE(w.currentPage(), first);
        QVERIFY(first->view()->isVisible());
    }

    // Dragged to a new order, pages() follows the tabs; so do closing
    // (the next tab on the right) and Ctrl+Tab.
    void dragOrderIsPageOrder()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        Page *b = w.newPage();
        Page *c = w.newPage();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PageTabs *tabs = w.tabBar();
        const QPoint from = tabs->tabRect(0).center();
        // The tab is taken a quarter of a width past the middle of the last one: with tabs 100
        // wide that is 25 pixels beyond the centre. Stopping short of the middle might not make
        // the last tab give way.
        const QPoint to = tabs->tabRect(2).center() + QPoint(tabs->tabRect(2).width() / 4, 0);
        QTest::mousePress(tabs, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(tabs, from + (to - from) * step / 10);
        QTest::mouseRelease(tabs, Qt::LeftButton, {}, to);
        // Waited for, as the order need not be final at the moment the button goes up.
        QTRY_COMPARE(w.pages(), (QList<Page *>{b, c, a}));
        QCOMPARE(w.currentPage(), a);
        // The dragged tab is still current and now stands last, at index 2, so one step on wraps
        // round to index 0, where b is.
        w.cycleTabs(1);
        QCOMPARE(w.currentPage(), b);
        w.showPage(c);
        // The order is b, c, a: closing c in the middle has to choose a, its right neighbour, and
        // not b.
        QVERIFY(w.closePage(c));
        QCOMPARE(w.currentPage(), a);
        QCOMPARE(w.pages(), (QList<Page *>{b, a}));
    }

    // Links opened in new tabs line up after the tab they came from, in
    // order; a new empty tab goes at the end.
    void whereNewTabsGo()
    {
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        Page *x = w.newPage();
        const Page::Opening link{Page::Reading::Stored, Page::Record::Push};
        // With true as the last argument the tab opens in the background, so a stays current and
        // the next link can line up behind this one. With false, further down, the new tab is
        // chosen.
        Page *one = w.openInNewTab(docs, link, true);
        Page *two = w.openInNewTab(pageB, link, true);
        QVERIFY(one && two);
        QCOMPARE(w.pages(), (QList<Page *>{a, one, two, x}));
        QCOMPARE(w.currentPage(), a);
        Page *empty = w.newTab();
        QCOMPARE(w.pages().last(), empty);
        // Another tab was chosen: the line starts again after the current one.
        w.showPage(a);
        Page *three = w.openInNewTab(pageA, link, true);
        QCOMPARE(w.pages(), (QList<Page *>{a, three, one, two, x, empty}));
        // Opened in the foreground, the next goes right after it.
        Page *four = w.openInNewTab(docs, link, false);
        QCOMPARE(w.currentPage(), four);
        Page *five = w.openInNewTab(docs, link, true);
        // The line now starts from four, the tab just opened in the foreground, so five stands
        // right behind it and ahead of the older one and two.
        QCOMPARE(w.pages(), (QList<Page *>{a, three, four, five, one, two, x, empty}));
        // The loads are let finish before the name and the tooltip of the tab at index 1 are read.
        for (Page *page : w.pages())
            QVERIFY(idle(*page));
        QCOMPARE(w.tabBar()->tabText(1), "a");
        QCOMPARE(w.tabBar()->tabToolTip(1), pageA);
    }

    // One tab: no tab bar, and the page stands where it stood before tabs.
    void oneTabHasNoBar()
    {
        Window window;
        BrowserWindow &w = window.w;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Lets the layout do its work first, since the positions below are taken once and not
        // tried again.
        QApplication::processEvents();
        PageTabs *tabs = w.tabBar();
        QVERIFY(!tabs->isVisible());
        QWidget *view = w.currentPage()->view();
        const QPoint toolbarBottom = w.goButton()->mapTo(&w, QPoint(0, w.goButton()->height()));
        const int top = view->mapTo(&w, QPoint()).y();
        const QRect shown(view->mapTo(&w, QPoint()), view->size());
        // Right under the toolbar row, one spacing away, as without tabs.
        auto *column = qobject_cast<QBoxLayout *>(w.centralWidget()->layout());
        QVERIFY(column);
        const int rowBottom = column->itemAt(0)->geometry().bottom();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. A toolbar row 30
        // high at the top has its bottom at 29; with a spacing of 6 the view must start at 36.
        QCOMPARE(view->mapTo(w.centralWidget(), QPoint()).y(), rowBottom + 1 + column->spacing());

        Page *second = w.newPage();
        QTRY_VERIFY(tabs->isVisible());
        QTRY_VERIFY(second->view()->isVisible() || w.currentPage()->view()->mapTo(&w, QPoint()).y() > top);
        QVERIFY(tabs->mapTo(&w, QPoint()).y() >= toolbarBottom.y());
        QVERIFY(w.closePage(second));
        QTRY_VERIFY(!tabs->isVisible());
        // Place and size must both be what they were before the second tab, so the hidden bar may
        // not leave even its spacing behind.
        QTRY_COMPARE(QRect(view->mapTo(&w, QPoint()), view->size()), shown);
    }

    // Closing a tab while it loads or builds its page ends all of it:
    // nothing reaches the window later.
    void closingALoadingTab_data()
    {
        QTest::addColumn<bool>("building");
        QTest::newRow("receiving") << false;
        QTest::newRow("building") << true;
    }
    void closingALoadingTab()
    {
        QFETCH(bool, building);
        StreamingGopherServer::Script script;
        script.fill = StreamingGopherServer::textLines(100);
        if (building) {
            // Fast and whole: the page is built after the last byte.
            script.size = 48 * 1024 * 1024;
            // The 48 MiB come in 48 chunks without a pause set, so receiving is soon over and
            // building the page is what takes the time.
            script.chunk = 1024 * 1024;
        } else {
            // Slow and endless: it is still receiving when closed.
            script.size = 1024 * 1024 * 1024;
            // 1 GiB in chunks of 4096 bytes makes 262144 of them, and the test closes the tab soon
            // after the first 16. The end of the data is never near.
            script.chunk = 4096;
            script.pause = std::chrono::milliseconds(5);
            script.ending = StreamingGopherServer::Ending::KeepOpen;
        }
        // Made before the window, so it outlives it: the pages and their connections are gone
        // before the server is.
        StreamingGopherServer stream(script);
        Window window;
        BrowserWindow &w = window.w;
        Page *a = w.currentPage();
        QVERIFY(a->open(pageA, std::nullopt, Go));
        QVERIFY(idle(*a));
        Page *b = w.newPage();
        w.showPage(b);
        QVERIFY(b->open(stream.address(QStringLiteral("/big")), std::nullopt, Go));
        if (building)
            QVERIFY(runUntil([&] { return b->firstScreenOnShow() || !b->status().busy; }, WaitMs));
        else
            QVERIFY(runUntil([&] { return b->totalBytesReceived() > 64 * 1024; }, WaitMs));
        // The wait above also ends if the load is over too soon, so that it does not hang. This
        // check then fails the test, since closing an idle tab would prove nothing.
        QVERIFY(b->status().busy);
        // These pointers turn null when their objects are destroyed. The page has to be gone as
        // soon as closeTab() returns; the view may take a little longer and is waited for.
        QPointer<Page> closed = b;
        QPointer<PageView> closedView = b->view();
        // Set up before the close, so that it catches a status change on the remaining page during
        // the close as well as after it.
        QSignalSpy statusA(a, &Page::statusChanged);
        w.closeTab(b);
        QVERIFY(!closed);
        QCOMPARE(w.currentPage(), a);
        const Shown after = window.shown();
        QVERIFY(after.connected && !after.spinning && !after.stop && after.go);
        QCOMPARE(after.bar, pageA);
        QVERIFY(runUntil([&] { return !closedView; }, WaitMs));

        // Nothing of it arrives later, and its connection is gone.
        QString seen;
        const qint64 sentAtClose = stream.bytesSent();
        QElapsedTimer waited;
        waited.start();
        // Half a second of the running event loop gives late signals of the closed load time to
        // arrive, with the window read all the while.
        QVERIFY2(keepsShowing(window, after, [&] { return waited.elapsed() > 500; }, &seen), qPrintable(seen));
        QCOMPARE(statusA.size(), 0);
        const qint64 sent = stream.bytesSent();
        QTest::qWait(200);
        // Two counts 200 ms apart must be equal: a server that still had its connection would go
        // on sending in the endless row.
        QCOMPARE(stream.bytesSent(), sent);
        // Some data may still go out after the close, so the bound is loose. It matters in the
        // endless row; the other one has only 48 MiB to send and cannot reach 64.
        QVERIFY(sent - sentAtClose < qint64(64) * 1024 * 1024);
        // It comes back from the closed tabs, with its address.
        QCOMPARE(window.w.closedTabs().count(), 1);
    }
};

QTEST_MAIN(TabsTest)
#include "tst_tabs.moc"
