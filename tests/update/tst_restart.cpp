#include "UpdateTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace UpdateTest;

// The real program through a real update: started as a user would start it,
// it finds the release on a web server on 127.0.0.1, is told to update by a
// key press on a real X server (Xvfb), attaches the image with squashfuse,
// installs the bundle and starts it through its AppRun. Then the old copy
// must be gone and the new one running.
class RestartTest : public QObject {
    Q_OBJECT

    QProcess xvfb;
    QString display;

    static QByteArray run(const QString &program, const QStringList &arguments, int *exitCode)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        process.waitForFinished(120000);
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return process.readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(QStringLiteral(QUILLMERE_UPDATE_TEST_KEY)),
                 "no test key: was minisign installed when the build was configured?");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
        // A display of our own; its number comes back on standard output.
        // No reset when the last client leaves: the old copy may be gone
        // before the new one has connected.
        xvfb.setStandardErrorFile(QProcess::nullDevice());
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24")});
        QVERIFY2(xvfb.waitForStarted(), "Xvfb cannot be started");
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 30000);
        display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
    }

    void cleanupTestCase()
    {
        xvfb.terminate();
        xvfb.waitForFinished();
    }

    void oldCopyEndsWhenTheNewOneRuns()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString home = tmp.filePath(QStringLiteral("home"));
        const QString runtime = tmp.filePath(QStringLiteral("runtime"));
        const QString build = tmp.filePath(QStringLiteral("build"));
        const QString site = tmp.filePath(QStringLiteral("site"));
        const QString installed = home + QStringLiteral("/Applications/Quillmere.app/usr/bin/quillmere");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Downloads")));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto unmount = qScopeGuard([&] { unmountAllUnder(runtime); });

        // The release, made from the newer program as the maker would; its
        // version comes from the program.
        QVERIFY(QDir().mkpath(build));
        QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_UPDATE_NEW_PROGRAM), build + QStringLiteral("/quillmere")));
        int status = -1;
        const QByteArray said = run(QStringLiteral("python3"),
                                    {QStringLiteral(QUILLMERE_SOURCE_DIR "/scripts/release"), QStringLiteral("--out"),
                                     site, build, QStringLiteral(QUILLMERE_UPDATE_TEST_KEY)},
                                    &status);
        QVERIFY2(status == 0, said.constData());
        HttpServer server;
        server.routes["/projects/quillmere/ver.txt"].body = readFile(site + QStringLiteral("/projects/quillmere/ver.txt"));
        server.routes["/downloads/Quillmere-Alpha.dmg"].body = readFile(site + QStringLiteral("/downloads/Quillmere-Alpha.dmg"));
        QCOMPARE(server.routes["/projects/quillmere/ver.txt"].body, QByteArray("5.1\n"));

        // The user's session: a home of its own, the display, this server.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QUILLMERE_UPDATE_HOST"), server.host());
        // In a sanitizer build, a leak report would change the exit status
        // this test looks at; leaks are the other tests' business.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));

        QProcess old;
        old.setProcessEnvironment(env);
        // Both copies' messages, to tell why when something goes wrong.
        const QString log = tmp.filePath(QStringLiteral("programs.log"));
        old.setStandardOutputFile(log);
        old.setStandardErrorFile(log, QIODevice::Append);
        const auto showLog = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning("What the programs said:\n%s", readFile(log).constData());
        });
        old.start(QStringLiteral(QUILLMERE_UPDATE_OLD_PROGRAM));
        QVERIFY(old.waitForStarted());
        const auto stopAll = qScopeGuard([&] {
            old.kill();
            old.waitForFinished();
            for (const int pid : processesOf(installed))
                ::kill(pid, SIGKILL);
        });

        // The check at start-up offers the update; Return presses its
        // default button, Update.
        QProcess press;
        press.setProcessEnvironment(env);
        press.setProcessChannelMode(QProcess::MergedChannels);
        press.start(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Software Update$"), QStringLiteral("windowfocus"),
                     QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(press.state() == QProcess::NotRunning, 120000); // a sanitizer build starts slowly
        QVERIFY2(press.exitCode() == 0, press.readAll().constData());

        // Download, install, restart.
        QTRY_VERIFY_WITH_TIMEOUT(!processesOf(installed).isEmpty(), 120000);
        // The old copy ends right after starting the new one, by itself.
        QTRY_VERIFY_WITH_TIMEOUT(old.state() == QProcess::NotRunning, 10000);
        QCOMPARE(old.exitStatus(), QProcess::NormalExit);
        QCOMPARE(old.exitCode(), 0);
        // The new copy is the real program up and running: its start-up
        // asks for the version file too (and finds nothing newer).
        const auto versionRequests = [&server] {
            return int(std::count_if(server.requests.cbegin(), server.requests.cend(), [](const HttpServer::Request &r) {
                return r.path == "/projects/quillmere/ver.txt";
            }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(versionRequests(), 2, 120000);
        // One copy (a child it forks for a moment shares its program file).
        QList<int> running;
        QTRY_VERIFY((running = processesOf(installed)).size() == 1);
        QCOMPARE(mountsUnder(runtime), QStringList());
        QTRY_COMPARE(squashfuseProcessesUnder(runtime), QList<int>());

        ::kill(running.first(), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(installed).isEmpty(), 10000);
    }
};

QTEST_MAIN(RestartTest)
#include "tst_restart.moc"
