/*
 * Runs the update check of AppDelegate against a local HttpServer whose routes play the version
 * file. Each test sets the host and key on a fresh controller, starts a check by method, menu
 * command or launch, then waits on the event loop for the windows and flags that show the result.
 * The server's list of requests shows whether, and how often, the network was asked. Host, key and
 * time-out have to be set before the check starts.
 */
#include "app/AppDelegate.h"
#include "UpdateTestSupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using UpdateTest::HttpServer;

namespace {
// Serves both as the key under which the server's route is stored and as the path the request is
// expected to ask for.
const QByteArray versionPath = "/projects/quillmere/ver.txt";
}

class TestVersionCheck : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("newer");

        const QByteArray ok = "200 OK";
        QTest::newRow("newer") << ok << QByteArray("1.2\n") << true << true;
        // The offered version must come out as "1.1.1", so the white space on both sides has to go
        // before comparing and storing.
        QTest::newRow("newer, white space around") << ok << QByteArray(" \t\r\n1.1.1\r\n\n") << true << true;
        QTest::newRow("same version and line break") << ok << QByteArray("1.1\n") << true << false;
        // The rows compare against a running version of 1.1: 1.1 itself and 1.0.9 offer nothing,
        // 1.1.1 does.
        QTest::newRow("older") << ok << QByteArray("1.0.9") << true << false;
        QTest::newRow("empty body") << ok << QByteArray() << true << false;
        // The byte 0xff occurs nowhere in valid UTF-8. Read leniently, the text would begin with
        // 9.0 and be offered, so the row shows that the whole reply is refused.
        QTest::newRow("invalid UTF-8 fails") << ok << QByteArray("9.0\xff\n") << true << false;
        QTest::newRow("status is not consulted") << QByteArray("404 Not Found") << QByteArray("2.0") << true << true;
        // The page has no digits to begin its first component, so it counts as 0, which is below
        // 1.1: an error page leads to the "no new version" window.
        QTest::newRow("error page is version 0") << QByteArray("500 Internal Server Error")
                                                 << QByteArray("<html>Oops</html>") << true << false;
        // The body would be newer, but the check goes to the closed host, so this row expects the
        // same answer as an old version.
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
        server.routes[versionPath] = HttpServer::Route{status, body, true, false, false};
        AppDelegate d;
        d.updateHost = reachable ? server.host() : UpdateTest::closedHost();
        // Without a key the check is off and would answer at once, so even the rows that expect no
        // update need one.
        d.updatePublicKey = UpdateTest::someKey;

        d.updateCheckClicked();
        QVERIFY(d.updaterbasegui);
        // A QProgressBar with minimum and maximum both 0 shows a busy indicator instead of a
        // percentage.
        QCOMPARE(d.ProgressSearchUpdate->maximum(), 0); // animating
        // The flag is set as soon as the check starts and cleared when it ends, so the windows are
        // looked at only after this wait.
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
            // The leading line break ties the match to the start of a header line.
            QVERIFY(server.requests.at(0).head.contains("\r\nCache-Control: no-cache"));
        }
    }

    void automaticCheckIsSilentUnlessNewer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer") << QByteArray("1.2") << true;
        QTest::newRow("same") << QByteArray("1.1\n") << false;
        // 0xc3 opens a two-byte character, but 0x28 cannot continue it, so the reply is invalid
        // although it begins with a 9.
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
        // Set before the launch call, so that a home page loaded at launch would not ask an
        // outside server.
        d.homeAddress = QStringLiteral("gopher://") + UpdateTest::closedHost();
        d.applicationDidFinishLaunching();
        // Waiting for the request first makes the silence checked below mean something: the check
        // did run, and just showed nothing.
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
        // Far shorter than the 10 seconds allowed below, so the test sees the request give up by
        // itself.
        d.updateTimeoutMs = 500;
        // Goes through the menu action, found by its object name, so the connection from the menu
        // to the check is tested as well.
        QAction *command = d.window->findChild<QAction *>(QStringLiteral("actionCheckForUpdates"));
        QVERIFY(command);
        command->trigger();
        QTRY_VERIFY(d.UpdateSearchingWindow->isVisible());
        command->trigger();
        d.updateCheckClicked();
        QTRY_VERIFY_WITH_TIMEOUT(d.UpdateNoNewWindow->isVisible(), 10000);
        QVERIFY(!d.UpdateSearchingWindow->isVisible());
        QVERIFY(!d.updaterbasegui);
        // Two triggers and one direct call, yet a single request: the later two came while the
        // first was still waiting.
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
        // Two minutes, well above the 60 seconds allowed below: a destructor that waited for the
        // time-out would fail the test.
        d->updateTimeoutMs = 120000;
        d->checkForUpdates();
        d->updateClicked();
        // Both requests must have reached the server before the controller goes, or there would be
        // nothing waiting to stop.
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
        // Newer than the running version, so a check that did get through would open the update
        // window and be noticed.
        server.routes[versionPath].body = "9.9";
        AppDelegate d;
        d.updateHost = host ? server.host() : QString();
        d.updatePublicKey = key ? UpdateTest::someKey : QByteArray();
        d.homeAddress = QStringLiteral("gopher://") + UpdateTest::closedHost();
        d.applicationDidFinishLaunching(); // the automatic check
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateNoNewWindow->isVisible());
        QTest::qWait(300); // the automatic check's answer, if any, has come too
        QVERIFY(!d.UpdateWindow->isVisible());
        QVERIFY(server.requests.isEmpty());
    }

    void answerWindowsClose()
    {
        AppDelegate d;
        d.updateHost.clear(); // no check at all: fails at once
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateNoNewWindow->isVisible());
        QTest::keyClick(d.UpdateNoNewWindow, Qt::Key_Escape);
        QVERIFY(!d.UpdateNoNewWindow->isVisible());
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateNoNewWindow->isVisible());
        // Return has to close the window just as Escape did above, which is why the check is run a
        // second time to reopen it.
        QTest::keyClick(d.UpdateNoNewWindow, Qt::Key_Return);
        QVERIFY(!d.UpdateNoNewWindow->isVisible());

        // Shown directly, without a check, as only the Later button is tested here.
        d.UpdateWindow->show();
        QTest::mouseClick(d.LaterButton, Qt::LeftButton);
        QVERIFY(!d.UpdateWindow->isVisible());
    }
};

// These tests show windows and send them keys and clicks, so they need the full QApplication that
// this macro creates.
QTEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
