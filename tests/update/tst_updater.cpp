#include "update/Updater.h"
#include "UpdateTestSupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using UpdateTest::HttpServer;

namespace {
const QByteArray versionPath = "/projects/quillmere/ver.txt";
}

// The updater needs no controller: a window to place its windows over and a
// way to end the program are all it is given.
class TestUpdater : public QObject {
    Q_OBJECT

private slots:
    void standsAlone()
    {
        HttpServer server;
        server.routes[versionPath].body = "99.0\n";
        QWidget parent;
        bool quit = false;
        Updater updater([&] { quit = true; });
        updater.createWindows(&parent);
        for (QWidget *window : {updater.UpdateWindow, updater.UpdateSearchingWindow, updater.UpdateNoNewWindow})
            QCOMPARE(window->parentWidget(), &parent);
        updater.host = server.host();
        updater.publicKey = UpdateTest::someKey;

        updater.updateCheckClicked();
        QTRY_VERIFY(updater.UpdateWindow->isVisible());
        QVERIFY(!updater.updaterbasegui);
        QCOMPARE(updater.offeredVersion, QStringLiteral("99.0"));

        // The update from a server that has gone: its one failure text.
        updater.host = UpdateTest::closedHost();
        QTest::mouseClick(updater.UpdateButton, Qt::LeftButton);
        QTRY_COMPARE(updater.progressLabel->text(), QStringLiteral("Update failed."));
        QVERIFY(updater.UpdateButton->isEnabled());
        QVERIFY(!quit);
    }

    // Its windows go with the updater or with the window they are placed
    // over, whichever goes first; an updater outliving that window stops
    // its waiting check and gets nothing after it is gone.
    void windowsGoWithWhicheverGoesFirst()
    {
        {
            QWidget parent;
            auto updater = std::make_unique<Updater>([] {});
            updater->createWindows(&parent);
            QCOMPARE(parent.findChildren<QDialog *>().size(), 3);
            updater.reset();
            QVERIFY(parent.findChildren<QDialog *>().isEmpty());
        }

        HttpServer server;
        server.routes[versionPath].hang = true;
        auto parent = std::make_unique<QWidget>();
        auto updater = std::make_unique<Updater>([] {});
        updater->createWindows(parent.get());
        updater->host = server.host();
        updater->publicKey = UpdateTest::someKey;
        updater->timeoutMs = 120000;
        updater->updateCheckClicked();
        QTRY_COMPARE(server.requests.size(), 1);
        parent.reset();
        QElapsedTimer timer;
        timer.start();
        updater.reset();
        QVERIFY(timer.elapsed() < 60000); // not the time-out
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
