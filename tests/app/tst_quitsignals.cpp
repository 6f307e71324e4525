// The program ended by the desktop or a shell (SIGTERM, SIGINT, SIGHUP) quits
// as File > Quit does: it exits normally and writes its session, where it
// used to die with the session unwritten.

#include "support/ProgramEnvironment.h"
#include "support/RunUntil.h"
#include "support/TestGopherServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/prctl.h>

namespace {

constexpr int WaitMs = 30000;

} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void quitsAndKeeps_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void quitsAndKeeps()
    {
        QFETCH(int, signal);
        TestGopherServer server;
        server.setDefaultReply("iA page\t\terror.host\t1\r\n.\r\n");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        keepProgramTo(env, dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const auto start = [&](QProcess &program, const QString &address) {
            program.setProcessEnvironment(env);
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            program.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {address});
        };
        QProcess running;
        start(running, server.address(QStringLiteral("/first")));
        QVERIFY(runUntil([&] { return server.requests.contains("/first\r\n"); }, WaitMs));
        // A second start hands a page over: a new tab, whose first page is a
        // visit.
        QProcess second;
        start(second, server.address(QStringLiteral("/second")));
        QVERIFY(second.waitForFinished(WaitMs));
        QCOMPARE(second.exitCode(), 0);
        const QString history = dir.filePath(QStringLiteral("data/Quillmere/history.history"));
        // The visit is written once the page is shown; the session waits
        // for its interval or the quit.
        const auto visited = [&] {
            QFile visits(history);
            return visits.open(QIODevice::ReadOnly)
                && visits.readAll().contains(server.address(QStringLiteral("/second")).toUtf8());
        };
        QVERIFY(runUntil(visited, WaitMs));
        const QString session = dir.filePath(QStringLiteral("data/Quillmere/session.json"));
        QVERIFY(!QFile::exists(session));

        ::kill(pid_t(running.processId()), signal);
        QVERIFY(running.waitForFinished(WaitMs));
        QCOMPARE(running.exitStatus(), QProcess::NormalExit);
        QCOMPARE(running.exitCode(), 0);
        QFile file(session);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(session));
        const QByteArray kept = file.readAll();
        QVERIFY(kept.contains(server.address(QStringLiteral("/first")).toUtf8()));
        QVERIFY(kept.contains(server.address(QStringLiteral("/second")).toUtf8()));
        QVERIFY(visited());
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quitsignals.moc"
