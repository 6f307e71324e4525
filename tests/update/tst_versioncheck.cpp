/*
 * Drives update checks, both on command and at start-up, against a test HTTP server whose routes
 * decide the reply. The tests set host, key and, where needed, time limits on an AppDelegate
 * before starting a check. A manual check holds updaterbasegui true until its answer is there, so
 * the tests wait for it to turn false or for a window to appear. They then look at which of the
 * searching, offer and answer windows is visible and what the labels say. The server's list of
 * requests shows whether, and how often, it was asked.
 */
#include "app/AppDelegate.h"
#include "UpdateTestSupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using UpdateTest::HttpServer;

namespace {
const QByteArray versionPath = "/projects/quillmere/ver.txt";

// What the answer window of a manual check says: its headline and the words
// below it.
QString headline(const AppDelegate &d)
{
    // The label must keep this object name: findChild gives null for a name it does not find, and
    // the text is read at once.
    return d.UpdateNoNewWindow->findChild<QLabel *>(QStringLiteral("upToDateLabel"))->text();
}
QString details(const AppDelegate &d)
{
    return d.UpdateNoNewWindow->findChild<QLabel *>(QStringLiteral("versionLabel"))->text();
}

const QString couldNotCheck = QStringLiteral("Quillmere could not check for updates.");
// The host is known only once a test has its server, so %1 stays in the table's text until
// failedCheck fills it in.
const QString notAVersion = QStringLiteral("The version file on %1 does not hold a version number.");
const QString tooLong = QStringLiteral("The version file on %1 is too long to be a version number.");

// How failedCheck sets up the far end: Body sends the body as given, Endless keeps sending, Hang
// accepts without answering, Drip sends with pauses, and Nothing uses a closed host, so that the
// server gets no request.
enum class Serve { Body, Endless, Hang, Drip, Nothing };
} // namespace

// Lets Serve pass through the QVariant-based test table of addColumn and QFETCH. The macro has to
// stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Serve)

class TestVersionCheck : public QObject {
    Q_OBJECT

private slots:
    // The rows count on a running version of 1.1: 1.1.1 is newer, 1.1 and 1.0.9 are not. If the
    // program's version is raised, the expected values here and in the other tests have to be
    // looked at again.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("newer");

        const QByteArray ok = "200 OK";
        QTest::newRow("newer") << ok << QByteArray("1.2\n") << true << true;
        QTest::newRow("newer, white space around") << ok << QByteArray(" \t\r\n1.1.1\r\n\n") << true << true;
        QTest::newRow("same version and line break") << ok << QByteArray("1.1\n") << true << false;
        QTest::newRow("older") << ok << QByteArray("1.0.9") << true << false;
        // Leading zeros do not count: the first component is 10, which is above 1.
        QTest::newRow("a version that is only numbers and dots") << ok << QByteArray("0010.0.0003") << true << true;
        // The byte 0xff cannot occur in UTF-8. The text begins with a higher number, yet the whole
        // file is refused.
        QTest::newRow("invalid UTF-8 fails") << ok << QByteArray("9.0\xff\n") << true << false;
        // A well-formed version is offered even with an error status. In failedCheck the status
        // does show, but there the body is a page and no version.
        QTest::newRow("status is not consulted") << QByteArray("404 Not Found") << QByteArray("2.0") << true << true;
        QTest::newRow("unreachable") << ok << QByteArray("9.9") << false << false;
    }

    // Manual check: the searching window, then exactly one answer window.
    void outcomes()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, reachable);
        QFETCH(bool, newer);

        HttpServer server;
        // The third value is whether the body's length is sent, the last whether the server hangs.
        // Here it announces the length and answers.
        server.routes[versionPath] = HttpServer::Route{status, body, true, false, false};
        AppDelegate d;
        d.updateHost = reachable ? server.host() : UpdateTest::closedHost();
        d.updatePublicKey = UpdateTest::someKey;

        d.updateCheckClicked();
        // The flag is already set when the click returns, so the wait for it to clear cannot
        // succeed before the check has begun.
        QVERIFY(d.updaterbasegui);
        QCOMPARE(d.ProgressSearchUpdate->maximum(), 0); // animating
        QTRY_VERIFY(!d.updaterbasegui);
        QVERIFY(!d.UpdateSearchingWindow->isVisible());
        QCOMPARE(d.UpdateWindow->isVisible(), newer);
        QCOMPARE(d.UpdateNoNewWindow->isVisible(), !newer);
        // The update must later be signed as what was offered.
        if (newer)
            QCOMPARE(d.updateOfferedVersion, QString::fromUtf8(body).trimmed());

        if (reachable) {
            QCOMPARE(server.requests.size(), 1);
            QCOMPARE(server.requests.at(0).method, QByteArray("GET"));
            QCOMPARE(server.requests.at(0).path, versionPath);
            // The leading line break ties the match to the start of a header line. The header asks
            // caches on the way not to answer with a stored version file unchecked.
            QVERIFY(server.requests.at(0).head.contains("\r\nCache-Control: no-cache"));
        }
    }

    // A check that cannot tell: an unreachable, silent or hostile server, a
    // version file that is too long or is no version. The manual check says
    // it could not check and why; the automatic one stays silent; neither
    // reads more than a few KiB.
    void failedCheck_data()
    {
        QTest::addColumn<Serve>("serve");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<QString>("reason"); // %1: the update host

        const QByteArray ok = "200 OK";
        QTest::newRow("unreachable") << Serve::Nothing << ok << QByteArray() << true
                                     << QStringLiteral("The update server %1 refused the connection.");
        QTest::newRow("no answer within the time-out")
            << Serve::Hang << ok << QByteArray() << true << QStringLiteral("The update server %1 did not answer in time.");
        // A byte before each time-out, for far longer than a check may take.
        QTest::newRow("version file sent as a slow drip")
            << Serve::Drip << ok << QByteArray(4000, ' ') + "9.9" << false
            << QStringLiteral("The update server %1 took too long to send the version file.");
        QTest::newRow("endless version file") << Serve::Endless << ok << QByteArray("9") << false << tooLong;
        // Without the padding this would be a valid 1.1, so it is the size of over 1 MiB alone
        // that makes it fail.
        QTest::newRow("oversized version file, announced")
            << Serve::Body << ok << QByteArray("1.1") + QByteArray(1 << 20, ' ') << true << tooLong;
        // The version stands behind the padding, so a check that reads only the beginning finds
        // nothing but white space.
        QTest::newRow("oversized version file, no length")
            << Serve::Body << ok << QByteArray(1 << 20, ' ') + QByteArray("1.1") << false << tooLong;
        // Three bytes of version and the limit less 2 in line breaks come to the limit plus 1, the
        // smallest size that must be refused.
        QTest::newRow("just over the limit")
            << Serve::Body << ok << QByteArray("1.1") + QByteArray(AppDelegate::updateVersionFileMaxBytes - 2, '\n')
            << true << tooLong;
        QTest::newRow("huge numbers, a sign and an exponent")
            << Serve::Body << ok << QByteArray("99999999999999999999999.-1.1e9") << true << notAVersion;
        QTest::newRow("a number beyond 64 bits") << Serve::Body << ok << QByteArray("1.99999999999999999999") << true
                                                 << notAVersion;
        // The ordering alone would take 1.2b as greater than 1.1, so this row holds only if the
        // form is tested before the versions are compared.
        QTest::newRow("letters after the number") << Serve::Body << ok << QByteArray("1.2b") << true << notAVersion;
        QTest::newRow("empty part") << Serve::Body << ok << QByteArray("1..2") << true << notAVersion;
        QTest::newRow("empty file") << Serve::Body << ok << QByteArray() << true << notAVersion;
        QTest::newRow("invalid UTF-8") << Serve::Body << ok << QByteArray("9.0\xff\n") << true << notAVersion;
        QTest::newRow("a page, not a version") << Serve::Body << ok << QByteArray("<html>Oops</html>") << true
                                               << notAVersion;
        QTest::newRow("error page") << Serve::Body << QByteArray("500 Internal Server Error")
                                    << QByteArray("<html>Oops</html>") << true
                                    << QStringLiteral("The update server %1 answered with the error 500.");
        // The body is over 10000 bytes long, yet the reason given is the status and not the
        // length.
        QTest::newRow("long error page") << Serve::Body << QByteArray("404 Not Found")
                                         << QByteArray("<html>") + QByteArray(10000, ' ') + "</html>" << true
                                         << QStringLiteral("The update server %1 answered with the error 404.");
    }
    void failedCheck()
    {
        QFETCH(Serve, serve);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, sendLength);
        QFETCH(QString, reason);

        HttpServer server;
        HttpServer::Route &route = server.routes[versionPath];
        // The whole route is assigned first, as this would overwrite endless and dripMs if they
        // were set before it.
        route = HttpServer::Route{status, body, sendLength, false, serve == Serve::Hang};
        route.endless = serve == Serve::Endless;
        // A pause of 100 ms stays below the 500 ms time-out set further down, so only the 2000 ms
        // deadline can end the check. At one byte per pause the 4000 spaces would take about 400
        // seconds.
        route.dripMs = serve == Serve::Drip ? 100 : 0;
        const QString host = serve == Serve::Nothing ? UpdateTest::closedHost() : server.host();

        // At start-up: nothing is shown.
        {
            AppDelegate d;
            d.updateHost = host;
            d.updatePublicKey = UpdateTest::someKey;
            d.updateTimeoutMs = 500;
            d.updateCheckDeadlineMs = 2000;
            // Keeps any loading of the home page at start-up away from real servers.
            d.homeAddress = QStringLiteral("gopher://") + UpdateTest::closedHost();
            d.applicationDidFinishLaunching();
            // With a closed host no request can reach the server, so there is nothing to wait for.
            if (serve != Serve::Nothing)
                QTRY_COMPARE(server.requests.size(), 1);
            // The silent check leaves no visible sign of its end, so the wait is a fixed time. For
            // Hang it is three times the 500 ms time-out, so that the time-out falls within it.
            QTest::qWait(serve == Serve::Hang ? 1500 : 500);
            QVERIFY(!d.UpdateWindow->isVisible());
            QVERIFY(!d.UpdateNoNewWindow->isVisible());
            QVERIFY(!d.UpdateSearchingWindow->isVisible());
            QVERIFY(!d.updaterbasegui);
        }

        // On request: the reason in words.
        AppDelegate d;
        d.updateHost = host;
        d.updatePublicKey = UpdateTest::someKey;
        d.updateTimeoutMs = 500;
        d.updateCheckDeadlineMs = 2000;
        d.updateCheckClicked();
        // The slowest row ends at the 2000 ms deadline; 10 seconds leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!d.updaterbasegui, 10000);
        QVERIFY(!d.UpdateSearchingWindow->isVisible());
        QVERIFY(!d.UpdateWindow->isVisible());
        QVERIFY(d.UpdateNoNewWindow->isVisible());
        QCOMPARE(headline(d), couldNotCheck);
        QCOMPARE(details(d), reason.arg(host));
        // The endless file was left after its first few KiB (what the
        // network buffers hold aside).
        if (serve == Serve::Endless)
            QVERIFY2(server.sent.value(versionPath) < qint64(16) << 20,
                     qPrintable(QString::number(server.sent.value(versionPath))));
    }

    // A check that works says so, with the running version.
    void upToDateSaysSo()
    {
        HttpServer server;
        server.routes[versionPath].body = "1.1\n";
        AppDelegate d;
        d.updateHost = server.host();
        d.updatePublicKey = UpdateTest::someKey;
        // A failed check first: its words do not stay for the next answer.
        d.updateTimeoutMs = 500;
        const QString working = d.updateHost;
        // Only the host changes between the two checks, on the same controller, so words left over
        // from the failure would show up in the second answer.
        d.updateHost = UpdateTest::closedHost();
        d.updateCheckClicked();
        QTRY_VERIFY(!d.updaterbasegui);
        QCOMPARE(headline(d), couldNotCheck);
        // Closes the first answer, so that the second check starts with no answer window open.
        d.UpdateNoNewWindow->hide();
        d.updateHost = working;
        d.updateCheckClicked();
        QTRY_VERIFY(!d.updaterbasegui);
        QCOMPARE(headline(d), QStringLiteral("Quillmere is up to date."));
        QCOMPARE(details(d), QStringLiteral("You are running the newest version, %1.").arg(AppDelegate::localVersion()));
    }

    void automaticCheckIsSilentUnlessNewer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer") << QByteArray("1.2") << true;
        QTest::newRow("same") << QByteArray("1.1\n") << false;
        // 0xc3 opens a two-byte sequence, but 0x28 cannot continue one. A decoder that merely
        // replaced the bad byte would leave text starting with 9.
        QTest::newRow("invalid UTF-8") << QByteArray("9\xc3\x28") << false;
    }
    void automaticCheckIsSilentUnlessNewer()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, newer);
        HttpServer server;
        server.routes[versionPath].body = body;
        AppDelegate d;
        d.updateHost = server.host();
        d.updatePublicKey = UpdateTest::someKey;
        d.homeAddress = QStringLiteral("gopher://") + UpdateTest::closedHost();
        d.applicationDidFinishLaunching();
        // This shows only that the request has arrived; the reply may still be on its way, so both
        // branches below wait further.
        QTRY_COMPARE(server.requests.size(), 1);
        if (newer) {
            QTRY_VERIFY(d.UpdateWindow->isVisible());
        } else {
            QTest::qWait(300); // the answer, if any, comes right after the reply
            QVERIFY(!d.UpdateWindow->isVisible());
            QVERIFY(!d.UpdateNoNewWindow->isVisible());
        }
        QVERIFY(!d.UpdateSearchingWindow->isVisible());
        QVERIFY(!d.updaterbasegui);
    }

    // A server that accepts but never answers: the request gives up after the
    // time-out; a second command meanwhile starts nothing.
    void noProgressTimesOutAndRepeatedCommandWaits()
    {
        HttpServer server;
        server.routes[versionPath].hang = true;
        AppDelegate d;
        d.updateHost = server.host();
        d.updatePublicKey = UpdateTest::someKey;
        d.updateTimeoutMs = 500;
        // Goes through the menu's own action, so its connection to the check is tested too.
        QAction *command = d.window->findChild<QAction *>(QStringLiteral("actionCheckForUpdates"));
        QVERIFY(command);
        command->trigger();
        QTRY_VERIFY(d.UpdateSearchingWindow->isVisible());
        // The repeat is tried both ways, through the action and by a direct call, while the first
        // request still hangs.
        command->trigger();
        d.updateCheckClicked();
        QTRY_VERIFY_WITH_TIMEOUT(d.UpdateNoNewWindow->isVisible(), 10000);
        QVERIFY(!d.UpdateSearchingWindow->isVisible());
        QVERIFY(!d.updaterbasegui);
        // Counted after the answer, so a request sent by either repeated command would be seen
        // here.
        QCOMPARE(server.requests.size(), 1);
    }

    // The controller going away (program end) stops the waiting requests of
    // a check and of an update instead of waiting for their time-out.
    void destroyedWhileWaiting()
    {
        HttpServer server;
        server.routes[versionPath].hang = true;
        server.routes["/downloads/Quillmere-Alpha.dmg"].hang = true;
        auto d = std::make_unique<AppDelegate>();
        d->updateHost = server.host();
        d->updatePublicKey = UpdateTest::someKey;
        // Far above the 60 seconds allowed below: a destructor that sat out this time-out would
        // fail the test clearly, while a slow machine does not.
        d->updateTimeoutMs = 120000;
        d->checkForUpdates();
        d->updateClicked();
        // Both requests must have reached the server before the controller goes, or there would be
        // no waiting request to stop.
        QTRY_COMPARE(server.requests.size(), 2);
        QElapsedTimer timer;
        timer.start();
        d.reset();
        QVERIFY(timer.elapsed() < 60000); // not the time-out
        QCoreApplication::processEvents(); // nothing posted may reach the dead controller
    }

    // A build without an update host, or without a key to check an update
    // with, never asks and never offers; a manual check answers at once.
    void checkIsOffWithoutHostOrKey_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<bool>("key");
        QTest::newRow("no host") << false << true;
        QTest::newRow("no key") << true << false;
    }
    void checkIsOffWithoutHostOrKey()
    {
        QFETCH(bool, host);
        QFETCH(bool, key);
        HttpServer server;
        // Newer than the running version, so a check that did ask would show the offer window.
        server.routes[versionPath].body = "9.9";
        AppDelegate d;
        d.updateHost = host ? server.host() : QString();
        d.updatePublicKey = key ? UpdateTest::someKey : QByteArray();
        d.homeAddress = QStringLiteral("gopher://") + UpdateTest::closedHost();
        d.applicationDidFinishLaunching(); // the automatic check
        QTest::qWait(300); // its answer, if any, has come
        QVERIFY(!d.UpdateNoNewWindow->isVisible());
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateNoNewWindow->isVisible());
        // Gives a request or a late offer time to appear before the test looks for their absence.
        QTest::qWait(300);
        QVERIFY(!d.UpdateWindow->isVisible());
        QVERIFY(server.requests.isEmpty());
        // It says so, not that it is up to date.
        QCOMPARE(headline(d), QStringLiteral("This build of Quillmere does not update itself."));
        // Each row lacks just one of the two, so the words must name the one that is missing.
        QCOMPARE(details(d), host ? QStringLiteral("It was built without a key to check updates with.")
                                  : QStringLiteral("It was built without an update server."));
    }

    void answerWindowsClose()
    {
        AppDelegate d;
        d.updateHost.clear(); // no check at all: fails at once
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateNoNewWindow->isVisible());
        QTest::keyClick(d.UpdateNoNewWindow, Qt::Key_Escape);
        QVERIFY(!d.UpdateNoNewWindow->isVisible());
        // Escape has closed the window, so a second check brings it back for the test of Return.
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateNoNewWindow->isVisible());
        QTest::keyClick(d.UpdateNoNewWindow, Qt::Key_Return);
        QVERIFY(!d.UpdateNoNewWindow->isVisible());

        // Shown directly, without a check, as only the button's closing of the window matters
        // here.
        d.UpdateWindow->show();
        QTest::mouseClick(d.LaterButton, Qt::LeftButton);
        QVERIFY(!d.UpdateWindow->isVisible());
    }
};

// Makes a full QApplication, which the controller's widgets need; tst_version.cpp, with no
// windows, does without one.
QTEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
