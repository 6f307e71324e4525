/*
 * Drives a browser session against a local test server and checks what reloading and stopping do
 * to the page, the history list, the visit count and the buttons. Data functions supply the rows:
 * where the focus is, which keys are pressed, or how the load is stopped. A test loads pages with
 * go(), lets each finish with waitIdle(), acts, then compares the server's requests with what the
 * window shows. Request counts include the home page, so earlier loads must be over before the one
 * being tested starts. The last test builds a bare window with two pages and one control by hand
 * instead.
 */
#include "loading/LoadControl.h"
#include "page/Page.h"
#include "support/RunUntil.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>

#include <memory>

using namespace ToolsSession;

namespace {

// Replies are keyed by the selector the client sends, the empty one being the home page. The first
// four complete; /stall and /trickle keep the connection open, so those loads stay busy until
// something ends them.
void setUpServer(TestGopherServer &server)
{
    server.setReply("", "iHome\tfake\t(NULL)\t0\r\n");
    server.setReply("/page-a", "iPage A\tfake\t(NULL)\t0\r\n");
    server.setReply("/page-b", "iPage B\tfake\t(NULL)\t0\r\n");
    // A gopher search sends the selector, a tab and the term, so this key answers a search for
    // "gopher" and not a plain request for /find.
    server.setReply("/find\tgopher", "iFound it\tfake\t(NULL)\t0\r\n");
    server.setReply("/stall", "", TestGopherServer::Ending::KeepOpen);
    server.setReply("/trickle", "iFirst line only\tfake\t(NULL)\t0\r\n", TestGopherServer::Ending::KeepOpen);
}

} // namespace

// Reload loads the page again without touching the back/forward list; Stop
// ends a load at once, records nothing and leaves the window ready.
class LoadControlTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each data row as well as each plain test, so settings changed by
    // one row do not reach the next.
    void init() { resetSettings(); }

    void reload_data()
    {
        QTest::addColumn<bool>("onPage");
        QTest::addColumn<QKeyCombination>("keys");
        // Two focus places times two shortcuts make four rows. The focused widget may claim a key
        // before a shortcut gets it, so both places need trying.
        for (const bool onPage : {false, true}) {
            const char *where = onPage ? "page" : "address bar";
            QTest::addRow("F5, %s", where) << onPage << QKeyCombination(Qt::Key_F5);
            QTest::addRow("Ctrl+R, %s", where) << onPage << (Qt::ControlModifier | Qt::Key_R);
        }
    }
    void reload()
    {
        QFETCH(bool, onPage);
        QFETCH(QKeyCombination, keys);
        TestGopherServer server;
        setUpServer(server);
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, server.address(QStringLiteral("/page-a")));
        QVERIFY(waitIdle(d));
        go(d, server.address(QStringLiteral("/page-b")));
        QVERIFY(waitIdle(d));
        // Going back leaves index 1 of 0 to 2, with page B ahead. A reload that recorded itself as
        // a new page would change the list or the index, and could disable Forward.
        d.backClicked();
        QVERIFY(waitIdle(d));
        const QStringList list = d.history(); // the home page, A, B
        QCOMPARE(d.historyIndex(), 1);
        const int visits = s.visits();

        // Typed but not sent: Reload loads the page shown, not the typing.
        d.addressBar->setText(QStringLiteral("gopher://elsewhere.invalid/"));
        QWidget *focus = onPage ? static_cast<QWidget *>(d.contentView()) : d.addressBar;
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
        // Checked before any waiting: the disabled button proves that the key started a load.
        // Otherwise waitIdle() could succeed on a session that had done nothing.
        QVERIFY(!d.goButton->isEnabled());
        QVERIFY(waitIdle(d));

        QCOMPARE(server.requests.last(), QByteArray("/page-a\r\n"));
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/page-a")));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Page A\n"));
        QCOMPARE(d.history(), list);
        QCOMPARE(d.historyIndex(), 1);
        QVERIFY(d.ForwardButton->isEnabled());
        QCOMPARE(s.visits(), visits + 1); // a completed page is a visit
    }

    void reloadRunsASearchAgain()
    {
        TestGopherServer server;
        setUpServer(server);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        // Following a search link sends no request yet; the request goes out when the button below
        // is clicked with a term in the field.
        d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
        d.SearchTermField->setText(QStringLiteral("gopher"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/find\tgopher\r\n"));

        d.loadControl->reloadAction->trigger();
        QVERIFY(waitIdle(d));
        // One request for the home page, one for the search and one for the reload. The reload has
        // to carry the term again, not just the selector.
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(server.requests.last(), QByteArray("/find\tgopher\r\n"));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Found it\n"));
    }

    void stop_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("selector");
        QTest::newRow("Escape in the address bar, nothing received") << "escape bar" << "/stall";
        QTest::newRow("Escape on the page, some received") << "escape page" << "/trickle";
        QTest::newRow("Stop button") << "button" << "/trickle";
        QTest::newRow("View menu") << "menu" << "/stall";
    }
    void stop()
    {
        QFETCH(QString, how);
        QFETCH(QString, selector);
        TestGopherServer server;
        setUpServer(server);
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(!d.loadControl->stopAction->isEnabled());
        QVERIFY(!d.loadControl->stopButton->isEnabled());
        // After these loads the list is home, A, B with index 2, and the server has seen three
        // requests. The stopped load must leave the first two as they are.
        for (const char *page : {"/page-a", "/page-b"}) {
            go(d, server.address(QString::fromLatin1(page)));
            QVERIFY(waitIdle(d));
        }
        const QStringList list = d.history();
        const int visits = s.visits();

        // The old time-out must not fire after the stop either.
        d.transferTimeoutMs = 400;
        go(d, server.address(selector));
        QVERIFY(d.loadControl->stopAction->isEnabled());
        QVERIFY(d.loadControl->stopButton->isEnabled());
        // The fourth request is the one to be stopped. Waiting for it makes sure the stop hits a
        // load the server has already been asked for.
        QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == 4; }, TransferWaitMs));
        if (selector == QStringLiteral("/trickle"))
            QTRY_VERIFY(d.statusLabel->text().startsWith(QStringLiteral("Receiving...")));

        if (how == QStringLiteral("escape bar") || how == QStringLiteral("escape page")) {
            // The cast gives both branches a common pointer type, which the conditional operator
            // needs for two different widget classes.
            QWidget *focus = how.endsWith(QStringLiteral("bar")) ? static_cast<QWidget *>(d.addressBar) : d.contentView();
            focus->setFocus();
            QTRY_VERIFY(focus->hasFocus());
            QTest::keyClick(focus, Qt::Key_Escape);
        } else if (how == QStringLiteral("button")) {
            QTest::mouseClick(d.loadControl->stopButton, Qt::LeftButton);
        } else {
            d.loadControl->stopAction->trigger();
        }

        // At once, without waiting for anything.
        QCOMPARE(d.statusLabel->text(), LoadControl::stoppedText());
        // Plain checks without retries: the stop has to put the buttons back before the key press,
        // click or trigger returns.
        QVERIFY(d.goButton->isEnabled());
        QVERIFY(d.HomeButton->isEnabled());
        QVERIFY(d.BackButton->isEnabled());
        // The index is still at the last entry, page B, so there is nothing to go forward to.
        QVERIFY(!d.ForwardButton->isEnabled());
        // isHidden() reads the widget's own hidden state. A stop counts as neither success nor
        // failure, so neither result picture may show.
        QVERIFY(d.loadingSpinner->isHidden());
        QVERIFY(d.failedImage->isHidden());
        QVERIFY(d.connectedImage->isHidden());
        QVERIFY(!d.loadControl->stopAction->isEnabled());
        QVERIFY(!d.loadControl->stopButton->isEnabled());
        QVERIFY(!d.transfer());
        // Holds for /trickle too: the line that had already arrived is not left on the page.
        QVERIFY(d.contentView()->toPlainText().isEmpty());

        // Nothing is recorded, now or when the old time-out would have fired.
        QTest::qWait(600);
        QCOMPARE(d.statusLabel->text(), LoadControl::stoppedText());
        QCOMPARE(d.history(), list);
        QCOMPARE(d.historyIndex(), 2);
        QCOMPARE(s.visits(), visits);
        QVERIFY(d.savetohistory()); // the stopped Go is still owed its push

        // Escape with nothing loading does nothing.
        QTest::keyClick(d.contentView(), Qt::Key_Escape);
        QCOMPARE(d.statusLabel->text(), LoadControl::stoppedText());
    }

    // One Reload and one Stop for the window, each page with its own load:
    // they show and act on the current page only.
    void onePerWindow()
    {
        TestGopherServer server;
        setUpServer(server);
        // The window goes before its pages, as the program's does.
        std::unique_ptr<Page> pageA;
        std::unique_ptr<Page> pageB;
        // Locals are destroyed in reverse order, so declaring the window after the page pointers
        // makes it go first, taking the views inside it along.
        auto window = std::make_unique<QMainWindow>();
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        row->setObjectName(QStringLiteral("toolbarLayout"));
        auto *go = new QPushButton(QStringLiteral("Go"));
        auto *viewA = new PageView;
        auto *viewB = new PageView;
        row->addWidget(go);
        row->addWidget(viewA);
        row->addWidget(viewB);
        window->setCentralWidget(central);
        pageA = std::make_unique<Page>(viewA, window.get());
        pageB = std::make_unique<Page>(viewB, window.get());
        Page *current = pageA.get();
        // The lambda captures current by reference, so assigning to it changes the page the
        // control acts on. showCurrentPage() is called after each switch to bring the buttons into
        // line.
        LoadControl control(window.get(), go, [&] { return current; });
        control.attachPage(pageA.get());
        control.attachPage(pageB.get());
        // The control has put its button into the row itself: Go stays at 0, Stop is at 1 and the
        // first view moves to 2.
        QCOMPARE(row->indexOf(control.stopButton), row->indexOf(go) + 1);
        // Connected before B's first load, so the count is 1 after that load and 2 after the
        // reload.
        QSignalSpy finishedB(pageB.get(), &Page::loadFinished);

        const Page::Opening opening(Page::Reading::Stored, Page::Record::Push);
        QVERIFY(pageA->open(server.address(QStringLiteral("/stall")), std::nullopt, opening));
        QVERIFY(control.stopAction->isEnabled());
        // B's load, not the current page's, changes nothing shown.
        QVERIFY(pageB->open(server.address(QStringLiteral("/page-a")), std::nullopt, opening));
        QVERIFY(runUntil([&] { return finishedB.size() == 1; }, TransferWaitMs));
        QVERIFY(control.stopAction->isEnabled());
        QVERIFY(control.stopButton->isEnabled());
        QVERIFY(control.isLoading());

        current = pageB.get();
        control.showCurrentPage();
        // A is still loading at this point; Stop goes off because B, now the current page, is
        // idle.
        QVERIFY(!control.stopAction->isEnabled());
        QVERIFY(!control.stopButton->isEnabled());
        QVERIFY(control.reloadAction->isEnabled());
        // Reload loads B's page again; A's load runs on.
        const qsizetype requests = server.requests.size();
        control.reloadAction->trigger();
        QVERIFY(runUntil([&] { return finishedB.size() == 2; }, TransferWaitMs));
        QCOMPARE(server.requests.size(), requests + 1);
        QCOMPARE(server.requests.last(), QByteArray("/page-a\r\n"));
        QVERIFY(pageA->status().busy);

        // Escape stops the current page's load only.
        current = pageA.get();
        control.showCurrentPage();
        QVERIFY(control.stopAction->isEnabled());
        control.stopAction->trigger();
        QVERIFY(!pageA->status().busy);
        QCOMPARE(pageA->status().text, LoadControl::stoppedText());
        QVERIFY(pageB->status().text != LoadControl::stoppedText());
        QVERIFY(!control.stopAction->isEnabled());
        QVERIFY(!control.stopButton->isEnabled());
    }
};

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(LoadControlTest)
#include "tst_loadcontrol.moc"
