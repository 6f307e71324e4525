#include "support/ProgramEnvironment.h"
#include "support/XvfbDisplay.h"
#include "support/TestGopherServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int WaitMs = 60000;

// xdotool against the X server of the test, exit code and output.
std::pair<int, QString> xdotool(const QProcessEnvironment &env, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(WaitMs)) {
        tool.kill();
        tool.waitForFinished();
        return {-1, QString()};
    }
    return {tool.exitCode(), QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed()};
}

} // namespace

// The program on a real X server, typed at through the X keyboard map: the
// title the window system shows, Ctrl++ (typed as Ctrl+Shift+=) and Ctrl+=,
// and Ctrl+D with Return; what they did is read back from the files.
class X11KeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    XvfbDisplay xvfb;
    QProcessEnvironment env;

private slots:
    void initTestCase()
    {
        QVERIFY2(xvfb.start(), qPrintable(xvfb.problem));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        keepProgramTo(env, dir.path());
    }


    void typedAtOnARealDisplay()
    {
        TestGopherServer server;
        server.setReply("/start", "iA page\tfake\t(NULL)\t0\r\n");
        const QString address = server.address(QStringLiteral("/start"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {address});
        QVERIFY(program.waitForStarted(WaitMs));
        QVERIFY(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, WaitMs));

        // The window system knows the window by the page's address.
        const QString title = address + QStringLiteral(" \u2014 Quillmere");
        QString window;
        QVERIFY(QTest::qWaitFor([&] {
            const auto [code, found] = xdotool(env, {QStringLiteral("search"), QStringLiteral("--name"),
                                                     QRegularExpression::escape(title)});
            window = found.section(u'\n', 0, 0);
            return code == 0 && !window.isEmpty();
        }, WaitMs));
        QCOMPARE(xdotool(env, {QStringLiteral("getwindowname"), window}).second, title);
        QCOMPARE(xdotool(env, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).first, 0);
        QTest::qWait(300);

        // "+" is a shifted key on the keyboard map: Ctrl+Shift+= must zoom
        // in as Ctrl++ does; then Ctrl+= once more.
        for (const char *keys : {"ctrl+plus", "ctrl+equal"})
            QCOMPARE(xdotool(env, {QStringLiteral("key"), QString::fromLatin1(keys)}).first, 0);
        const QString conf = dir.filePath(QStringLiteral("config/Quillmere/Quillmere.conf"));
        QVERIFY(QTest::qWaitFor([&] {
            return QSettings(conf, QSettings::IniFormat).value(QStringLiteral("view/zoomPercent")).toInt() == 125;
        }, WaitMs));

        // Ctrl+D and Return: the page is bookmarked under its address.
        QCOMPARE(xdotool(env, {QStringLiteral("key"), QStringLiteral("ctrl+d")}).first, 0);
        QTest::qWait(500);
        QCOMPARE(xdotool(env, {QStringLiteral("key"), QStringLiteral("Return")}).first, 0);
        const QString bookmarks = dir.filePath(QStringLiteral("data/Quillmere/bookmarks.xbel"));
        QVERIFY(QTest::qWaitFor([&] {
            QFile file(bookmarks);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(address.toUtf8());
        }, WaitMs));

        // Without a window manager the focus stays where the closed prompt
        // left it.
        QCOMPARE(xdotool(env, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).first, 0);
        QTest::qWait(300);
        QCOMPARE(xdotool(env, {QStringLiteral("key"), QStringLiteral("ctrl+q")}).first, 0);
        QVERIFY(program.waitForFinished(WaitMs));
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(X11KeysTest)
#include "tst_x11keys.moc"
