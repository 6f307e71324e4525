#include "support/ProgramEnvironment.h"
#include "support/ScreenCapture.h"
#include "support/TestGopherServer.h"
#include "support/XvfbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>

#include <sys/prctl.h>

// Tabs as the X server shows them: the real program on an Xvfb of its own,
// typed at through the server, its screen read back by another process. The
// window with one tab is the reference: a tab bar must come with a second
// tab and go with it, leaving the window exactly as it was. Pages are told
// apart by the colours of their lines, never by the shapes of letters.

namespace {

constexpr int WaitMs = 60000;
// How long the screen may take to show what a step asks on a slow machine.
constexpr int ShowMs = 20000;

// The inks of the pages the test serves.
enum Ink : int {
    Blue = 1 << 0,  // [DIR]
    Green = 1 << 1, // [TXT]
    Red = 1 << 2,   // [ERROR]
};

int inkOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const auto near = [&](int R, int G, int B) {
        return std::abs(r - R) <= 40 && std::abs(g - G) <= 40 && std::abs(b - B) <= 40;
    };
    if (near(0x00, 0x00, 0xff))
        return Blue;
    if (near(0x00, 0x99, 0x00))
        return Green;
    if (near(0xff, 0x00, 0x00))
        return Red;
    return 0;
}

// The inks that show in an area (more than stray edges of them).
int inksIn(const QImage &screen, const QRect &area)
{
    std::array<int, 8> pixels{};
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++pixels[std::size_t(inkOf(line[x]))];
    }
    int inks = 0;
    for (int ink : {Blue, Green, Red}) {
        if (pixels[std::size_t(ink)] >= 12)
            inks |= ink;
    }
    return inks;
}

QString inkNames(int inks)
{
    QStringList names;
    if (inks & Blue)
        names << QStringLiteral("blue");
    if (inks & Green)
        names << QStringLiteral("green");
    if (inks & Red)
        names << QStringLiteral("red");
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

class X11TabsTest : public QObject {
    Q_OBJECT

    XvfbDisplay xvfb;
    QTemporaryDir dir;
    QTemporaryDir otherDir;
    QProcessEnvironment env;
    TestGopherServer server;
    QProcess program;
    QString window;
    QRect frame;
    // The window with its one tab, as the screen showed it, and where its
    // page view was.
    QImage oneTab;
    QRect onePage;
    QImage lastScreen;

    std::pair<int, QString> xdotool(const QStringList &arguments, const QProcessEnvironment &on)
    {
        QProcess tool;
        tool.setProcessEnvironment(on);
        tool.start(QStringLiteral("xdotool"), arguments);
        // This process serves the pages meanwhile.
        if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, WaitMs)) {
            tool.kill();
            tool.waitForFinished();
            return {-1, QString()};
        }
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed()};
    }
    std::pair<int, QString> xdotool(const QStringList &arguments) { return xdotool(arguments, env); }

    bool keys(const QString &names)
    {
        for (const QString &key : names.split(u' ', Qt::SkipEmptyParts)) {
            if (xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key}).first != 0)
                return false;
        }
        return true;
    }

    bool type(const QString &text)
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}).first == 0;
    }

    // Without a window manager, the keyboard goes where it was last put.
    bool focusWindow()
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).first == 0;
    }

    QStringList visibleWindows(const QString &name)
    {
        const auto [code, found] = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), name});
        return code == 0 ? found.split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }

    QRect geometry(const QString &id)
    {
        const auto [code, shell] = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        if (code != 0)
            return QRect();
        QMap<QString, int> value;
        for (const QString &line : shell.split(u'\n'))
            value[line.section(u'=', 0, 0)] = line.section(u'=', 1).toInt();
        return QRect(value[QStringLiteral("X")], value[QStringLiteral("Y")], value[QStringLiteral("WIDTH")],
                     value[QStringLiteral("HEIGHT")]);
    }

    int requestCount(const QByteArray &selector) const { return int(server.requests.count(selector + "\r\n")); }

    // The window as the screen shows it, once two readings in a row agree (a
    // page drawn, a tab bar laid out); null when it never settles.
    QImage settledWindow()
    {
        QElapsedTimer timer;
        timer.start();
        QImage previous;
        while (timer.elapsed() < ShowMs) {
            const QImage screen = captureScreen(env);
            if (screen.isNull())
                return QImage();
            lastScreen = screen;
            const QImage shown = screen.copy(frame);
            if (shown == previous)
                return shown;
            previous = shown;
            QTest::qWait(200);
        }
        return QImage();
    }

    // Reads the screen until `why` finds nothing wrong with it twice in a
    // row; the last thing it found otherwise.
    QString waitForScreen(const std::function<QString(const QImage &)> &why)
    {
        QElapsedTimer timer;
        timer.start();
        QString last = QStringLiteral("nothing read");
        int matches = 0;
        while (timer.elapsed() < ShowMs) {
            QString problem;
            const QImage screen = captureScreen(env, &problem);
            if (screen.isNull())
                return problem;
            lastScreen = screen;
            last = why(screen);
            if (last.isEmpty()) {
                if (++matches == 2)
                    return QString();
            } else {
                matches = 0;
            }
            QTest::qWait(200);
        }
        return last;
    }

    // The page view shows exactly these inks.
    static QString pageShows(const QImage &screen, const QRect &area, int inks)
    {
        const int seen = inksIn(screen, area);
        return seen == inks ? QString()
                            : QStringLiteral("the page shows %1, not %2").arg(inkNames(seen), inkNames(inks));
    }

    // A tab bar: the page view is lower than with one tab, and what is above
    // it differs from the window with one tab.
    QString tabBarShows(const QImage &screen, int inks) const
    {
        const QRect page = findPageArea(screen, frame);
        if (!page.isValid())
            return QStringLiteral("no page view");
        if (page.height() >= onePage.height())
            return QStringLiteral("the page view is %1 pixels high, as with one tab (%2): no tab bar")
                .arg(page.height())
                .arg(onePage.height());
        const QRect above(frame.left(), frame.top(), frame.width(), page.top() - frame.top());
        if (screen.copy(above) == oneTab.copy(above.translated(-frame.topLeft())))
            return QStringLiteral("above the page the window is as with one tab");
        return pageShows(screen, page.adjusted(1, 1, -1, -1), inks);
    }

    QString keepScreen(const char *name)
    {
        const QString file = QDir::current().filePath(QStringLiteral("tst_x11tabs-%1.png").arg(QLatin1String(name)));
        return !lastScreen.isNull() && lastScreen.save(file) ? file : QStringLiteral("(not saved)");
    }

    // The focus where it was when the window with one tab was read: on the
    // page, past the address bar, so that no caret blinks.
    bool settleFocus()
    {
        return focusWindow() && keys(QStringLiteral("ctrl+l Tab Tab"));
    }

    // The window exactly as `reference` (read with the same focus), once
    // the screen has settled, but for what is inside `apart` (in the
    // window's coordinates); why not otherwise.
    QString windowAsBefore(const QImage &reference, const QRect &apart = QRect())
    {
        if (!settleFocus())
            return QStringLiteral("no keys");
        QElapsedTimer timer;
        timer.start();
        QString why = QStringLiteral("the screen never settled");
        while (timer.elapsed() < ShowMs) {
            const QImage shown = settledWindow();
            if (shown.isNull())
                break;
            if (shown.size() != reference.size())
                return QStringLiteral("the window changed its size");
            qsizetype differ = 0;
            QRect where;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (shown.pixel(x, y) != reference.pixel(x, y) && !apart.contains(x, y)) {
                        ++differ;
                        where |= QRect(x, y, 1, 1);
                    }
                }
            }
            if (differ == 0)
                return QString();
            why = QStringLiteral("%1 pixels differ, within %2,%3 %4x%5 of the window")
                      .arg(differ)
                      .arg(where.x())
                      .arg(where.y())
                      .arg(where.width())
                      .arg(where.height());
            QTest::qWait(300);
        }
        return why;
    }

    QString startProgram(QProcess &process, const QProcessEnvironment &on, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(on);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Nothing of it may outlive a test that dies.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        const QStringList before = visibleWindows(QStringLiteral("Quillmere"));
        process.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), arguments);
        if (!process.waitForStarted(WaitMs))
            return QString();
        QString id;
        (void)QTest::qWaitFor([&] {
            for (const QString &shown : visibleWindows(QStringLiteral("Quillmere"))) {
                if (!before.contains(shown))
                    id = shown;
            }
            return !id.isEmpty() || process.state() == QProcess::NotRunning;
        }, WaitMs);
        return id;
    }

    static void quit(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(WaitMs)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QProcessEnvironment environmentIn(const QString &folder, const QString &home)
    {
        QProcessEnvironment on = QProcessEnvironment::systemEnvironment();
        on.insert(QStringLiteral("DISPLAY"), xvfb.display);
        on.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        on.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        // Qt's own look, whatever desktop the machine has: the page view is
        // found by its white.
        on.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));
        for (const char *name : {"QT_LOGGING_RULES", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION"})
            on.remove(QString::fromLatin1(name));
        keepProgramTo(on, folder);
        QSettings settings(QDir(folder).filePath(QStringLiteral("config/Quillmere/Quillmere.conf")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("home/address"), server.address(home));
        return on;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xvfb.start(QStringLiteral("1024x768x24")), qPrintable(xvfb.problem));
        const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n";
        // Short lines only: the middle of the page view stays white.
        server.setReply("/", "1Menu one\t/one" + host + "1Menu two\t/two" + host + "3Oops\t\terror.host\t1\r\n.\r\n");
        server.setReply("/short", "0Short one\t/text" + host + "0Short two\t/text" + host + ".\r\n");
        server.setReply("/other", "3Other one\t\terror.host\t1\r\n3Other two\t\terror.host\t1\r\n.\r\n");
        env = environmentIn(dir.path(), QStringLiteral("/"));
        QVERIFY2(QTest::qWaitFor([&] { return xdotool({QStringLiteral("getdisplaygeometry")}).first == 0; }, WaitMs),
                 "the X server does not answer");

        window = startProgram(program, env);
        QVERIFY2(!window.isEmpty(), "the main window never showed");
        QVERIFY(focusWindow());
        // The pointer rests off the window.
        QCOMPARE(xdotool({QStringLiteral("mousemove"), QStringLiteral("1015"), QStringLiteral("760")}).first, 0);
        frame = geometry(window).intersected(QRect(0, 0, 1024, 768));
        QVERIFY(!frame.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return requestCount("/") > 0; }, WaitMs));
        QVERIFY(settleFocus());
        const QString why = waitForScreen([&](const QImage &screen) {
            onePage = findPageArea(screen, frame);
            return onePage.isValid() ? pageShows(screen, onePage.adjusted(1, 1, -1, -1), Blue | Red)
                                     : QStringLiteral("no page view");
        });
        QVERIFY2(why.isEmpty(), qPrintable(why + QStringLiteral("; screen kept as ") + keepScreen("start")));
        oneTab = settledWindow();
        QVERIFY2(!oneTab.isNull(), "the window never settled");
        // The tab bar's room is found by its absence: the page view reaches
        // up to the toolbar with one tab.
        QVERIFY(onePage.height() > 150);
    }

    void cleanupTestCase()
    {
        if (program.state() != QProcess::NotRunning && !window.isEmpty() && focusWindow())
            keys(QStringLiteral("ctrl+q"));
        if (!program.waitForFinished(WaitMs))
            quit(program);
    }

    // Ctrl+T: a tab bar comes, the new tab is empty and its address bar
    // takes what is typed; there are two tabs, which Ctrl+Tab goes round.
    // Ctrl+W: the window is as it was with one tab, to the pixel.
    // Ctrl+Shift+T: the closed tab comes back as it was, with its bar.
    void newAndClosedTabs()
    {
        QVERIFY(focusWindow());
        QVERIFY(keys(QStringLiteral("ctrl+t")));
        QString why = waitForScreen([&](const QImage &screen) { return tabBarShows(screen, 0); });
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after Ctrl+T: ") + why + QStringLiteral("; screen kept as ")
                                           + keepScreen("new-tab")));
        // Typed at once: the address bar has the keyboard.
        const int before = requestCount("/short");
        QVERIFY(type(server.address(QStringLiteral("/short"))));
        QVERIFY(keys(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return requestCount("/short") > before; }, WaitMs));
        why = waitForScreen([&](const QImage &screen) { return tabBarShows(screen, Green); });
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("the new tab's page: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("new-tab-page")));
        QVERIFY(settleFocus());
        const QImage twoTabs = settledWindow();
        QVERIFY2(!twoTabs.isNull(), "the window never settled");
        const QRect twoTabsPage = findPageArea(lastScreen, frame).translated(-frame.topLeft());

        // The new tab is the last one, right after the first: the next tab
        // after it is the first, and the one after that is it again.
        const int requests = int(server.requests.size());
        for (const int inks : {Blue | Red, int(Green)}) {
            QVERIFY(focusWindow());
            QVERIFY(keys(QStringLiteral("ctrl+Tab")));
            why = waitForScreen([&](const QImage &screen) { return tabBarShows(screen, inks); });
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after Ctrl+Tab: ") + why
                                               + QStringLiteral("; screen kept as ") + keepScreen("next-tab")));
        }
        // A switch shows what the tab has: nothing is fetched again.
        QCOMPARE(int(server.requests.size()), requests);
        why = windowAsBefore(twoTabs);
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("round the tabs and back: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("round")));

        QVERIFY(focusWindow());
        QVERIFY(keys(QStringLiteral("ctrl+w")));
        why = windowAsBefore(oneTab);
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after Ctrl+W, against the window with one tab: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("closed")));

        QVERIFY(focusWindow());
        QVERIFY(keys(QStringLiteral("ctrl+shift+t")));
        why = waitForScreen([&](const QImage &screen) { return tabBarShows(screen, Green); });
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after Ctrl+Shift+T: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("reopened")));
        // Its page's inks are read above (Tab may land on another of its
        // links now); the tab bar and the controls are as before the close.
        why = windowAsBefore(twoTabs, twoTabsPage);
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after Ctrl+Shift+T, against the two tabs before: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("reopened-as-before")));

        QVERIFY(focusWindow());
        QVERIFY(keys(QStringLiteral("ctrl+w")));
        why = windowAsBefore(oneTab);
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after the second Ctrl+W: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("closed-again")));
        QVERIFY(program.state() == QProcess::Running);
    }

    // A second start with an address: it ends at once with 0, the running
    // program shows the address in a new tab (its tab bar comes) and its
    // window comes up over another one that covered it.
    void handOverRaisesANewTab()
    {
        // Another program (another runtime folder: a program of its own),
        // its window over ours.
        QProcess other;
        const QProcessEnvironment otherEnv = environmentIn(otherDir.path(), QStringLiteral("/other"));
        const QString cover = startProgram(other, otherEnv);
        const auto stopOther = qScopeGuard([&] { quit(other); });
        QVERIFY2(!cover.isEmpty(), "the other program's window never showed");
        QCOMPARE(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), cover, QString::number(frame.x()),
                          QString::number(frame.y())})
                     .first,
                 0);
        QCOMPARE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), cover,
                          QString::number(frame.width()), QString::number(frame.height())})
                     .first,
                 0);
        QCOMPARE(xdotool({QStringLiteral("windowraise"), cover}).first, 0);
        QString why = waitForScreen([&](const QImage &screen) {
            const QRect page = findPageArea(screen, frame);
            return page.isValid() ? pageShows(screen, page.adjusted(1, 1, -1, -1), Red) : QStringLiteral("no page");
        });
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("the other window: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("covered")));

        const int before = requestCount("/short");
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {server.address(QStringLiteral("/short"))});
        QVERIFY(second.waitForStarted(WaitMs));
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, WaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return requestCount("/short") > before; }, WaitMs));
        why = waitForScreen([&](const QImage &screen) { return tabBarShows(screen, Green); });
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("after the hand-over: ") + why
                                           + QStringLiteral("; screen kept as ") + keepScreen("handed-over")));
        // Still one window of ours, beside the other program's.
        QCOMPARE(visibleWindows(QStringLiteral("Quillmere")).size(), 2);
        QVERIFY(program.state() == QProcess::Running);
    }
};

int main(int argc, char *argv[])
{
    // One program through all the cases.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QCoreApplication app(argc, argv);
    X11TabsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_x11tabs.moc"
