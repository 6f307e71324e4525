// A menu in Dark as the reader sees it: the real program on an X display of
// its own, its screen read by another process and told apart by colour.
#include "support/ProgramEnvironment.h"
#include "support/ScreenCapture.h"
#include "support/TestGopherServer.h"
#include "support/XvfbDisplay.h"
#include "view/PageColours.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

namespace {

// In milliseconds, and applied to each wait on its own: the program's start, its polite exit and
// the polling of the screen can take 20 seconds apiece.
constexpr int WaitMs = 20000;

} // namespace

// Members are destroyed in reverse order, so the program goes first and the display, directory and
// server it uses outlive it. Keep `program` declared last.
class DarkScreenTest : public QObject {
    Q_OBJECT

    XvfbDisplay xvfb;
    QTemporaryDir dir;
    QProcessEnvironment env;
    TestGopherServer server;
    QProcess program;

private slots:
    void cleanupTestCase()
    {
        // Done here and not at the end of the test, because a failing QVERIFY returns from the
        // test function at once and would leave the program running.
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(WaitMs)) {
                program.kill();
                program.waitForFinished();
            }
        }
    }

    // Every kind of line in its dark colour on the dark page, and nothing
    // in the light table's colours.
    void menuInDarkReadsByColour()
    {
        QVERIFY2(xvfb.start(QStringLiteral("1024x768x24")), qPrintable(xvfb.problem));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));
        // An inherited session could bring its own desktop theme or logging rules into the
        // program, so these are dropped to make the result the same on each desktop.
        for (const char *name : {"QT_LOGGING_RULES", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "QT_ACCESSIBILITY"})
            env.remove(QString::fromLatin1(name));
        keepProgramTo(env, dir.path());
        {
            // The inner block matters: QSettings writes its pending changes when destroyed, so the
            // choice is on disk before the program starts.
            QSettings settings(dir.filePath(QStringLiteral("config/Quillmere/Quillmere.conf")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("view/pageColours"), QStringLiteral("dark"));
        }
        const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n";
        QByteArray menu;
        // Four rounds of six kinds give 24 lines, so each tag is drawn four times and has more
        // pixels to count.
        for (int i = 0; i < 4; ++i) {
            menu += "0Text file " + QByteArray::number(i) + "\t/t" + QByteArray::number(i) + host;
            menu += "1Menu " + QByteArray::number(i) + "\t/m" + QByteArray::number(i) + host;
            menu += "7Search " + QByteArray::number(i) + "\t/s" + QByteArray::number(i) + host;
            menu += "3Error " + QByteArray::number(i) + "\t\terror.host\t1\r\n";
            menu += "9Binary " + QByteArray::number(i) + "\t/b" + QByteArray::number(i) + host;
            menu += "2Phone book " + QByteArray::number(i) + "\t/p" + host;
        }
        server.setReply("/", menu + ".\r\n");

        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child before it executes the program: the kernel then kills it if the test
        // dies without reaching cleanupTestCase().
        program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        program.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {server.address(QStringLiteral("/"))});
        QVERIFY(program.waitForStarted(WaitMs));

        // The colours a page in Dark draws its items in.
        QPalette dark = View::pagePalette(View::PageColours::Dark, QPalette());
        // Taken from the same functions the view code offers, so a change to the dark table needs
        // no change here. The light colours below are literals and do need one.
        const View::ItemColours colours = View::itemColours(dark);
        const QList<std::pair<const char *, QRgb>> wanted = {
            {"[TXT]", colours[View::ItemColour::Text].rgb()},
            {"[DIR]", colours[View::ItemColour::Directory].rgb()},
            {"[SEARCH]", colours[View::ItemColour::Search].rgb()},
            {"[ERROR]", colours[View::ItemColour::Error].rgb()},
            {"[UNSUPPORTED]", colours[View::ItemColour::Unsupported].rgb()},
            {"other kinds", colours[View::ItemColour::Other].rgb()},
            {"page", dark.color(QPalette::Base).rgb()},
        };
        const QList<QRgb> light = {QColor(0x00, 0x00, 0xff).rgb(), QColor(0xff, 0x80, 0x00).rgb(),
                                   QColor(0x00, 0x99, 0x00).rgb(), QColor(0x00, 0x7c, 0x80).rgb()};
        QImage screen;
        QString missing;
        const bool shown = QTest::qWaitFor([&] {
            screen = captureScreen(env);
            if (screen.isNull())
                return false;
            QHash<QRgb, int> count;
            for (int y = 0; y < screen.height(); ++y) {
                // Reading the line as QRgb needs a capture with 32 bits per pixel. The alpha byte
                // is forced to 0xff when counting and when looking up, so an unset one cannot make
                // equal colours differ.
                const QRgb *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
                for (int x = 0; x < screen.width(); ++x)
                    ++count[line[x] | 0xff000000];
            }
            // Rebuilt on each poll, so the final message describes the last screen read and not a
            // sum of earlier ones.
            missing.clear();
            for (const auto &[name, rgb] : wanted) {
                // Smoothed text blends its edges with the page, so only exact matches count: 19
                // pixels are reported as missing, 20 are enough. For a light colour, a single
                // pixel fails.
                if (count.value(rgb | 0xff000000) < 20)
                    missing += QLatin1String(name) + u' ';
            }
            for (const QRgb rgb : light) {
                if (count.value(rgb | 0xff000000) > 0)
                    missing += QStringLiteral("(a light colour %1) ").arg(QColor(rgb).name());
            }
            return missing.isEmpty();
        }, WaitMs);
        if (!shown && !screen.isNull())
            screen.save(QDir::current().filePath(QStringLiteral("tst_darkscreen.png")));
        QVERIFY2(shown, qPrintable(QStringLiteral("not on screen: ") + missing));
    }
};

QTEST_MAIN(DarkScreenTest)
#include "tst_darkscreen.moc"
