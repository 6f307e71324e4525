#include "settings/HomeSetting.h"
#include "support/ToolsSession.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

using namespace ToolsSession;

// The home address the user sets holds for Home and for the next start,
// until it is reset to the built-in one.
class HomeSettingTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void survivesARestart()
    {
        TestGopherServer server;
        server.setReply("", "iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/mine", "iMy home\tfake\t(NULL)\t0\r\n");
        const QString mine = server.address(QStringLiteral("/mine"));
        {
            Session s(server);
            AppDelegate &d = s.d;
            QVERIFY(!d.homeSetting->setHomeAction->isEnabled()); // nothing shown yet
            QVERIFY(!d.homeSetting->resetHomeAction->isEnabled());
            QVERIFY(waitIdle(d));
            go(d, mine);
            QVERIFY(waitIdle(d));
            d.homeSetting->setHomeAction->trigger();
            QCOMPARE(d.homeAddress, mine);
            QVERIFY(d.homeSetting->resetHomeAction->isEnabled());

            // Home goes there now, in this run.
            go(d, server.address());
            QVERIFY(waitIdle(d));
            d.homeClicked();
            QCOMPARE(d.addressBar->text(), mine);
            QVERIFY(waitIdle(d));
            QCOMPARE(server.requests.last(), QByteArray("/mine\r\n"));
        }

        // The next run starts there, before anything else is said to it.
        AppDelegate d;
        QCOMPARE(d.homeAddress, mine);
        d.window->show();
        d.applicationDidFinishLaunching();
        QCOMPARE(d.addressBar->text(), mine);
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/mine\r\n"));
        QCOMPARE(d.contentView->toPlainText(), QStringLiteral("  My home\n"));

        // Reset: the built-in home again, now and at the next start.
        d.homeSetting->resetHomeAction->trigger();
        QCOMPARE(d.homeAddress, QStringLiteral(QUILLMERE_HOME_ADDRESS));
        QVERIFY(!d.homeSetting->resetHomeAction->isEnabled());
        QVERIFY(HomeSetting::storedHome().isEmpty());
        AppDelegate next;
        QCOMPARE(next.homeAddress, QStringLiteral(QUILLMERE_HOME_ADDRESS));
    }

    void onlyAShownPageBecomesHome()
    {
        TestGopherServer server;
        server.setReply("", "iRoot\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(d.homeSetting->setHomeAction->isEnabled());
        // A failed load is not a page: the last shown one stays current.
        go(d, QStringLiteral("gopher://127.0.0.1:0/x"));
        QVERIFY(waitIdle(d));
        d.homeSetting->setCurrentPageAsHome();
        QCOMPARE(HomeSetting::storedHome(), server.address());

        // Nor is a search result: its address alone would not run the search.
        d.textViewClickedOnLink(d.contentView, QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
        d.SearchTermField->setText(QStringLiteral("words"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        QVERIFY(d.statusLabel->text().startsWith(QStringLiteral("Connected!")));
        QVERIFY(!d.homeSetting->setHomeAction->isEnabled());
    }

    // A home address kept as a standard URL is read as the address bar reads
    // it, at start-up and by Home.
    void standardUrlAsHome_data()
    {
        // What follows "gopher://127.0.0.1:PORT".
        QTest::addColumn<QString>("home");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("bar");
        QTest::newRow("directory") << "/1/phlog" << QByteArray("/phlog\r\n") << "/phlog";
        QTest::newRow("search with its query") << "/7/find%09cats" << QByteArray("/find\tcats\r\n") << "/find";
        QTest::newRow("selector that needs the marker") << "/0/0" << QByteArray("/0\r\n") << ":raw//0";
        QTest::newRow("Quillmere's form") << "/phlog" << QByteArray("/phlog\r\n") << "/phlog";
    }
    void standardUrlAsHome()
    {
        QFETCH(QString, home);
        QFETCH(QByteArray, request);
        QFETCH(QString, bar);
        TestGopherServer server;
        server.setDefaultReply("iHome\tfake\t(NULL)\t0\r\n");
        server.setReply("/elsewhere", "iElsewhere\tfake\t(NULL)\t0\r\n");
        Settings::open()->setValue(QStringLiteral("home/address"), server.address(home));
        AppDelegate d;
        d.window->show();
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
        QCOMPARE(d.addressBar->text(), server.address(bar));
        go(d, server.address(QStringLiteral("/elsewhere")));
        QVERIFY(waitIdle(d));
        d.homeClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
        QCOMPARE(d.addressBar->text(), server.address(bar));
    }
};

QTEST_MAIN(HomeSettingTest)
#include "tst_homesetting.moc"
