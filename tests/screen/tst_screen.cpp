#include "support/ProgramEnvironment.h"
#include "support/ScreenCapture.h"
#include "support/TestGopherServer.h"
#include "support/XvfbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <optional>

#include <sys/prctl.h>

// What a reader sees: the real program on an X server of its own, driven by
// keys and clicks through the server, and its screen read back from another
// process. The pages are told apart by the colours of their lines and where
// those lines are, never by the shapes of letters, so any font will do.

namespace {

constexpr int WaitMs = 60000;
// How long a page may take to appear on a slow machine; short enough that a
// program that draws nothing fails every case within the test's time limit.
constexpr int ShowMs = 20000;

// What the page area may show. The four item colours are fixed; "Dark" is
// plain text, "Found" the highlight of find matches.
enum Ink : int {
    Blue = 1 << 0,   // [DIR]
    Green = 1 << 1,  // [TXT]
    Orange = 1 << 2, // [SEARCH]
    Red = 1 << 3,    // [ERROR]
    Dark = 1 << 4,   // text
    Found = 1 << 5,  // a find match other than the current one
};
constexpr int InkCount = 6;
constexpr std::array<const char *, InkCount> InkNames{"blue", "green", "orange", "red", "text", "find highlight"};

// Which ink a pixel is of, or -1. Anti-aliased edges of a coloured letter on
// white are lighter tints of it and never pass for another ink.
int inkOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const auto near = [&](int R, int G, int B, int tolerance) {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
    };
    if (std::max({r, g, b}) <= 80)
        return 4;
    if (near(0x00, 0x00, 0xff, 40))
        return 0;
    if (near(0x00, 0x99, 0x00, 40))
        return 1;
    if (near(0xff, 0x80, 0x00, 40))
        return 2;
    if (near(0xff, 0x00, 0x00, 40))
        return 3;
    if (near(0xff, 0xe0, 0x40, 12))
        return 5;
    return -1;
}

// The inks in the page area: how many pixels of each, and where.
struct Sight {
    std::array<int, InkCount> pixels{};
    std::array<QRect, InkCount> extent{};
    // The middle of the first row that holds an ink: a point on its first line.
    std::array<QPoint, InkCount> firstLine{};

    bool shows(int ink) const { return pixels[std::size_t(ink)] >= MinPixels; }
    // Fewer pixels than a few letters make are taken for stray edges.
    static constexpr int MinPixels = 12;
};

Sight look(const QImage &screen, const QRect &area)
{
    Sight sight;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        std::array<int, InkCount> inRow{};
        std::array<int, InkCount> leftInRow{};
        std::array<int, InkCount> rightInRow{};
        for (int x = area.left(); x <= area.right(); ++x) {
            const int ink = inkOf(line[x]);
            if (ink < 0)
                continue;
            const auto i = std::size_t(ink);
            if (inRow[i]++ == 0)
                leftInRow[i] = x;
            rightInRow[i] = x;
            sight.extent[i] |= QRect(x, y, 1, 1);
        }
        for (std::size_t i = 0; i < InkCount; ++i) {
            sight.pixels[i] += inRow[i];
            if (inRow[i] >= 3 && sight.firstLine[i].isNull())
                sight.firstLine[i] = QPoint((leftInRow[i] + rightInRow[i]) / 2, y);
        }
    }
    return sight;
}

QString inkList(int inks)
{
    QStringList names;
    for (int i = 0; i < InkCount; ++i) {
        if (inks & (1 << i))
            names << QString::fromLatin1(InkNames[std::size_t(i)]);
    }
    return names.join(QStringLiteral(", "));
}

int inkIndex(int ink)
{
    return std::countr_zero(unsigned(ink));
}

// What each case asks of the screen beyond its inks.
enum class Shape {
    Any,
    Fills,      // lines of the first ink reach the bottom of the page area (a tall page)
    KeepsPlace, // the lines stay where they were when the page was shown
    Larger,     // the lines of the first page are drawn larger than at start-up
    OneOfMany,  // the text ink (a focus frame) spans a small part of the first ink's lines
};

// How a case gets to its page.
enum class Step {
    None,   // shown at start-up
    Go,     // Ctrl+L, the address typed, Return
    Click,  // a click on the first line of an ink
    Keys,   // keys as xdotool names them, separated by spaces
    Search, // a click on the first search line, the query typed, Return
    Find,   // Ctrl+F and the text typed
    Start,  // the program started again with the address: it hands it over and ends
};

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Shape)

class ScreenTest : public QObject {
    Q_OBJECT

    XvfbDisplay xvfb;
    QTemporaryDir dir;
    QProcessEnvironment env;
    TestGopherServer server;
    QProcess program;
    QString window;
    QRect frame;          // the main window, in screen coordinates
    QRect pageArea;       // inside the page view, in screen coordinates
    int startSpan = 0;    // from the first line to the fourth of the first page, before zooming
    QPoint shownAt;       // where the first line was when the page was shown
    QImage lastScreen;

    std::pair<int, QString> xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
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
    bool focusWindow(const QString &id)
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}).first == 0;
    }

    // A click at a point of the screen; the pointer is moved off the window
    // at once, so that no tooltip comes up over the page.
    bool click(const QPoint &point)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                        QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1"),
                        QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1015"),
                        QStringLiteral("760")})
                   .first
            == 0;
    }

    QString visibleWindow(const QString &name)
    {
        const auto [code, found] = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), name});
        return code == 0 ? found.section(u'\n', 0, 0) : QString();
    }

    int requestCount(const QByteArray &line) const
    {
        return int(server.requests.count(line + "\r\n"));
    }

    // The page view inside its frame.
    static QRect pageViewArea(const QImage &screen, const QRect &frame)
    {
        return findPageArea(screen, frame).adjusted(1, 1, -1, -1);
    }

    // Why the screen is not as the case asks, or nothing when it is.
    QString mismatch(const Sight &sight, int present, int absent, Shape shape) const
    {
        QStringList wrong;
        for (int i = 0; i < InkCount; ++i) {
            const bool shows = sight.shows(i);
            if ((present & (1 << i)) && !shows)
                wrong << QStringLiteral("no %1").arg(QString::fromLatin1(InkNames[std::size_t(i)]));
            if ((absent & (1 << i)) && shows)
                wrong << QStringLiteral("%1 (%2 pixels) that should be gone")
                             .arg(QString::fromLatin1(InkNames[std::size_t(i)]))
                             .arg(sight.pixels[std::size_t(i)]);
        }
        if (!wrong.isEmpty())
            return wrong.join(QStringLiteral("; "));
        const auto first = std::size_t(inkIndex(present));
        switch (shape) {
        case Shape::Any:
            break;
        case Shape::Fills:
            if (sight.extent[first].bottom() < pageArea.top() + pageArea.height() * 4 / 5)
                return QStringLiteral("the %1 lines end at %2, far above the bottom of the page at %3")
                    .arg(QString::fromLatin1(InkNames[first]))
                    .arg(sight.extent[first].bottom())
                    .arg(pageArea.bottom());
            break;
        case Shape::KeepsPlace:
            if ((sight.extent[first].topLeft() - shownAt).manhattanLength() > 4)
                return QStringLiteral("the lines moved from (%1, %2) to (%3, %4)")
                    .arg(shownAt.x())
                    .arg(shownAt.y())
                    .arg(sight.extent[first].left())
                    .arg(sight.extent[first].top());
            break;
        case Shape::OneOfMany: {
            const QRect &frame = sight.extent[std::size_t(inkIndex(Dark))];
            if (frame.height() * 4 > sight.extent[first].height())
                return QStringLiteral("the frame is %1 pixels high, of %2 for all the lines")
                    .arg(frame.height())
                    .arg(sight.extent[first].height());
            break;
        }
        case Shape::Larger:
            if (startSpan <= 0)
                return QStringLiteral("the first page was never seen at its first size");
            if (span(sight) * 10 < startSpan * 11)
                return QStringLiteral("the lines span %1 pixels, as at start-up (%2)").arg(span(sight)).arg(startSpan);
            break;
        }
        return QString();
    }

    // From the top of the first page's [DIR] line to the top of its [ERROR]
    // line.
    static int span(const Sight &sight)
    {
        return sight.extent[std::size_t(inkIndex(Red))].top() - sight.extent[std::size_t(inkIndex(Blue))].top();
    }

    // Reads the screen until it shows what is asked twice in a row, or the
    // time is up; the last reason otherwise.
    QString waitForScreen(int present, int absent, Shape shape, Sight *seen = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        QString why = QStringLiteral("nothing read");
        int matches = 0;
        while (timer.elapsed() < ShowMs) {
            QString problem;
            const QImage screen = captureScreen(env, &problem);
            if (screen.isNull())
                return problem;
            lastScreen = screen;
            const Sight sight = look(screen, pageArea);
            why = mismatch(sight, present, absent, shape);
            if (why.isEmpty()) {
                if (seen)
                    *seen = sight;
                if (++matches == 2)
                    return QString();
            } else {
                matches = 0;
            }
            QTest::qWait(250);
        }
        return why;
    }

    // The screen as the case found it, for whoever looks into a failure.
    QString keepScreen()
    {
        const QString name = QDir::current().filePath(
            QStringLiteral("tst_screen-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        return !lastScreen.isNull() && lastScreen.save(name) ? name : QStringLiteral("(not saved)");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xvfb.start(QStringLiteral("1024x768x24")), qPrintable(xvfb.problem));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        // Qt's own look, whatever desktop the machine has: the page view is
        // found by its white.
        env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));
        for (const char *name : {"QT_LOGGING_RULES", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            env.remove(QString::fromLatin1(name));
        keepProgramTo(env, dir.path());

        // Pages told apart by the colours of their lines. Every line is short:
        // the middle of the page view stays white (see findPageArea).
        const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n";
        const auto info = [](const QByteArray &text) { return "i" + text + "\tfake\t(NULL)\t0\r\n"; };
        server.setReply("/", "1Tall page\t/tall" + host + "0Text page\t/text" + host + "7Find page\t/find" + host
                                 + "3Oops\t\terror.host\t1\r\n" + info("Welcome") + ".\r\n");
        QByteArray tall, links, same, big;
        // Each line its own target, so that a click on one selects nothing
        // beyond it.
        for (int i = 0; i < 60; ++i)
            tall += "1Tall " + QByteArray::number(i) + (i == 0 ? "\t/short" : "\t/short/" + QByteArray::number(i)) + host;
        server.setReply("/tall", tall + ".\r\n");
        server.setReply("/short", "0Short one\t/text" + host + "0Short two\t/text" + host + "0Short three\t/text"
                                      + host + ".\r\n");
        server.setReply("/text", "Plain text,\r\na few lines\r\nof it.\r\n");
        server.setReply("/find\tq", "3Found one\t\terror.host\t1\r\n" + info("for q") + "3Found two\t\terror.host\t1\r\n"
                                        + ".\r\n");
        // Links, and a line wider than the window: the page scrolls sideways.
        for (int i = 0; i < 6; ++i)
            links += "1Link " + QByteArray::number(i) + "\t/short/" + QByteArray::number(i) + host;
        server.setReply("/links", links + info(QByteArray(200, 'W')) + ".\r\n");
        // Twelve links of one target: each its own stop for Tab.
        for (int i = 0; i < 12; ++i)
            same += "1Same " + QByteArray::number(i) + "\t/short" + host;
        server.setReply("/same", same + ".\r\n");
        server.setReply("/broken", QByteArray(), TestGopherServer::Ending::Reset);
        // Over 256 KiB: its first screen is shown while the rest is built.
        for (int i = 0; big.size() < 600 * 1024; ++i)
            big += "3Big " + QByteArray::number(i) + "\t\terror.host\t1\r\n";
        server.setReply("/big", big + ".\r\n");

        // Home is the first page.
        {
            QSettings settings(dir.filePath(QStringLiteral("config/Quillmere/Quillmere.conf")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("home/address"), server.address(QStringLiteral("/")));
        }

        // The server takes connections once a client is answered.
        QVERIFY2(QTest::qWaitFor([&] { return xdotool({QStringLiteral("getdisplaygeometry")}).first == 0; }, WaitMs),
                 "the X server does not answer");

        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Nothing of it may outlive a test that dies.
        program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // A second start when the first one ends before its window shows
        // (seen on a busy machine: no connection to the display at start-up).
        for (int attempt = 0; attempt < 2 && window.isEmpty(); ++attempt) {
            program.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), QStringList());
            QVERIFY(program.waitForStarted(WaitMs));
            QVERIFY(QTest::qWaitFor([&] {
                window = visibleWindow(QStringLiteral("Quillmere"));
                return !window.isEmpty() || program.state() == QProcess::NotRunning;
            }, WaitMs));
            if (window.isEmpty())
                qWarning("the program ended before its window showed, exit code %d", program.exitCode());
        }
        QVERIFY2(!window.isEmpty(), "the main window never showed");
        QVERIFY(focusWindow(window));
        // The pointer rests off the window.
        QCOMPARE(xdotool({QStringLiteral("mousemove"), QStringLiteral("1015"), QStringLiteral("760")}).first, 0);

        const auto [code, geometry] = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QCOMPARE(code, 0);
        QMap<QString, int> value;
        for (const QString &line : geometry.split(u'\n'))
            value[line.section(u'=', 0, 0)] = line.section(u'=', 1).toInt();
        frame = QRect(value[QStringLiteral("X")], value[QStringLiteral("Y")], value[QStringLiteral("WIDTH")],
                      value[QStringLiteral("HEIGHT")]);
        QVERIFY2(QTest::qWaitFor([&] {
            const QImage screen = captureScreen(env);
            pageArea = screen.isNull() ? QRect() : pageViewArea(screen, frame);
            return pageArea.isValid();
        }, WaitMs), "no page view found on the screen");
    }

    void cleanupTestCase()
    {
        if (program.state() != QProcess::NotRunning) {
            if (!window.isEmpty() && focusWindow(window))
                keys(QStringLiteral("ctrl+q"));
            if (!program.waitForFinished(WaitMs)) {
                program.kill();
                program.waitForFinished();
            }
        }
    }

    // One program, one case after another: each starts from the page the
    // one before left.
    void pageIsDrawn_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("request"); // the request line the step makes, if any
        QTest::addColumn<int>("present");        // inks that must be on screen
        QTest::addColumn<int>("absent");         // inks that must not
        QTest::addColumn<Shape>("shape");

        const int all = Blue | Green | Orange | Red | Dark | Found;
        QTest::newRow("five-line menu at start-up")
            << Step::None << QString() << QByteArray("/") << (Blue | Green | Orange | Red | Dark) << int(Found) << Shape::Any;
        // Back returns to the first page after start-up, with the link that
        // was followed focused (drawn as a selection, not blue).
        QTest::newRow("link from the first page") << Step::Click << QStringLiteral("blue") << QByteArray("/tall")
                                                  << int(Blue) << (all & ~Blue) << Shape::Fills;
        QTest::newRow("back to the first page") << Step::Keys << QStringLiteral("alt+Left") << QByteArray("/")
                                                << (Green | Orange | Red | Dark) << int(Found) << Shape::Any;
        QTest::newRow("tall page") << Step::Go << QStringLiteral("/tall") << QByteArray("/tall") << int(Blue)
                                   << (all & ~Blue) << Shape::Fills;
        QTest::newRow("short page after a tall one")
            << Step::Go << QStringLiteral("/short") << QByteArray("/short") << int(Green) << (all & ~Green)
            << Shape::Any;
        QTest::newRow("tall page after a short one")
            << Step::Go << QStringLiteral("/tall") << QByteArray("/tall") << int(Blue) << (all & ~Blue) << Shape::Fills;
        QTest::newRow("link to a short page") << Step::Click << QStringLiteral("blue") << QByteArray("/short")
                                              << int(Green) << (all & ~Green) << Shape::Any;
        QTest::newRow("back") << Step::Keys << QStringLiteral("alt+Left") << QByteArray("/tall") << int(Blue)
                              << (all & ~Blue) << Shape::Fills;
        QTest::newRow("forward") << Step::Keys << QStringLiteral("alt+Right") << QByteArray("/short") << int(Green)
                                 << (all & ~Green) << Shape::Any;
        QTest::newRow("reload") << Step::Keys << QStringLiteral("F5") << QByteArray("/short") << int(Green)
                                << (all & ~Green) << Shape::Any;
        QTest::newRow("short text") << Step::Go << QStringLiteral("/text") << QByteArray("/text") << int(Dark)
                                    << (all & ~Dark) << Shape::Any;
        QTest::newRow("home") << Step::Keys << QStringLiteral("alt+Home") << QByteArray("/")
                              << (Blue | Green | Orange | Red | Dark) << int(Found) << Shape::Any;
        QTest::newRow("search result") << Step::Search << QStringLiteral("q") << QByteArray("/find\tq")
                                       << (Red | Dark) << (all & ~(Red | Dark)) << Shape::Any;
        QTest::newRow("failure") << Step::Go << QStringLiteral("/broken") << QByteArray("/broken") << int(Dark)
                                 << (all & ~Dark) << Shape::Any;
        QTest::newRow("page after a failure") << Step::Go << QStringLiteral("/short") << QByteArray("/short")
                                              << int(Green) << (all & ~Green) << Shape::Any;
        QTest::newRow("page of links") << Step::Go << QStringLiteral("/links") << QByteArray("/links")
                                       << (Blue | Dark) << (all & ~(Blue | Dark)) << Shape::Any;
        QTest::newRow("tab into the page") << Step::Keys << QStringLiteral("ctrl+l Tab Tab") << QByteArray()
                                           << (Blue | Dark) << (all & ~(Blue | Dark)) << Shape::KeepsPlace;
        QTest::newRow("tab to the next link") << Step::Keys << QStringLiteral("Tab") << QByteArray() << (Blue | Dark)
                                              << (all & ~(Blue | Dark)) << Shape::KeepsPlace;
        QTest::newRow("tab once more") << Step::Keys << QStringLiteral("Tab") << QByteArray() << (Blue | Dark)
                                       << (all & ~(Blue | Dark)) << Shape::KeepsPlace;
        QTest::newRow("shift+tab back") << Step::Keys << QStringLiteral("shift+Tab") << QByteArray() << (Blue | Dark)
                                        << (all & ~(Blue | Dark)) << Shape::KeepsPlace;
        QTest::newRow("page of one target") << Step::Go << QStringLiteral("/same") << QByteArray("/same") << int(Blue)
                                            << (all & ~Blue) << Shape::Any;
        QTest::newRow("tab onto one of them") << Step::Keys << QStringLiteral("ctrl+l Tab Tab") << QByteArray()
                                              << (Blue | Dark) << (all & ~(Blue | Dark)) << Shape::OneOfMany;
        QTest::newRow("tab to the next of them") << Step::Keys << QStringLiteral("Tab") << QByteArray()
                                                 << (Blue | Dark) << (all & ~(Blue | Dark)) << Shape::OneOfMany;
        QTest::newRow("first screen of a large page")
            << Step::Go << QStringLiteral("/big") << QByteArray("/big") << int(Red) << (all & ~Red) << Shape::Fills;
        // The running program takes the address of a second start, in a new
        // tab of the window it has (its page view lower, under the tab bar);
        // the second start ends at once and shows nothing. Closing the tab
        // goes back to the page before, with one tab.
        QTest::newRow("address of a second start") << Step::Start << QStringLiteral("/short") << QByteArray("/short")
                                                   << int(Green) << (all & ~Green) << Shape::Any;
        QTest::newRow("its tab closed") << Step::Keys << QStringLiteral("ctrl+w") << QByteArray() << int(Red)
                                        << (all & ~Red) << Shape::Fills;
        QTest::newRow("home again") << Step::Keys << QStringLiteral("alt+Home") << QByteArray("/")
                                    << (Blue | Green | Orange | Red | Dark) << int(Found) << Shape::Any;
        QTest::newRow("zoom in") << Step::Keys << QStringLiteral("ctrl+plus") << QByteArray()
                                 << (Blue | Green | Orange | Red | Dark) << int(Found) << Shape::Larger;
        QTest::newRow("find highlight") << Step::Find << QStringLiteral("page") << QByteArray()
                                        << (Blue | Green | Orange | Found) << 0 << Shape::Any;
    }

    void pageIsDrawn()
    {
        QFETCH(Step, step);
        QFETCH(QString, argument);
        QFETCH(QByteArray, request);
        QFETCH(int, present);
        QFETCH(int, absent);
        QFETCH(Shape, shape);
        QVERIFY2(program.state() == QProcess::Running, "the program has ended");

        const int before = step == Step::None ? 0 : requestCount(request);
        // A case that reads another page view gives the next ones theirs.
        std::optional<QRect> restoreArea;
        const auto restore = qScopeGuard([&] {
            if (restoreArea)
                pageArea = *restoreArea;
        });
        QVERIFY(focusWindow(window));
        switch (step) {
        case Step::None:
            break;
        case Step::Go:
            QVERIFY(keys(QStringLiteral("ctrl+l")));
            QVERIFY(type(server.address(argument)));
            QVERIFY(keys(QStringLiteral("Return")));
            break;
        case Step::Keys:
            QVERIFY(keys(argument));
            break;
        case Step::Click:
        case Step::Search: {
            const int ink = step == Step::Search ? Orange : Blue;
            Sight sight;
            const QString why = waitForScreen(ink, 0, Shape::Any, &sight);
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("nothing to click: ") + why));
            QVERIFY(click(sight.firstLine[std::size_t(inkIndex(ink))]));
            if (step == Step::Search) {
                QString sheet;
                QVERIFY2(QTest::qWaitFor([&] {
                    sheet = visibleWindow(QStringLiteral("^Search$"));
                    return !sheet.isEmpty();
                }, WaitMs), "the search prompt never showed");
                QVERIFY(focusWindow(sheet));
                QTest::qWait(300);
                QVERIFY(type(argument));
                QVERIFY(keys(QStringLiteral("Return")));
            }
            break;
        }
        case Step::Start: {
            QProcess second;
            second.setProcessEnvironment(env);
            second.setProcessChannelMode(QProcess::ForwardedChannels);
            second.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {server.address(argument)});
            QVERIFY(second.waitForStarted(WaitMs));
            QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, WaitMs));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            const auto [code, windows] = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("Quillmere")});
            QCOMPARE(code, 0);
            QCOMPARE(windows.split(u'\n', Qt::SkipEmptyParts), QStringList{window});
            // The page view of the new tab, under the tab bar, for this case.
            const QRect oneTab = pageArea;
            QVERIFY2(QTest::qWaitFor([&] {
                const QImage screen = captureScreen(env);
                const QRect area = screen.isNull() ? QRect() : pageViewArea(screen, frame);
                if (!area.isValid() || area.top() <= oneTab.top())
                    return false;
                pageArea = area;
                return true;
            }, ShowMs), "no tab bar came above the page view");
            restoreArea = oneTab;
            break;
        }
        case Step::Find:
            QVERIFY(keys(QStringLiteral("ctrl+f")));
            QTest::qWait(300);
            QVERIFY(type(argument));
            break;
        }
        if (!request.isEmpty())
            QVERIFY2(QTest::qWaitFor([&] { return requestCount(request) > before; }, WaitMs),
                     qPrintable(QStringLiteral("no request for %1").arg(QString::fromLatin1(request))));

        Sight sight;
        const QString why = waitForScreen(present, absent, shape, &sight);
        if (!why.isEmpty())
            QFAIL(qPrintable(QStringLiteral("the page area %1,%2 %3x%4 should show %5 and not %6, but shows %7; screen kept as %8")
                                 .arg(pageArea.x())
                                 .arg(pageArea.y())
                                 .arg(pageArea.width())
                                 .arg(pageArea.height())
                                 .arg(inkList(present), inkList(absent), why, keepScreen())));
        const int firstPage = Blue | Green | Orange | Red | Dark;
        if (present == firstPage && shape == Shape::Any)
            startSpan = span(sight);
        if (!request.isEmpty())
            shownAt = sight.extent[std::size_t(inkIndex(present))].topLeft();
    }
};

int main(int argc, char *argv[])
{
    // The cases run in one function, one after another.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QCoreApplication app(argc, argv);
    ScreenTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screen.moc"
