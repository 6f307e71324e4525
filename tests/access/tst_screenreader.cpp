// What a screen reader gets from the real program: it runs on a display of
// its own with accessibility on, and this test reads its objects and events
// from the accessibility bus, as Orca does.
#include "support/ProgramEnvironment.h"
#include "support/AtspiClient.h"
#include "support/TestGopherServer.h"
#include "support/XvfbDisplay.h"
#include "window/Announcer.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <unistd.h>

using Atspi::Ref;

namespace {

// One line of the served menu together with the link it should become. menu() sends the lines and
// expectedLinks() gives the names and kinds, so a new entry here changes both what is served and
// what is checked.
struct Item {
    const char *line; // type and name
    const char *name; // as the link is named, empty for no link
    const char *kind;
};

// A menu of every kind of item, in the order of the page.
const Item MenuItems[] = {
    {"iWelcome to the test hole", "", ""},
    {"0About this server\t/about", "About this server", "text file"},
    {"1Documents\t/docs", "Documents", "menu"},
    {"7Find things\t/find", "Find things", "search"},
    {"3An error line", "", ""},
    {"9Program\t/prog.bin", "Program", "binary file"},
    {"5Archive\t/a.zip", "Archive", "archive"},
    {"4Mac file\t/a.hqx", "Mac file", "BinHex file"},
    {"6Encoded\t/a.uue", "Encoded", "uuencoded file"},
    {"gAnimation\t/a.gif", "Animation", "picture"},
    {"IPhoto\t/a.jpg", "Photo", "picture"},
    {"hWeb page\tURL:https://example.org/", "Web page", "web link"},
    {"8Old system\t", "Old system", "telnet session"},
    {"dPaper\t/a.pdf", "Paper", "document"},
    {"sSong\t/a.mp3", "Song", "sound"},
    {";Film\t/a.mp4", "Film", "video"},
    {"cDates\t/a.ics", "Dates", "calendar"},
    {"MLetter\t/a.mbox", "Letter", "mail"},
    {"xData\t/a.xml", "Data", "XML file"},
    {"2Phone book\t/ph", "", ""},
    {"iGoodbye", "", ""},
};

} // namespace

// The test functions share one running program and depend on their order. pressOpensLink() leaves
// the program on the docs menu, failureIsSaid() presses a link there, visitedLinkIsSaid() goes
// back to the first menu, and downloadRowsAreRead() starts from that one. Moving a function
// changes what the next one finds.
class tst_ScreenReader : public QObject {
    Q_OBJECT

    XvfbDisplay xvfb;
    // Members are destroyed in reverse order, so the display and this folder outlast the program
    // that uses them.
    QTemporaryDir dir;
    QProcessEnvironment env;
    TestGopherServer server;
    Atspi::Client atspi;
    QProcess program;
    // The program and its document on the accessibility bus, both found in initTestCase(). The
    // same page object serves for every later page; its children are asked for again after a load.
    Ref app;
    Ref page;
    // The main window's X id as xdotool prints it, kept so that the keyboard focus can be given
    // back to it.
    QString window;

    // Runs xdotool on the test's display and returns its exit code and trimmed output; a code of
    // -1 stands for a timeout or a crash.
    std::pair<int, QString> xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        // This process serves the pages meanwhile.
        if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, Atspi::WaitMs)) {
            tool.kill();
            tool.waitForFinished();
            return {-1, QString()};
        }
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed()};
    }

    // True means that xdotool sent the key, not that the program has acted on it, so callers wait
    // for an event or a changed page afterwards.
    bool key(const QString &name)
    {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), name}).first == 0;
    }

    static QByteArray menu(quint16 port)
    {
        const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
        QByteArray text;
        for (const Item &item : MenuItems) {
            const QByteArray line(item.line);
            if (line.startsWith('i') || line.startsWith('3'))
                text += line + "\t\terror.host\t1\r\n";
            else
                text += line + host;
        }
        return text + ".\r\n";
    }

    // The links of the page in their order, with their names and kinds.
    QList<std::pair<QString, QString>> expectedLinks() const
    {
        QList<std::pair<QString, QString>> links;
        for (const Item &item : MenuItems) {
            // Four of the 21 entries have no name (the welcome, the error line, the phone book and
            // the goodbye), which leaves 17 links. Later tests count on the resulting positions: 0
            // is About this server, 1 Documents, 2 Find things and 3 Program.
            if (*item.name)
                links.append({QString::fromUtf8(item.name), QString::fromUtf8(item.kind)});
        }
        return links;
    }

    // The object a focus event of a link came from, by its name.
    bool waitForFocusOn(const QString &name)
    {
        Atspi::Event event;
        // The condition accepts any link, and the name is compared afterwards, so focus on a wrong
        // link is reported by its name instead of ending as a timeout.
        const bool seen = atspi.waitFor([&](const Atspi::Event &e) {
            // detail1 is 1 when a state is gained and 0 when it is lost, so the link that loses
            // the focus is passed over.
            return e.member == QLatin1String("StateChanged") && e.detail == QLatin1String("focused") && e.detail1 == 1
                && atspi.role(e.source) == Atspi::Link;
        }, &event);
        if (!seen) {
            qWarning("no focus event for %s", qPrintable(name));

            return false;
        }
        const QString focused = atspi.name(event.source);
        if (focused != name)
            qWarning("focus on %s, expected %s", qPrintable(focused), qPrintable(name));
        return focused == name;
    }

    // A notification of the program shows itself with these words.
    bool waitForNotice(const std::function<bool(const QString &)> &words, QString *said = nullptr)
    {
        Atspi::Event event;
        const bool seen = atspi.waitFor([&](const Atspi::Event &e) {
            // The service check keeps out notifications from other programs on this bus, such as
            // the announcing window.
            return e.member == QLatin1String("StateChanged") && e.detail == QLatin1String("showing") && e.detail1 == 1
                && e.source.service == app.service && atspi.role(e.source) == Atspi::Notification
                && words(atspi.name(e.source));
        }, &event);
        // The words are read from the object once more after the match; on a timeout the caller's
        // string stays untouched.
        if (seen && said)
            *said = atspi.name(event.source);
        return seen;
    }

private slots:
    // The order matters. The display comes first because its name goes into the environment, then
    // the bus client, which supplies the session address, then the replies, and the program last.
    // The program gets a copy of the environment, so a variable inserted after that would not
    // reach it.
    void initTestCase()
    {
        QVERIFY2(xvfb.start(QStringLiteral("1280x1024x24")), qPrintable(xvfb.problem));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        // Has Qt put its objects on the bus even though no screen reader has asked for them.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // These would tie the program to the desktop the test was started from. The bus addresses
        // matter most: with them it could register on the user's own bus, where this test does not
        // look.
        for (const char *name : {"QT_LOGGING_RULES", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        keepProgramTo(env, dir.path());

        // The kinds of event the tests wait for: focus for the Tab test, caret moves for the line
        // test, showing for spoken notices. A test that waits for another kind needs it added
        // here.
        QVERIFY2(atspi.start(env, {QStringLiteral("object:state-changed:focused"), QStringLiteral("focus:"),
                                   QStringLiteral("object:text-caret-moved"),
                                   QStringLiteral("object:state-changed:showing")}),
                 qPrintable(atspi.problem));
        // Takes the place of the address removed above, so the program and the announcing window
        // join the bus this client listens on.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), atspi.sessionAddress);

        server.setReply("/", menu(server.port()));
        // A port nobody listens on, for a link that fails.
        quint16 closedPort = 0;
        {
            // Listening without a port number has the system pick a free one. The number is read
            // while the server is open; the end of the block closes it, and a connection to it is
            // then refused, as failureIsSaid() expects.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            closedPort = closed.serverPort();
        }
        // Two links, which is the count in the notice pressOpensLink() waits for; Gone is at index
        // 1.
        server.setReply("/docs", "0Inside\t/inside\t127.0.0.1\t" + QByteArray::number(server.port())
                                     + "\r\n1Gone\t/gone\t127.0.0.1\t" + QByteArray::number(closedPort) + "\r\n.\r\n");

        QVERIFY2(QTest::qWaitFor([&] { return xdotool({QStringLiteral("getdisplaygeometry")}).first == 0; }, Atspi::WaitMs),
                 "the X server does not answer");
        // Downloads go into a home of the test's own.
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        server.setReply("/prog.bin", QByteArray(3000, 'b'));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child before the program is loaded: the kernel then kills the program if the
        // test dies, so none is left behind when cleanupTestCase() cannot run.
        program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        program.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {server.address(QStringLiteral("/"))});
        QVERIFY(program.waitForStarted(Atspi::WaitMs));

        // The wait also ends when the program exits, so a crash at start is reported at once; the
        // check after it tells the two cases apart.
        QVERIFY2(QTest::qWaitFor([&] {
            app = atspi.application(QStringLiteral("quillmere"));
            return !app.isNull() || program.state() == QProcess::NotRunning;
        }, Atspi::WaitMs), "the program never showed on the accessibility bus");
        QVERIFY2(!app.isNull(), "the program ended");
        // The page is shown: its links are there.
        QVERIFY2(QTest::qWaitFor([&] {
            const QList<Ref> documents = atspi.find(app, [&](const Ref &r) { return atspi.role(r) == Atspi::DocumentFrame; });
            page = documents.isEmpty() ? Ref() : documents.constFirst();
            // The document can be on the bus before its menu has arrived, so the page counts as
            // shown once it has all 17 links.
            return !page.isNull() && atspi.children(page).size() == expectedLinks().size();
        }, Atspi::WaitMs), "no page with its links on the bus");

        QVERIFY(QTest::qWaitFor([&] {
            const auto [code, found] = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QStringLiteral("Quillmere")});
            // The search may list several windows, one id to a line; the first is taken.
            window = code == 0 ? found.section(u'\n', 0, 0) : QString();
            return !window.isEmpty();
        }, Atspi::WaitMs));
        // xdotool types into whichever window has the focus, so key() reaches the program only
        // after this.
        QCOMPARE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).first, 0);
    }

    // Runs even if initTestCase() failed, so the program may not have started and the window id
    // may be empty. Ctrl+Q lets the program end by itself; without a window to type into, the wait
    // runs out and the program is killed.
    void cleanupTestCase()
    {
        if (program.state() != QProcess::NotRunning) {
            if (!window.isEmpty())
                key(QStringLiteral("ctrl+q"));
            if (!program.waitForFinished(Atspi::WaitMs)) {
                program.kill();
                program.waitForFinished();
            }
        }
    }

    // Every control a reader moves to or hears of has a name.
    void controlIsNamed_data()
    {
        QTest::addColumn<QString>("name");
        // A role of 0 asks for the name alone.
        QTest::addColumn<uint>("role");
        QTest::newRow("address bar") << QStringLiteral("Address") << 0u;
        QTest::newRow("clear button") << QStringLiteral("Clear") << uint(Atspi::PushButton);
        QTest::newRow("back") << QStringLiteral("Back") << uint(Atspi::PushButton);
        QTest::newRow("forward") << QStringLiteral("Forward") << uint(Atspi::PushButton);
        QTest::newRow("home") << QStringLiteral("Home") << uint(Atspi::PushButton);
        QTest::newRow("go") << QStringLiteral("Go") << uint(Atspi::PushButton);
        QTest::newRow("stop") << QStringLiteral("Stop") << uint(Atspi::PushButton);
        QTest::newRow("connected icon") << QStringLiteral("Connected") << 0u;
        QTest::newRow("failed icon") << QStringLiteral("Failed") << 0u;
        QTest::newRow("spinner") << QStringLiteral("Loading") << 0u;
        QTest::newRow("status") << QStringLiteral("Status") << 0u;
        QTest::newRow("find field") << QStringLiteral("Find") << 0u;
        QTest::newRow("find count") << QStringLiteral("Matches") << 0u;
    }

    void controlIsNamed()
    {
        QFETCH(QString, name);
        QFETCH(uint, role);
        // The whole name must match; if several objects share it, the role is taken from the
        // first.
        const QList<Ref> found = atspi.find(app, [&](const Ref &r) { return atspi.name(r) == name; });
        QVERIFY2(!found.isEmpty(), qPrintable(name + QStringLiteral(" is not on the bus")));
        if (role != 0)
            QCOMPARE(atspi.role(found.constFirst()), role);
    }

    // The page is a document named after it, and each item that acts is a
    // link named by its text and described by its kind.
    void pageIsDocumentOfLinks()
    {
        // The root menu is named by its host, while the description carries the full address.
        QCOMPARE(atspi.name(page), QStringLiteral("Page: 127.0.0.1"));
        QCOMPARE(atspi.description(page), server.address(QStringLiteral("/")));
        const QList<Ref> links = atspi.children(page);
        const auto expected = expectedLinks();
        // Checked before the loop, which uses one index for both lists. It also shows that the
        // four entries without a name did not become links.
        QCOMPARE(links.size(), expected.size());
        for (qsizetype i = 0; i < links.size(); ++i) {
            QCOMPARE(atspi.role(links.at(i)), uint(Atspi::Link));
            QCOMPARE(atspi.name(links.at(i)), expected.at(i).first);
            QCOMPARE(atspi.description(links.at(i)), expected.at(i).second);
            QVERIFY(atspi.actions(links.at(i)).contains(QStringLiteral("Press")));
        }
        // Its text is read by lines.
        QCOMPARE(atspi.textAt(page, 0, Atspi::LineStart), QStringLiteral("  Welcome to the test hole\n"));
        // The first line is two spaces, 24 characters and a line end, so it takes offsets 0 to 26.
        // Offset 30 is then inside the second line, and the start reported for that line is 27.
        int start = -1;
        QCOMPARE(atspi.textAt(page, 30, Atspi::LineStart, &start), QStringLiteral("[TXT] About this server\n"));
        QCOMPARE(start, 27);
    }

    // Tab and Shift+Tab go through every item that acts, of every kind, and
    // each raises a focus event on its link.
    void tabFocusesEachLink()
    {
        // Focus is set over the bus rather than by a click, and the first Tab from there is
        // expected to land on the first link. An error reply and a refusal both fail the check.
        const QDBusMessage focused = atspi.call(page, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"));
        QVERIFY2(focused.type() == QDBusMessage::ReplyMessage && focused.arguments().value(0).toBool(),
                 "the page took no focus");
        // Drops the events raised by taking the focus, which could otherwise be mistaken for the
        // answer to the first Tab.
        atspi.forgetEvents();
        const auto expected = expectedLinks();
        for (const auto &[name, kind] : expected) {
            QVERIFY(key(QStringLiteral("Tab")));
            QVERIFY2(waitForFocusOn(name), qPrintable(kind));
        }
        // The last Tab left the focus on index 16, so the first Shift+Tab should land on 15, which
        // is the size of 17 less 2. The loop ends on index 0, where caretMovesByLines() begins.
        for (qsizetype i = expected.size() - 2; i >= 0; --i) {
            QVERIFY(key(QStringLiteral("shift+Tab")));
            QVERIFY2(waitForFocusOn(expected.at(i).first), qPrintable(expected.at(i).second));
        }
    }

    // Down and Up move the caret by lines, and the reader is told where it
    // is: the line at the offset of each caret event.
    void caretMovesByLines()
    {
        // From the first link ("About this server"), a line down, another,
        // and back up.
        const QList<std::pair<QString, QString>> steps = {
            {QStringLiteral("Down"), QStringLiteral("[DIR] Documents\n")},
            {QStringLiteral("Down"), QStringLiteral("[SEARCH] Find things\n")},
            {QStringLiteral("Up"), QStringLiteral("[DIR] Documents\n")},
        };
        for (const auto &[keyName, line] : steps) {
            // The first and third steps expect the same line, so an event left over from the first
            // could pass for the third.
            atspi.forgetEvents();
            QVERIFY(key(keyName));
            QVERIFY2(atspi.waitFor([&](const Atspi::Event &e) {
                // detail1 is the caret's new offset. The line is read at that offset, so the test
                // fails if the event and the text disagree.
                return e.member == QLatin1String("TextCaretMoved") && e.source == page
                    && atspi.textAt(page, e.detail1, Atspi::LineStart) == line;
            }), qPrintable(line));
        }
    }

    // An announcement is a notification that shows itself with its words,
    // as a screen reader speaks it; said again, it shows again.
    void announcementIsSpoken()
    {
        // Hides the member of the same name: here it is a process, this test's own binary run
        // again in its second role, which main() chooses by the argument.
        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        window.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--announcing-window")});
        QVERIFY(window.waitForStarted(Atspi::WaitMs));
        Ref announcer;
        QVERIFY2(QTest::qWaitFor([&] {
            announcer = atspi.application(QStringLiteral("announcer"));
            return !announcer.isNull();
        }, Atspi::WaitMs), "the announcing window never showed on the bus");
        for (const QString &words : {QStringLiteral("Loaded Top menu, 6 links"), QStringLiteral("3 of 41"),
                                     QStringLiteral("3 of 41")}) {
            // The same words come twice in a row; without this, the event of the first would
            // satisfy the wait for the second.
            atspi.forgetEvents();
            window.write((words + u'\n').toUtf8());
            QVERIFY2(atspi.waitFor([&](const Atspi::Event &e) {
                return e.member == QLatin1String("StateChanged") && e.detail == QLatin1String("showing") && e.detail1 == 1
                    && e.source.service == announcer.service && atspi.role(e.source) == Atspi::Notification
                    && atspi.name(e.source) == words;
            }), qPrintable(words));
        }
        // The end of its input is what makes the announcing window quit; it is killed if that
        // takes too long.
        window.closeWriteChannel();
        if (!window.waitForFinished(Atspi::WaitMs))
            window.kill();
    }

    // A link's press action opens it, as Return does.
    void pressOpensLink()
    {
        const QList<Ref> links = atspi.children(page);
        // The server keeps the requests of the whole run, so the test waits for the count to rise
        // rather than for the request to be there.
        const qsizetype before = server.requests.count("/docs\r\n");
        atspi.forgetEvents();
        // Action 0 of the link, the press.
        const QDBusMessage done = atspi.call(links.at(1), QStringLiteral("org.a11y.atspi.Action"),
                                             QStringLiteral("DoAction"), {0});
        QCOMPARE(done.type(), QDBusMessage::ReplyMessage);
        QVERIFY2(QTest::qWaitFor([&] { return server.requests.count("/docs\r\n") > before; }, Atspi::WaitMs),
                 "the menu was not asked for");
        // The page takes its name from the selector /docs, not from the link's text, Documents.
        QVERIFY(QTest::qWaitFor([&] { return atspi.name(page) == QStringLiteral("Page: docs"); }, Atspi::WaitMs));
        // The load is said as it is shown, by the page's name and its links.
        QVERIFY2(waitForNotice([](const QString &words) { return words == QLatin1String("Loaded docs, 2 links"); }),
                 "the load was not said");
    }

    // A failure is said in its words, not by its code alone.
    void failureIsSaid()
    {
        // Relies on pressOpensLink() having left the docs menu on show, with its two links.
        QVERIFY(QTest::qWaitFor([&] { return atspi.children(page).size() == 2; }, Atspi::WaitMs));
        const Ref gone = atspi.children(page).at(1);
        QCOMPARE(atspi.name(gone), QStringLiteral("Gone"));
        atspi.forgetEvents();
        const QDBusMessage done = atspi.call(gone, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        QCOMPARE(done.type(), QDBusMessage::ReplyMessage);
        QString said;
        // Any failure ends the wait, and its words are checked afterwards, so an unexpected reason
        // is printed instead of timing out.
        QVERIFY2(waitForNotice([](const QString &words) { return words.startsWith(QLatin1String("Failed")); }, &said),
                 "the failure was not said");
        QVERIFY2(said.startsWith(QLatin1String("Failed: Connection refused by 127.0.0.1")), qPrintable(said));
    }

    // Back on the first page, the link shown since reads as visited, the
    // others do not.
    void visitedLinkIsSaid()
    {
        // The states come as one 64-bit set. The 1 is widened before the shift because an int is
        // too narrow to be shifted by 40.
        constexpr quint64 Visited = quint64(1) << 40; // ATSPI_STATE_VISITED
        QVERIFY(key(QStringLiteral("alt+Left")));
        // Both are asked for: the name tells this page from the docs menu, and the count tells
        // that its links are in place.
        QVERIFY2(QTest::qWaitFor([&] {
            return atspi.name(page) == QStringLiteral("Page: 127.0.0.1") && atspi.children(page).size() == expectedLinks().size();
        }, Atspi::WaitMs), "Back did not show the first page");
        const QList<Ref> links = atspi.children(page);
        QCOMPARE(atspi.name(links.at(1)), QStringLiteral("Documents"));
        QVERIFY(atspi.states(links.at(1)) & Visited);
        // The neighbours on both sides were focused by Tab but not opened, so focus alone must not
        // mark a link as visited.
        QVERIFY(!(atspi.states(links.at(0)) & Visited));
        QVERIFY(!(atspi.states(links.at(2)) & Visited));
    }

    // Downloads is a window with a list, whose rows read the file and its
    // state; the end of a download is said.
    void downloadRowsAreRead()
    {
        const QList<Ref> links = atspi.children(page);
        QCOMPARE(atspi.name(links.at(3)), QStringLiteral("Program"));
        atspi.forgetEvents();
        QCOMPARE(atspi.call(links.at(3), QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0}).type(),
                 QDBusMessage::ReplyMessage);
        // The save dialog proposes a name in the downloads folder: taken.
        QVERIFY2(QTest::qWaitFor([&] {
            const QList<Ref> windows = atspi.children(app);
            return std::any_of(windows.cbegin(), windows.cend(),
                               [&](const Ref &r) { return atspi.name(r) == QStringLiteral("Save As"); });
        }, Atspi::WaitMs), "no save dialog");
        // Return goes to whichever window has the focus, so the dialog is given a moment between
        // appearing on the bus and the key.
        QTest::qWait(300);
        QVERIFY(key(QStringLiteral("Return")));
        QString said;
        QVERIFY2(waitForNotice([](const QString &words) { return words.startsWith(QLatin1String("prog.bin: ")); }, &said),
                 "the end of the download was not said");
        // The server sends 3000 bytes, about 0.003 MB, which two decimals show as 0.00.
        QCOMPARE(said, QStringLiteral("prog.bin: Finished, 0.00 MB"));
        QList<Ref> lists;
        QVERIFY2(QTest::qWaitFor([&] {
            // The condition is run again and again until it holds, so each try starts with an
            // empty list.
            lists.clear();
            for (const Ref &window : atspi.children(app)) {
                if (atspi.name(window) == QStringLiteral("Downloads"))
                    lists += atspi.find(window, [&](const Ref &r) {
                        // The window and its list share a name, so the name alone is not enough;
                        // asking for children also waits until the list has rows.
                        return atspi.name(r) == QStringLiteral("Downloads") && !atspi.children(r).isEmpty();
                    });
            }
            return !lists.isEmpty();
        }, Atspi::WaitMs), "no list of downloads");
        QStringList cells;
        // Collects the name of everything in the list. The checks below ask whether a text is
        // among them, so the order of the columns does not matter.
        for (const Ref &cell : atspi.find(lists.constFirst(), [](const Ref &) { return true; }))
            cells.append(atspi.name(cell));
        QVERIFY2(cells.contains(QStringLiteral("prog.bin")), qPrintable(cells.join(u'|')));
        QVERIFY2(cells.contains(QStringLiteral("Finished, 0.00 MB")), qPrintable(cells.join(u'|')));
        key(QStringLiteral("Escape"));
        // Gives the focus back to the main window, so that Ctrl+Q in cleanupTestCase() reaches it.
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }
};

// A window that announces each line it reads from its input, for
// announcementIsSpoken.
static int announcingWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The name announcementIsSpoken() looks for on the bus.
    QApplication::setApplicationName(QStringLiteral("announcer"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Announcer"));
    auto *layout = new QVBoxLayout(&window);
    auto *area = new QWidget(&window);
    layout->addWidget(area);
    Announcer announcer(area);
    window.show();
    // Input is read from the event loop, not by a blocking read, because the window must answer
    // questions from the bus while it waits for the next line.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of the input and a negative value an error; either one ends the program.
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, got);
        // A read may bring several lines or part of one. From "3 of 41", a line end and "3 of",
        // the first 7 bytes are announced, 8 are removed with the line end, and "3 of" waits for
        // the rest. Decoding whole lines also keeps a character split between two reads in one
        // piece.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            announcer.announce(QString::fromUtf8(pending.first(end)));
    });
    return QApplication::exec();
}

int main(int argc, char *argv[])
{
    // Looked at before Qt Test sees the arguments, since it would reject an option it does not
    // know. The binary's two roles are also why main() is written out here.
    if (argc > 1 && std::strcmp(argv[1], "--announcing-window") == 0)
        return announcingWindow(argc, argv);
    QApplication app(argc, argv);
    tst_ScreenReader test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screenreader.moc"
