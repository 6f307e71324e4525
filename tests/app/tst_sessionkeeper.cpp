// The last session through real windows: what the program saves as its
// windows change and as it quits, what the next run reopens (the current
// tabs fetched at once, the others when chosen, a search with its query,
// the reader's places), the start-up setting, and a damaged file.

#include "app/AppDelegate.h"
#include "app/Session.h"
#include "app/SessionKeeper.h"
#include "history/HistoryStore.h"
#include "page/Page.h"
#include "support/RunUntil.h"
#include "support/TestGopherServer.h"
#include "support/ToolsSession.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int WaitMs = 60000; // a bound for a hang, far above any run

bool idle(const Page *page)
{
    return runUntil([page] { return !page->status().busy; }, WaitMs);
}

// A menu long enough to be scrolled.
QByteArray longMenu(const char *name)
{
    QByteArray menu;
    for (int i = 0; i < 400; ++i)
        menu += "i" + QByteArray(name) + " line " + QByteArray::number(i) + "\t\terror.host\t1\r\n";
    return menu + ".\r\n";
}

QByteArray shortMenu(const char *name)
{
    return "i" + QByteArray(name) + "\t\terror.host\t1\r\n.\r\n";
}

// The test server with its pages, and every request line it got.
struct Server {
    TestGopherServer server;
    QList<QByteArray> requests;

    Server()
    {
        server.setReply("/", shortMenu("Home"));
        server.setReply("/long", longMenu("Long"));
        server.setReply("/docs", longMenu("Docs"));
        server.setReply("/find\tneedle and thread", longMenu("Found"));
        for (const char *name : {"/a", "/b", "/c"})
            server.setReply(name, longMenu(name + 1));
        QObject::connect(&server, &TestGopherServer::requestReceived,
                         [this](const QByteArray &request) { requests.append(request); });
    }
    QString address(const char *selector) const { return server.address(QString::fromLatin1(selector)); }
    QList<QByteArray> sortedRequests() const
    {
        QList<QByteArray> sorted = requests;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// A program on the test's folder, not yet launched.
struct Program {
    AppDelegate d;

    Program(const QString &folder, const Server &server)
    {
        d.historyStore = std::make_shared<HistoryStore>(folder);
        d.homeAddress = server.address("/");
        d.window->resize(800, 400);
    }
    // Launched, with its first load done.
    void launch()
    {
        d.window->show();
        d.applicationDidFinishLaunching();
        QVERIFY(idle(d.page()));
    }
    SessionKeeper &keeper() { return *d.sessionKeeper; }
    QAction *action(const char *name) const { return d.window->findChild<QAction *>(QLatin1String(name)); }
};

void open(Page *page, const QString &address, const std::optional<QString> &query = std::nullopt)
{
    QVERIFY(page->open(address, query, {Page::Reading::Stored, query ? Page::Record::Keep : Page::Record::Push}));
    QVERIFY(idle(page));
}

void scrollTo(Page *page, int part)
{
    QScrollBar *bar = page->view()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / part);
}

int visitCount(AppDelegate &d)
{
    d.historyRecorder.queue()->waitForDone();
    int count = 0;
    for (const QString &day : d.historyStore->historyDates())
        count += int(d.historyStore->entriesForDate(day).size());
    return count;
}

PageRecord recordOf(const char *address, const Server &server)
{
    PageRecord record;
    record.backForward = {{server.address(address), {}}};
    record.index = 0;
    record.address = server.address(address);
    return record;
}

// One window: tabs /a and /b, /b chosen.
Session twoTabs(const Server &server)
{
    Session session;
    session.windows = {{{recordOf("/a", server), recordOf("/b", server)}, 1}};
    return session;
}

class ManualTimer : public SessionSaver::Timer {
public:
    void start(std::int64_t) override { active = true; }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    void fire()
    {
        QVERIFY(active);
        active = false;
        fired();
    }
    bool active = false;
};

} // namespace

class SessionKeeperTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Closing a test's windows must not end the test program.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void init() { ToolsSession::resetSettings(); }

    // Two windows with tabs, one tab on a search's results, places away
    // from the top: saved as the program goes, reopened by the next run as
    // they were, fetching only the chosen tabs until another is chosen, and
    // recording no visit.
    void roundTripThroughWindows()
    {
        Server server;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Session saved;
        {
            Program first(dir.path(), server);
            QCOMPARE(first.keeper().filePath(), dir.filePath("session.json"));
            first.launch();
            BrowserWindow *window = first.d.mainWindow;
            Page *reading = window->currentPage();
            open(reading, server.address("/long"));
            scrollTo(reading, 2);
            Page *searching = window->newPage();
            window->showPage(searching);
            open(searching, server.address("/docs"));
            scrollTo(searching, 4);
            open(searching, server.address("/find"), QStringLiteral("needle and thread"));
            scrollTo(searching, 3);

            BrowserWindow *other = first.d.browser->newWindow();
            other->resize(800, 400);
            other->show();
            Page *a = other->currentPage();
            open(a, server.address("/a"));
            scrollTo(a, 5);
            open(other->newPage(), server.address("/b"));

            saved = first.keeper().snapshot();
            QCOMPARE(saved.windows.size(), 2);
            QCOMPARE(saved.windows.at(0).current, 1);
            QCOMPARE(saved.windows.at(1).current, 0);
            const PageRecord &search = saved.windows.at(0).tabs.at(1);
            QCOMPARE(search.query, std::optional<QString>(QStringLiteral("needle and thread")));
            QCOMPARE(search.backForward.size(), 1);
            QVERIFY(search.place.top > 0);
            QVERIFY(saved.windows.at(0).tabs.at(0).place.top > 0);
            QVERIFY(saved.windows.at(1).tabs.at(0).place.top > 0);
            // Quitting saves, whatever the saver's interval.
        }
        const SessionFile::Reading written = SessionFile(dir.filePath("session.json")).read();
        QVERIFY(written.found);
        QCOMPARE(written.session, saved);

        Program next(dir.path(), server);
        server.requests.clear();
        next.launch();
        // The setting is off: Home, as ever.
        QCOMPARE(server.requests, QList<QByteArray>{"/\r\n"});
        QVERIFY(next.keeper().hasLastSession());
        QAction *reopen = next.action("actionReopenLastSession");
        QVERIFY(reopen && reopen->isEnabled());
        const int visitsBefore = visitCount(next.d);

        server.requests.clear();
        reopen->trigger();
        QVERIFY(!reopen->isEnabled());
        const QList<BrowserWindow *> windows = next.d.browser->windows();
        QCOMPARE(windows.size(), 2);
        // The window showing its start page alone takes the first window.
        QCOMPARE(windows.at(0), next.d.mainWindow);
        for (BrowserWindow *window : windows) {
            QCOMPARE(window->pages().size(), 2);
            QVERIFY(idle(window->currentPage()));
        }
        QCOMPARE(windows.at(0)->currentPage(), windows.at(0)->pages().at(1));
        QCOMPARE(windows.at(1)->currentPage(), windows.at(1)->pages().at(0));
        // Only the chosen tabs, the search sent again with its query.
        QCOMPARE(server.sortedRequests(), (QList<QByteArray>{"/a\r\n", "/find\tneedle and thread\r\n"}));
        QVERIFY(windows.at(0)->pages().at(0)->waitingToLoad());
        QVERIFY(windows.at(1)->pages().at(1)->waitingToLoad());
        QCOMPARE(next.keeper().snapshot(), saved);
        QCOMPARE(next.d.addressBar->text(), server.address("/find"));

        // Another tab loads once chosen, at its place.
        server.requests.clear();
        windows.at(0)->showPage(windows.at(0)->pages().at(0));
        QVERIFY(idle(windows.at(0)->currentPage()));
        QCOMPARE(server.requests, QList<QByteArray>{"/long\r\n"});
        QCOMPARE(windows.at(0)->pages().at(0)->record(), saved.windows.at(0).tabs.at(0));
        QCOMPARE(visitCount(next.d), visitsBefore);
    }

    // A window the user has gone on in is left as it is: the session comes
    // back in windows of its own.
    void reopenBesideAWindowInUse()
    {
        Server server;
        QTemporaryDir dir;
        QVERIFY(SessionFile(dir.filePath("session.json")).write(twoTabs(server)));
        Program program(dir.path(), server);
        program.launch();
        open(program.d.page(), server.address("/c"));
        server.requests.clear();
        QVERIFY(program.keeper().reopen(program.d.mainWindow));
        const QList<BrowserWindow *> windows = program.d.browser->windows();
        QCOMPARE(windows.size(), 2);
        QCOMPARE(program.d.mainWindow->pages().size(), 1);
        QCOMPARE(program.d.page()->loadAddress(), server.address("/c"));
        QCOMPARE(windows.at(1)->pages().size(), 2);
        QVERIFY(idle(windows.at(1)->currentPage()));
        QCOMPARE(server.requests, QList<QByteArray>{"/b\r\n"});
        // Once only.
        QVERIFY(!program.keeper().reopen(program.d.mainWindow));
        QCOMPARE(program.d.browser->windows().size(), 2);
    }

    void startUp_data()
    {
        QTest::addColumn<bool>("setting");
        // Typed, as the desktop hands it over: a standard URL with its type.
        QTest::addColumn<QString>("startAddress");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<int>("current");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("off") << false << QString() << QStringList{"/"} << 0 << QByteArray("/\r\n");
        QTest::newRow("off, start address") << false << "/1/c" << QStringList{"/c"} << 0 << QByteArray("/c\r\n");
        QTest::newRow("on") << true << QString() << QStringList{"/a", "/b"} << 1 << QByteArray("/b\r\n");
        // The address asked for comes after the session, in front.
        QTest::newRow("on, start address") << true << "/1/c" << QStringList{"/a", "/b", "/c"} << 2
                                           << QByteArray("/c\r\n");
    }
    // Start-up as it was unless the user asked for the last session; the
    // file is read either way, for Reopen Last Session.
    void startUp()
    {
        QFETCH(bool, setting);
        QFETCH(QString, startAddress);
        QFETCH(QStringList, pages);
        QFETCH(int, current);
        QFETCH(QByteArray, request);
        Server server;
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        QVERIFY(SessionFile(path).write(twoTabs(server)));
        SessionKeeper::setStartsWithLastSession(setting);

        Program program(dir.path(), server);
        QCOMPARE(program.action("actionStartWithLastSession")->isChecked(), setting);
        if (!startAddress.isEmpty())
            program.d.startAddress = server.address(startAddress.toLatin1().constData());
        server.requests.clear();
        program.launch();
        BrowserWindow *window = program.d.mainWindow;
        QCOMPARE(program.d.browser->windows().size(), 1);
        QStringList shown;
        for (Page *page : window->pages())
            shown << page->address();
        QStringList expected;
        for (const QString &selector : pages)
            expected << server.address(selector.toLatin1().constData());
        QCOMPARE(shown, expected);
        QCOMPARE(window->pages().indexOf(window->currentPage()), current);
        QCOMPARE(server.requests, QList<QByteArray>{request});
        for (Page *page : window->pages())
            QCOMPARE(page->waitingToLoad(), page != window->currentPage() && setting);
        QCOMPARE(program.keeper().hasLastSession(), !setting);
        QCOMPARE(program.action("actionReopenLastSession")->isEnabled(), !setting);
        // Reading leaves the file as it was.
        QCOMPARE(SessionFile(path).read().session, twoTabs(server));
    }

    // The setting is kept for the next run, from whichever window's menu.
    void settingIsKept()
    {
        Server server;
        QTemporaryDir dir;
        Program program(dir.path(), server);
        QVERIFY(!SessionKeeper::startsWithLastSession());
        BrowserWindow *other = program.d.browser->newWindow();
        QAction *here = program.action("actionStartWithLastSession");
        QAction *there = other->findChild<QAction *>(QStringLiteral("actionStartWithLastSession"));
        QVERIFY(here && there && here != there);
        there->trigger();
        QVERIFY(SessionKeeper::startsWithLastSession());
        QVERIFY(here->isChecked());
        here->trigger();
        QVERIFY(!SessionKeeper::startsWithLastSession());
        QVERIFY(!there->isChecked());
    }

    void damagedFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("cut JSON") << 0;
        QTest::newRow("another program's JSON") << 1;
        QTest::newRow("a directory") << 2;
    }
    // Set aside with a message; the program starts as it would without a
    // session, and its next save is sound.
    void damagedFile()
    {
        QFETCH(int, kind);
        Server server;
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        SessionKeeper::setStartsWithLastSession(true);
        if (kind == 2) {
            QVERIFY(QDir(dir.path()).mkdir("session.json"));
        } else {
            const QByteArray sound = twoTabs(server).toJson();
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kind == 0 ? sound.left(sound.size() / 2) : QByteArray(R"({"windows": [], "tabs": 3})"));
        }

        Program program(dir.path(), server);
        server.requests.clear();
        program.launch();
        QCOMPARE(server.requests, QList<QByteArray>{"/\r\n"});
        QCOMPARE(program.d.mainWindow->pages().size(), 1);
        QVERIFY(!program.keeper().hasLastSession());
        QVERIFY(!program.action("actionReopenLastSession")->isEnabled());
        auto *box = program.d.window->findChild<QMessageBox *>(QStringLiteral("sessionProblem"));
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(box->text().contains(path + ".damaged"));
        QCOMPARE(box->text(), program.keeper().readProblem());
        QVERIFY(QFileInfo(path + ".damaged").exists());
        QVERIFY(!QFileInfo::exists(path));
        box->close();

        program.keeper().saveNow();
        const SessionFile::Reading reading = SessionFile(path).read();
        QVERIFY(reading.found);
        QCOMPARE(reading.session.windows.size(), 1);
        QCOMPARE(reading.session.windows.at(0).tabs.at(0).address, server.address("/"));
    }

    // Nothing is written before start-up has read the file; then a change
    // is saved once the saver's interval has run, on its own clock.
    void savesAfterAChange()
    {
        Server server;
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        QVERIFY(SessionFile(path).write(twoTabs(server)));
        {
            Program early(dir.path(), server);
            // Never launched: the last session is neither read nor replaced.
        }
        QCOMPARE(SessionFile(path).read().session, twoTabs(server));

        Program program(dir.path(), server);
        std::int64_t now = 0;
        auto timer = std::make_unique<ManualTimer>();
        ManualTimer *manual = timer.get();
        program.keeper().useClock([&now] { return now; }, std::move(timer));
        program.launch();
        QVERIFY(manual->active); // the home page's load
        QCOMPARE(SessionFile(path).read().session, twoTabs(server));
        now += SessionSaver::IntervalMs;
        manual->fire();
        QCOMPARE(SessionFile(path).read().session.windows.at(0).tabs.at(0).address, server.address("/"));

        open(program.d.page(), server.address("/c"));
        QVERIFY(manual->active);
        now += SessionSaver::IntervalMs;
        manual->fire();
        const Session session = SessionFile(path).read().session;
        QCOMPARE(session.windows.at(0).tabs.at(0).address, server.address("/c"));
        QCOMPARE(program.keeper().sessionSaver()->saveCount(), 2);
    }

    // A window closed while another stays leaves the session; the last one
    // closed is what the next run gets, whatever goes after it.
    void closingWindows()
    {
        Server server;
        QTemporaryDir dir;
        const QString path = dir.filePath("session.json");
        Program program(dir.path(), server);
        program.launch();
        BrowserWindow *other = program.d.browser->newWindow();
        other->show();
        open(other->currentPage(), server.address("/a"));
        QCOMPARE(program.keeper().snapshot().windows.size(), 2);

        program.d.window->close();
        QCOMPARE(program.keeper().snapshot().windows.size(), 1);
        other->close();
        Session session = SessionFile(path).read().session;
        QCOMPARE(session.windows.size(), 1);
        QCOMPARE(session.windows.at(0).tabs.at(0).address, server.address("/a"));
        // Quitting after the last window has closed keeps it.
        program.keeper().quit();
        QCOMPARE(SessionFile(path).read().session, session);
    }
};

QTEST_MAIN(SessionKeeperTest)
#include "tst_sessionkeeper.moc"
