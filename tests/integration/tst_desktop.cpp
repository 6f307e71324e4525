/*
 * Installs the build into a temporary prefix and checks that a desktop would hand links to the
 * installed program. One test validates the installed files; the others register the program with
 * xdg-mime, give a link to xdg-open and compare the bytes that reach a local test server. The
 * tools run in an environment made by session(), whose folders last for the whole run, so
 * initTestCase() must have set the prefix first. The program is started by xdg-open rather than by
 * the test, so it is looked up through /proc and ended with a signal.
 */
#include "support/TestGopherServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Limit in milliseconds for one helper tool, the installation included; run() gives up after two
// minutes.
constexpr int ToolWaitMs = 120000;
constexpr int StartWaitMs = 120000; // a sanitizer build starts slowly on a busy machine

// An exit code of -1 means that there is no usable code: the tool did not start, ran too long or
// crashed. The default of -1 keeps an unfilled outcome from passing for success.
struct Outcome {
    int exitCode = -1;
    QString output;
};

// Runs a tool to its end and blocks meanwhile. Standard output and errors are merged, so a failed
// check can print all that the tool said in the order it came.
Outcome run(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // This is also false when the program could not be started, so a missing tool takes the same
    // path as one that hangs.
    if (!process.waitForFinished(ToolWaitMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish: %2").arg(program, process.errorString())};
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// Processes started from the program file at path.
QList<pid_t> processesOf(const QString &path)
{
    // The exe links in /proc hold resolved paths. If the temporary folder is reached through a
    // symbolic link, the path as given would not match them.
    const QString target = QFileInfo(path).canonicalFilePath();
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // Folders in /proc that are not processes, such as "sys", fail the conversion and leave
        // this false.
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target)
            found.append(pid);
    }
    return found;
}

} // namespace

// What `cmake --install` puts in place makes Quillmere the desktop's handler
// of gopher:// links.
class DesktopTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/quillmere-desktop-XXXXXX")};
    // Both paths are set in initTestCase(); session(), desktopFile() and the tests build on them.
    QString prefix;
    QString program;

    QString desktopFile() const { return prefix + QStringLiteral("/share/applications/org.quillmere.Quillmere.desktop"); }

    // A private desktop session: nothing of the machine's own settings, no
    // desktop environment of its own (xdg-open's generic mode), the
    // installed program first on the PATH.
    QProcessEnvironment session() const
    {
        // Starts from the machine's environment so that the tools still find what they need, then
        // overrides the variables that would lead to the user's own settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These folders are the same at each call, so a default handler set through xdg-mime is
        // still there for the xdg-open that follows.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("etc-xdg")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        // Desktop files are looked up under the prefix instead of the system's share folders, so
        // another installed copy of Quillmere cannot answer for this one.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), prefix + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Generic"));
        // Generic mode asks the scheme handler only when there is a display;
        // the program itself draws off screen.
        if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No fallback to some other browser (lynx would fetch the link too).
        env.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
        // The desktop entry says "quillmere %u" without a path, so the PATH decides which program
        // runs. The system's own part must stay behind it for the xdg scripts and the commands
        // they call.
        env.insert(QStringLiteral("PATH"), prefix + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("QUILLMERE_UPDATE_HOST"), QString()); // no update check
        return env;
    }

    // Works from the program's path because no QProcess here owns it. It sends the signal without
    // waiting for the exit.
    void stopInstalledProgram()
    {
        for (const pid_t pid : processesOf(program))
            ::kill(pid, SIGTERM);
    }

private slots:
    // If a check fails here, Qt Test skips the test functions, which all need the installed files.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        prefix = dir.filePath(QStringLiteral("prefix"));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // The XDG rules ask for a runtime folder that only its owner can use, so group and others
        // get no access.
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        program = prefix + QStringLiteral("/bin/quillmere");
        // --prefix replaces the prefix chosen when the build was configured, so the installation
        // lands in the temporary folder.
        const Outcome install = run(QStringLiteral(QUILLMERE_CMAKE_COMMAND),
                                    {QStringLiteral("--install"), QStringLiteral(QUILLMERE_BINARY_DIR),
                                     QStringLiteral("--prefix"), prefix});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }

    // A check that fails leaves its test at once, perhaps before the program was stopped; this
    // catches one left running.
    void cleanupTestCase() { stopInstalledProgram(); }

    void installedFilesAreValid()
    {
        QVERIFY(QFileInfo(program).isExecutable());
        QVERIFY(QFileInfo::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/org.quillmere.Quillmere.svg")));
        const QString metainfo = prefix + QStringLiteral("/share/metainfo/org.quillmere.Quillmere.metainfo.xml");

        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // A missing tool fails the test instead of skipping it, so a machine without it cannot
        // pass unnoticed.
        QVERIFY2(!validate.isEmpty(), "desktop-file-validate (desktop-file-utils) is not installed");
        const Outcome desktop = run(validate, {desktopFile()});
        // The output must be empty too, so that a remark which leaves the exit code at zero still
        // fails the test.
        QVERIFY2(desktop.exitCode == 0 && desktop.output.trimmed().isEmpty(), qPrintable(desktop.output));

        const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        QVERIFY2(!appstream.isEmpty(), "appstreamcli (appstream) is not installed");
        // Without --no-net the result could depend on whether the web addresses in the file can be
        // reached at the moment.
        const Outcome meta = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(meta.exitCode == 0, qPrintable(meta.output));

        QFile entry(desktopFile());
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        // Whole lines are compared, so the order of the schemes and the final semicolon count as
        // well.
        const QList<QByteArray> lines = entry.readAll().split('\n');
        // Gopher over TLS and finger addresses open here as well.
        QVERIFY(lines.contains("MimeType=x-scheme-handler/gopher;x-scheme-handler/gophers;x-scheme-handler/finger;"));
        QVERIFY(lines.contains("Exec=quillmere %u"));
        QVERIFY(lines.contains("Icon=org.quillmere.Quillmere"));
    }

    void xdgOpenStartsQuillmereOnTheLink()
    {
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        QVERIFY2(!xdgMime.isEmpty() && !xdgOpen.isEmpty(), "xdg-utils is not installed");
        const QProcessEnvironment env = session();

        const Outcome set = run(xdgMime, {QStringLiteral("default"), QStringLiteral("org.quillmere.Quillmere.desktop"),
                                          QStringLiteral("x-scheme-handler/gopher")}, env);
        QVERIFY2(set.exitCode == 0, qPrintable(set.output));
        // Asks back which handler is registered, so a registration that did not take effect is
        // told apart from a launch that fails later.
        const Outcome query = run(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                                            QStringLiteral("x-scheme-handler/gopher")}, env);
        QCOMPARE(query.output.trimmed(), QStringLiteral("org.quillmere.Quillmere.desktop"));

        TestGopherServer server;
        server.setReply("/selector", "iOpened from the desktop\tfake\t(NULL)\t0\r\n");
        QProcess opener;
        opener.setProcessEnvironment(env);
        opener.setProcessChannelMode(QProcess::MergedChannels);
        opener.start(xdgOpen, {server.address(QStringLiteral("/selector"))});
        QVERIFY(opener.waitForStarted());

        // xdg-open runs the handler and waits for it; the program's one
        // argument replaces the home address, so its first request asks for
        // the link's selector.
        const bool asked = QTest::qWaitFor([&] {
            // Stops early when xdg-open ends without a request, rather than sitting out the full
            // two minutes. qWaitFor keeps the event loop running between the checks.
            return !server.requests.isEmpty() || opener.state() == QProcess::NotRunning;
        }, StartWaitMs);
        const QString openerOutput = QString::fromLocal8Bit(opener.readAll());
        // The processes must be listed before the program is stopped, or the count checked at the
        // end would find none.
        const QList<pid_t> started = processesOf(program);
        // xdg-open waits for the program, so the program has to be stopped before waiting for
        // xdg-open. Both come before the checks, since a failed check returns at once.
        stopInstalledProgram();
        opener.waitForFinished(10000);
        QVERIFY2(asked && !server.requests.isEmpty(),
                 qPrintable(QStringLiteral("no request; xdg-open said: ") + openerOutput));
        // The whole list is compared, so a further request, for instance one for the home address,
        // would fail here.
        QCOMPARE(server.requests, QList<QByteArray>{"/selector\r\n"});
        QCOMPARE(started.size(), 1);
    }

    // A finger address handed over by the desktop asks the finger server.
    void xdgOpenOpensAFingerAddress()
    {
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        QVERIFY2(!xdgMime.isEmpty() && !xdgOpen.isEmpty(), "xdg-utils is not installed");
        const QProcessEnvironment env = session();
        // Defaults are kept per scheme, so finger needs a registration of its own besides the one
        // for gopher.
        const Outcome set = run(xdgMime, {QStringLiteral("default"), QStringLiteral("org.quillmere.Quillmere.desktop"),
                                          QStringLiteral("x-scheme-handler/finger")}, env);
        QVERIFY2(set.exitCode == 0, qPrintable(set.output));

        TestGopherServer fingerd;
        fingerd.setDefaultReply("Login: alice\r\n");
        QProcess opener;
        opener.setProcessEnvironment(env);
        opener.setProcessChannelMode(QProcess::MergedChannels);
        opener.start(xdgOpen, {QStringLiteral("finger://alice@127.0.0.1:%1").arg(fingerd.port())});
        QVERIFY(opener.waitForStarted());
        const bool asked = QTest::qWaitFor([&] {
            return !fingerd.requests.isEmpty() || opener.state() == QProcess::NotRunning;
        }, StartWaitMs);
        const QString openerOutput = QString::fromLocal8Bit(opener.readAll());
        stopInstalledProgram();
        opener.waitForFinished(10000);
        QVERIFY2(asked && !fingerd.requests.isEmpty(),
                 qPrintable(QStringLiteral("no request; xdg-open said: ") + openerOutput));
        QCOMPARE(fingerd.requests, QList<QByteArray>{"alice\r\n"});
    }

    // Other programs write standard gopher URLs: the item type is taken out
    // and a search's query is sent with it.
    void xdgOpenReadsAStandardUrl()
    {
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        QVERIFY2(!xdgMime.isEmpty() && !xdgOpen.isEmpty(), "xdg-utils is not installed");
        const QProcessEnvironment env = session();
        const Outcome set = run(xdgMime, {QStringLiteral("default"), QStringLiteral("org.quillmere.Quillmere.desktop"),
                                          QStringLiteral("x-scheme-handler/gopher")}, env);
        QVERIFY2(set.exitCode == 0, qPrintable(set.output));

        TestGopherServer server;
        server.setDefaultReply("iFound\tfake\t(NULL)\t0\r\n");
        QProcess opener;
        opener.setProcessEnvironment(env);
        opener.setProcessChannelMode(QProcess::MergedChannels);
        // arg() fills only the lowest-numbered marker, %1, so %09 and %20 stay in the address as
        // escapes for a tab and a space.
        opener.start(xdgOpen, {QStringLiteral("gopher://127.0.0.1:%1/7/find%09two%20words").arg(server.port())});
        QVERIFY(opener.waitForStarted());
        const bool asked = QTest::qWaitFor([&] {
            return !server.requests.isEmpty() || opener.state() == QProcess::NotRunning;
        }, StartWaitMs);
        const QString openerOutput = QString::fromLocal8Bit(opener.readAll());
        stopInstalledProgram();
        opener.waitForFinished(10000);
        QVERIFY2(asked && !server.requests.isEmpty(),
                 qPrintable(QStringLiteral("no request; xdg-open said: ") + openerOutput));
        // From "/7/find%09two%20words" the item type 7 is dropped and the escapes are decoded,
        // which leaves the selector "/find", a tab and the words "two words".
        QCOMPARE(server.requests, QList<QByteArray>{"/find\ttwo words\r\n"});
    }
};

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
