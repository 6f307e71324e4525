// One running program per user and runtime folder: a later start hands its
// address to the running program and ends; other runtime folders run their
// own; a killed program's socket is taken over; clients that send rubbish or
// nothing never hold the running program up.

#include "app/Browser.h"
#include "app/HandOverReceiver.h"
#include "app/SingleInstance.h"
#include "history/HistoryStore.h"
#include "support/AtspiClient.h"
#include "support/ProgramEnvironment.h"
#include "support/ToolsSession.h"
#include "support/TestGopherServer.h"
#include "support/XvfbDisplay.h"
#include "window/BrowserWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int WaitMs = 20000;

// A socket file that nobody listens on, as a killed program leaves it.
bool plantStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo(path).exists();
}

// A client of the running program's socket, on the event loop.
struct Client {
    explicit Client(const QString &path)
    {
        socket.connectToServer(path);
    }
    bool connected() { return socket.waitForConnected(2000); }
    // Waits until the other side closes; what it said is in `answer`.
    bool waitClosed(int ms = WaitMs)
    {
        const bool closed = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        },
                                            ms);
        answer += socket.readAll();
        return closed;
    }
    QLocalSocket socket;
    QByteArray answer;
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    // ---- the program itself, started twice over --------------------------
    QTemporaryDir home;
    TestGopherServer server;
    QList<std::shared_ptr<QProcess>> programs;

    std::shared_ptr<QProcess> startProgram(const QString &runtime, const QStringList &arguments)
    {
        auto program = std::make_shared<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUILLMERE_UPDATE_HOST", QString());
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        program->setProcessEnvironment(env);
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), arguments);
        programs.append(program);
        return program;
    }

    bool requested(const QByteArray &selector)
    {
        return server.requests.contains(selector + "\r\n");
    }

    // Starts a program that is to be the running one, and waits for its page.
    std::shared_ptr<QProcess> startRunning(const QString &runtime, const QByteArray &selector)
    {
        auto program = startProgram(runtime, {server.address("/" + QString::fromLatin1(selector))});
        if (!QTest::qWaitFor([&] { return requested("/" + selector); }, WaitMs))
            qWarning("the program did not load its page");
        return program;
    }

    // A later start: it must end on its own, with status 0.
    bool handsOver(const QString &runtime, const QStringList &arguments, qint64 *ms = nullptr)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        auto program = startProgram(runtime, arguments);
        const bool ended = program->waitForFinished(WaitMs);
        if (ms)
            *ms = elapsed.elapsed();
        return ended && program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        server.setDefaultReply("iA page\t\terror.host\t1\r\n.\r\n");
    }

    void cleanup()
    {
        for (const auto &program : std::as_const(programs)) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(WaitMs);
            }
        }
        programs.clear();
        server.requests.clear();
    }

    void requestForm_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("sound");
        const SingleInstance::Request typed{QStringLiteral("gopher://h/caf\u00e9\n\t\"x\""), true};
        QTest::newRow("written") << SingleInstance::requestLine(typed) << true;
        QTest::newRow("front only") << SingleInstance::requestLine({}) << true;
        QTest::newRow("no line end") << SingleInstance::requestLine(typed).chopped(1) << false;
        QTest::newRow("empty") << QByteArray("\n") << false;
        QTest::newRow("not JSON") << QByteArray("gopher://h/\n") << false;
        QTest::newRow("a list") << QByteArray("[\"gopher://h/\"]\n") << false;
        QTest::newRow("other version") << QByteArray(R"({"version":2,"address":"x","typed":true})" "\n") << false;
        QTest::newRow("address a number") << QByteArray(R"({"version":1,"address":7,"typed":true})" "\n") << false;
        QTest::newRow("no typed") << QByteArray(R"({"version":1,"address":"x"})" "\n") << false;
        QTest::newRow("binary") << QByteArray("\0\xff\xfe{\n", 5) << false;
    }
    void requestForm()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, sound);
        QVERIFY(!line.chopped(1).contains('\n') || !sound);
        const std::optional<SingleInstance::Request> request = SingleInstance::parseRequest(line);
        QCOMPARE(bool(request), sound);
        if (sound)
            QCOMPARE(SingleInstance::requestLine(*request), line);
    }

    // The first claim listens, on a socket only the user may use; releasing
    // it takes the socket away.
    void firstClaimListens()
    {
        QTemporaryDir runtime;
        SingleInstance instance(runtime.path());
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        QVERIFY(instance.isListening());
        QVERIFY(instance.socketPath().startsWith(runtime.path() + "/"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(instance.socketPath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 077, 0u);
        instance.release();
        QVERIFY(!QFileInfo::exists(instance.socketPath()));

        QCOMPARE(SingleInstance(QString()).claim({}), SingleInstance::Claim::Alone);
    }

    // The socket is only ever in a folder the user alone may enter: a
    // runtime folder others can read is passed over for a private one.
    void runtimeFolderIsPrivate_data()
    {
        QTest::addColumn<QFile::Permissions>("permissions");
        QTest::newRow("private") << (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QTest::newRow("readable by others")
            << (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }
    void runtimeFolderIsPrivate()
    {
        QFETCH(QFile::Permissions, permissions);
        QTemporaryDir parent;
        const QString runtime = parent.filePath("runtime");
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(QFile::setPermissions(runtime, permissions));
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const QString folder = SingleInstance::defaultFolder();
        if (had)
            qputenv("XDG_RUNTIME_DIR", old);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        const bool isPrivate = !(permissions & (QFile::ReadOther | QFile::ExeOther));
        QCOMPARE(folder == runtime, isPrivate);
        if (!folder.isEmpty()) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            QCOMPARE(info.st_uid, ::getuid());
            QCOMPARE(info.st_mode & 077, 0u);
        }
    }

    void staleSocketIsTakenOver_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("socket nobody answers") << "socket";
        QTest::newRow("plain file") << "file";
    }
    void staleSocketIsTakenOver()
    {
        QFETCH(QString, left);
        QTemporaryDir runtime;
        SingleInstance instance(runtime.path());
        if (left == "socket") {
            QVERIFY(plantStaleSocket(instance.socketPath()));
        } else {
            QFile file(instance.socketPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        Client client(instance.socketPath());
        QVERIFY(client.connected());
        QSignalSpy requests(&instance, &SingleInstance::requested);
        client.socket.write(SingleInstance::requestLine({"gopher://h/x", true}));
        QVERIFY(client.waitClosed());
        QCOMPARE(client.answer, "ok\n");
        QCOMPARE(requests.size(), 1);
    }

    // A program that is going away (the update's old copy, quitting as its
    // new copy starts) takes a connection and closes it unanswered: the
    // start tries again and runs on its own.
    void runningProgramGoingAway()
    {
        QTemporaryDir runtime;
        SingleInstance instance(runtime.path());
        const QByteArray name = QFile::encodeName(instance.socketPath());
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), name.size());
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 4), 0);
        std::thread quitting([&] {
            const int connection = ::accept(listener, nullptr, nullptr);
            ::unlink(name.constData());
            ::close(listener);
            ::close(connection);
        });
        const SingleInstance::Claim claim = instance.claim({"gopher://h/x", true});
        quitting.join();
        QCOMPARE(claim, SingleInstance::Claim::Running);
        QVERIFY(instance.isListening());
    }

    // The program may stop listening while it serves a request (it quits).
    void releasedWhileServing()
    {
        QTemporaryDir runtime;
        SingleInstance instance(runtime.path());
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        connect(&instance, &SingleInstance::requested, &instance, &SingleInstance::release);
        Client client(instance.socketPath());
        QVERIFY(client.connected());
        client.socket.write(SingleInstance::requestLine({"gopher://h/x", true}));
        QVERIFY(client.waitClosed());
        QVERIFY(!instance.isListening());
        QVERIFY(!QFileInfo::exists(instance.socketPath()));
    }

    // A running program that is busy (its main thread held up) takes the
    // connection but does not answer: the start hands over all the same,
    // without waiting on, and the request is there once it reads.
    void busyRunningProgram()
    {
        QTemporaryDir runtime;
        SingleInstance instance(runtime.path());
        const QByteArray name = QFile::encodeName(instance.socketPath());
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), name.size());
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 4), 0);
        std::atomic<bool> claimed = false;
        QByteArray received;
        std::thread busy([&] {
            // The probe, then the request, read only once the start is over.
            ::close(::accept(listener, nullptr, nullptr));
            const int connection = ::accept(listener, nullptr, nullptr);
            while (!claimed)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            char buffer[4096];
            for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
            ::close(connection);
            ::close(listener);
        });
        const SingleInstance::Request request{"gopher://h/busy", true};
        const SingleInstance::Claim claim = instance.claim(request, 300);
        claimed = true;
        busy.join();
        QCOMPARE(claim, SingleInstance::Claim::HandedOver);
        QVERIFY(!instance.isListening());
        QCOMPARE(received, SingleInstance::requestLine(request));
    }

    // A folder whose socket path is too long for a socket: run alone.
    void socketPathTooLong()
    {
        QTemporaryDir runtime;
        const QString deep = runtime.filePath(QString(120, u'd'));
        SingleInstance instance(deep);
        QCOMPARE(instance.claim({"gopher://h/x", true}), SingleInstance::Claim::Alone);
        QVERIFY(!instance.isListening());
    }

    // Clients that send nothing, too much or rubbish are dropped; meanwhile,
    // and afterwards, a sound request is served.
    void badClientsAreDropped()
    {
        QTemporaryDir runtime;
        SingleInstance instance(runtime.path());
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        QSignalSpy requests(&instance, &SingleInstance::requested);

        Client silent(instance.socketPath());
        QVERIFY(silent.connected());
        Client endless(instance.socketPath());
        QVERIFY(endless.connected());
        const QByteArray chunk(64 * 1024, 'x');
        Client rubbish(instance.socketPath());
        QVERIFY(rubbish.connected());
        rubbish.socket.write("{\"version\": 1, \"address\": \n");
        Client halfway(instance.socketPath());
        QVERIFY(halfway.connected());
        halfway.socket.write(SingleInstance::requestLine({"gopher://h/never", true}).chopped(2));

        // While those hang on, a sound request is served at once.
        Client sound(instance.socketPath());
        QVERIFY(sound.connected());
        sound.socket.write(SingleInstance::requestLine({"gopher://h/sound", true}));
        QVERIFY(sound.waitClosed(1500));
        QCOMPARE(sound.answer, "ok\n");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).value<SingleInstance::Request>().address, "gopher://h/sound");

        // The endless one is cut off at the limit, not read on and on.
        qint64 sent = 0;
        QVERIFY(QTest::qWaitFor([&] {
            if (endless.socket.state() != QLocalSocket::ConnectedState)
                return true;
            if (endless.socket.bytesToWrite() < chunk.size()) {
                endless.socket.write(chunk);
                sent += chunk.size();
            }
            return false;
        },
                                WaitMs));
        QVERIFY(sent < 64 * SingleInstance::MaxRequestBytes);
        QVERIFY(rubbish.waitClosed());
        QVERIFY(rubbish.answer.isEmpty());
        QVERIFY(silent.waitClosed(SingleInstance::RequestTimeoutMs + WaitMs));
        QVERIFY(halfway.waitClosed());
        QVERIFY(halfway.answer.isEmpty());
        QCOMPARE(requests.size(), 1);

        // Far more connections than are served at once: the surplus is
        // turned away, and once they are gone a request is served again.
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < SingleInstance::MaxConnections * 3; ++i)
            crowd.push_back(std::make_unique<Client>(instance.socketPath()));
        QVERIFY(QTest::qWaitFor([&] {
            return std::count_if(crowd.cbegin(), crowd.cend(), [](const auto &client) {
                       return client->socket.state() == QLocalSocket::UnconnectedState;
                   }) >= SingleInstance::MaxConnections;
        },
                                WaitMs));
        crowd.clear();
        Client later(instance.socketPath());
        QVERIFY(later.connected());
        later.socket.write(SingleInstance::requestLine({"gopher://h/later", true}));
        QVERIFY(later.waitClosed());
        QCOMPARE(later.answer, "ok\n");
        QCOMPARE(requests.size(), 2);
        QVERIFY(instance.isListening());
    }

    // In the running program: a request that comes during start-up waits
    // for it; a handed-over address opens in a new tab, shown, as the
    // command line's is (a standard URL read as one, pushed and recorded),
    // and the window comes back from being minimised.
    void receiverOpensAsTheCommandLine()
    {
        QTemporaryDir runtime;
        QTemporaryDir historyDir;
        server.setReply("/docs", "iThe docs\t\terror.host\t1\r\n.\r\n");
        AppDelegate d;
        d.homeAddress = server.address("/home");
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        SingleInstance instance(runtime.path());
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        auto *receiver = new HandOverReceiver(*d.browser, instance);
        d.window->show();

        Client early(instance.socketPath());
        QVERIFY(early.connected());
        early.socket.write(SingleInstance::requestLine({server.address("/early"), true}));
        QVERIFY(early.waitClosed());
        QCOMPARE(early.answer, "ok\n");
        QVERIFY(server.requests.isEmpty());

        d.applicationDidFinishLaunching();
        Page *home = d.page();
        receiver->launched();
        QVERIFY(ToolsSession::waitIdle(d));
        QVERIFY(QTest::qWaitFor([&] { return requested("/early"); }, WaitMs));
        QCOMPARE(d.mainWindow->pages().size(), 2);
        QVERIFY(d.page() != home);
        QCOMPARE(d.loadAddress(), server.address("/early"));
        QCOMPARE(home->loadAddress(), server.address("/home"));

        d.window->showMinimized();
        Client later(instance.socketPath());
        QVERIFY(later.connected());
        later.socket.write(SingleInstance::requestLine({" " + server.address("/1/docs") + " ", true}));
        QVERIFY(later.waitClosed());
        QVERIFY(QTest::qWaitFor([&] { return requested("/docs"); }, WaitMs));
        QVERIFY(ToolsSession::waitIdle(d));
        QCOMPARE(d.mainWindow->pages().size(), 3);
        QCOMPARE(d.loadAddress(), server.address("/docs"));
        QCOMPARE(d.history(), QStringList{server.address("/docs")});
        QCOMPARE(d.historyIndex(), 0);
        d.historyPrunePool->waitForDone();
        const QStringList days = d.historyStore->historyDates();
        QCOMPARE(days.size(), 1);
        const QString visits = d.historyStore->entriesForDate(days.first()).join("\n");
        QVERIFY(visits.contains(server.address("/docs")));
        QVERIFY(visits.contains(server.address("/early")));
        QVERIFY(!(d.window->windowState() & Qt::WindowMinimized));
        QVERIFY(d.window->isVisible());

        // Without an address: only to the front, no tab.
        const qsizetype before = server.requests.size();
        Client front(instance.socketPath());
        QVERIFY(front.connected());
        front.socket.write(SingleInstance::requestLine({}));
        QVERIFY(front.waitClosed());
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), before);
        QCOMPARE(d.mainWindow->pages().size(), 3);
    }

    // With two windows, the hand-over goes to the one active last, and
    // once it is closed to the other.
    void receiverUsesTheMostRecentWindow()
    {
        QTemporaryDir runtime;
        QTemporaryDir historyDir;
        AppDelegate d;
        d.homeAddress = server.address("/home");
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        SingleInstance instance(runtime.path());
        QCOMPARE(instance.claim({}), SingleInstance::Claim::Running);
        auto *receiver = new HandOverReceiver(*d.browser, instance);
        d.window->show();
        d.applicationDidFinishLaunching();
        receiver->launched();
        BrowserWindow *second = d.browser->openWindow();
        QVERIFY(QTest::qWaitForWindowActive(second));

        receiver->serve({server.address("/to-second"), true});
        QCOMPARE(second->pages().size(), 2);
        QCOMPARE(d.mainWindow->pages().size(), 1);
        QCOMPARE(second->currentPage()->loadAddress(), server.address("/to-second"));

        d.mainWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d.mainWindow));
        // Stored: loaded as written, not read as a standard URL.
        receiver->serve({server.address("/1/stored"), false});
        QCOMPARE(d.mainWindow->pages().size(), 2);
        QCOMPARE(d.loadAddress(), server.address("/1/stored"));
        QVERIFY(QTest::qWaitFor([&] { return requested("/1/stored"); }, WaitMs));
        QCOMPARE(second->pages().size(), 2);

        QVERIFY(d.mainWindow->close());
        QVERIFY(QTest::qWaitFor([&] { return d.browser->mostRecentWindow() == second; }, WaitMs));
        receiver->serve({server.address("/after-close"), true});
        QCOMPARE(second->pages().size(), 3);
        QCOMPARE(second->currentPage()->loadAddress(), server.address("/after-close"));
        QVERIFY(second->isActiveWindow() || QTest::qWaitForWindowActive(second));
    }

    // The program: a second start with an address hands it to the first
    // and ends with status 0; the first loads it. A start without an
    // address only brings the running program to the front.
    void secondStartHandsOver()
    {
        QTemporaryDir runtime;
        auto first = startRunning(runtime.path(), "first");
        QVERIFY(requested("/first"));
        qint64 ms = 0;
        QVERIFY(handsOver(runtime.path(), {server.address("/second")}, &ms));
        qInfo("the second start ended after %lld ms", ms);
        QVERIFY(QTest::qWaitFor([&] { return requested("/second"); }, WaitMs));
        QVERIFY(handsOver(runtime.path(), {}));
        QVERIFY(handsOver(runtime.path(), {server.address("/third")}));
        QVERIFY(QTest::qWaitFor([&] { return requested("/third"); }, WaitMs));
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(server.requests.size(), 3);
    }

    // On a display, as the user has it: a second start with an address adds
    // one tab to the running program's one window and ends with status 0;
    // no second program or window shows. Seen from outside: the windows on
    // the X server and the pages on the accessibility bus.
    void handOverAddsATab()
    {
        XvfbDisplay xvfb;
        QVERIFY2(xvfb.start(), qPrintable(xvfb.problem));
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_LOGGING_RULES", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        env.insert("DISPLAY", xvfb.display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_XCB_GL_INTEGRATION", "none");
        env.insert("QT_ACCESSIBILITY", "1");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        keepProgramTo(env, dir.path());
        Atspi::Client atspi;
        QVERIFY2(atspi.start(env, {}), qPrintable(atspi.problem));
        env.insert("DBUS_SESSION_BUS_ADDRESS", atspi.sessionAddress);

        const auto start = [&](const QStringList &arguments) {
            auto program = std::make_shared<QProcess>();
            program->setProcessEnvironment(env);
            program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            program->start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), arguments);
            programs.append(program);
            return program;
        };
        const Atspi::Ref desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
        const auto programsOnTheBus = [&] {
            const QList<Atspi::Ref> apps = atspi.children(desktop);
            return std::count_if(apps.cbegin(), apps.cend(), [&](const Atspi::Ref &app) {
                return atspi.name(app).compare("quillmere", Qt::CaseInsensitive) == 0;
            });
        };
        const auto pages = [&] {
            const Atspi::Ref app = atspi.application("quillmere");
            return app.isNull() ? -1 : atspi.find(app, [&](const Atspi::Ref &r) {
                return atspi.role(r) == Atspi::DocumentFrame;
            }).size();
        };
        const auto shownWindows = [&](qint64 pid) {
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
            tool.waitForFinished(WaitMs);
            return QString::fromLatin1(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).size();
        };

        auto running = start({server.address("/x-first")});
        QVERIFY(QTest::qWaitFor([&] { return requested("/x-first") && pages() > 0 && shownWindows(running->processId()) == 1; },
                                WaitMs));
        const qsizetype before = pages();

        auto second = start({server.address("/x-second")});
        QVERIFY(second->waitForFinished(WaitMs));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return requested("/x-second") && pages() == before + 1; }, WaitMs));
        QCOMPARE(programsOnTheBus(), 1);
        QCOMPARE(shownWindows(running->processId()), 1);
        QCOMPARE(running->state(), QProcess::Running);
        // Before its display goes.
        running->kill();
        running->waitForFinished(WaitMs);
    }

    // Programs started at the same moment: one runs, the others hand over,
    // and every address is loaded.
    void startsAtOnce()
    {
        QTemporaryDir runtime;
        QList<std::shared_ptr<QProcess>> started;
        for (int i = 0; i < 4; ++i)
            started.append(startProgram(runtime.path(), {server.address(QStringLiteral("/at-once-%1").arg(i))}));
        QVERIFY(QTest::qWaitFor([&] {
            for (int i = 0; i < 4; ++i) {
                if (!requested(QStringLiteral("/at-once-%1").arg(i).toLatin1()))
                    return false;
            }
            return true;
        },
                                WaitMs));
        QVERIFY(QTest::qWaitFor([&] {
            return std::count_if(started.cbegin(), started.cend(),
                                 [](const auto &p) { return p->state() == QProcess::NotRunning; }) == 3;
        },
                                WaitMs));
        QTest::qWait(300);
        QCOMPARE(std::count_if(started.cbegin(), started.cend(),
                               [](const auto &p) { return p->state() == QProcess::Running; }),
                 1);
        for (const auto &program : std::as_const(started)) {
            if (program->state() == QProcess::NotRunning)
                QCOMPARE(program->exitCode(), 0);
        }
    }

    // Another runtime folder (another user, another login) runs its own.
    void otherRuntimeFolderRunsItsOwn()
    {
        QTemporaryDir one;
        QTemporaryDir two;
        auto first = startRunning(one.path(), "one");
        auto second = startRunning(two.path(), "two");
        QVERIFY(requested("/two"));
        QVERIFY(!second->waitForFinished(500));
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(second->state(), QProcess::Running);
        // Each takes what its own folder's starts hand over.
        QVERIFY(handsOver(two.path(), {server.address("/to-two")}));
        QVERIFY(QTest::qWaitFor([&] { return requested("/to-two"); }, WaitMs));
    }

    // A killed program leaves its socket; the next start runs, and takes
    // what later starts hand over.
    void killedProgramIsReplaced()
    {
        QTemporaryDir runtime;
        auto killed = startRunning(runtime.path(), "killed");
        QVERIFY(requested("/killed"));
        killed->kill();
        QVERIFY(killed->waitForFinished(WaitMs));
        QVERIFY(QFileInfo::exists(SingleInstance(runtime.path()).socketPath()));

        auto next = startRunning(runtime.path(), "next");
        QVERIFY(requested("/next"));
        QVERIFY(!next->waitForFinished(500));
        QVERIFY(handsOver(runtime.path(), {server.address("/after")}));
        QVERIFY(QTest::qWaitFor([&] { return requested("/after"); }, WaitMs));
        QCOMPARE(next->state(), QProcess::Running);
    }

    // Rubbish on the running program's socket does not stop it serving.
    void programSurvivesRubbish()
    {
        QTemporaryDir runtime;
        auto running = startRunning(runtime.path(), "running");
        Client silent(SingleInstance(runtime.path()).socketPath());
        QVERIFY(silent.connected());
        Client rubbish(SingleInstance(runtime.path()).socketPath());
        QVERIFY(rubbish.connected());
        rubbish.socket.write(QByteArray("\0\1\2garbage\n", 11));
        QVERIFY(rubbish.waitClosed());
        QVERIFY(handsOver(runtime.path(), {server.address("/still")}));
        QVERIFY(QTest::qWaitFor([&] { return requested("/still"); }, WaitMs));
        QCOMPARE(running->state(), QProcess::Running);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
