#include "app/AppDelegate.h"
#include "update/Manifest.h"
#include "UpdateTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using namespace UpdateTest;

namespace {

const QByteArray imagePath = "/downloads/Quillmere-Alpha.dmg";

enum class Scenario {
    Success,
    HeadFails,
    GetFails,
    NotAnImage,
    NoVolume,
    NoBundle,
    Unsigned,
    ChangedAfterSigning,
    OtherKey,
    LinkOutOfBundle,
    CopyFails,
};

// What is left of the download file afterwards.
enum class Download { Untouched, Empty, Image, Deleted };

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Download)

class TestInstall : public QObject, private TestKeys {
    Q_OBJECT


private slots:
    void initTestCase()
    {
        // A file-size limit makes the copy fail below; report it as an error.
        std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(make());

        // The image tools must really work here (FUSE).
        const QString src = dir.filePath(QStringLiteral("probe"));
        const QString mountPoint = dir.filePath(QStringLiteral("probe-mount"));
        QVERIFY(writeFile(src + QStringLiteral("/f"), "probe"));
        QVERIFY(makeImage(src, dir.filePath(QStringLiteral("probe.img"))));
        QVERIFY(QDir().mkdir(mountPoint));
        QVERIFY2(runTool(QStringLiteral("squashfuse"), {dir.filePath(QStringLiteral("probe.img")), mountPoint}),
                 "squashfuse cannot mount here (is /dev/fuse usable?)");
        QCOMPARE(readFile(mountPoint + QStringLiteral("/f")), QByteArray("probe"));
        QVERIFY(runTool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), mountPoint}));
    }

    void update_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("attached"); // the image is still attached afterwards
        QTest::addColumn<Download>("download");

        QTest::newRow("installs and restarts") << Scenario::Success << true << false << Download::Deleted;
        QTest::newRow("HEAD fails") << Scenario::HeadFails << false << false << Download::Untouched;
        QTest::newRow("GET makes no progress") << Scenario::GetFails << false << false << Download::Empty;
        QTest::newRow("error page instead of an image") << Scenario::NotAnImage << false << false << Download::Image;
        QTest::newRow("no update volume") << Scenario::NoVolume << false << true << Download::Image;
        QTest::newRow("no bundle on the volume") << Scenario::NoBundle << false << true << Download::Image;
        QTest::newRow("unsigned bundle") << Scenario::Unsigned << false << true << Download::Image;
        QTest::newRow("file changed after signing") << Scenario::ChangedAfterSigning << false << true << Download::Image;
        QTest::newRow("signed with another key") << Scenario::OtherKey << false << true << Download::Image;
        QTest::newRow("signed link out of the bundle") << Scenario::LinkOutOfBundle << false << true << Download::Image;
        QTest::newRow("copy fails: old copy stays") << Scenario::CopyFails << false << false << Download::Deleted;
    }

    // Download and install from a real image served on 127.0.0.1 and
    // attached with squashfuse, into a temporary applications folder.
    void update()
    {
        QFETCH(Scenario, scenario);
        QFETCH(bool, installed);
        QFETCH(bool, attached);
        QFETCH(Download, download);

        QTemporaryDir tmp;
        const QString home = tmp.filePath(QStringLiteral("home"));
        const QString apps = tmp.filePath(QStringLiteral("apps"));
        const QString volumes = tmp.filePath(QStringLiteral("volumes"));
        const QString src = tmp.filePath(QStringLiteral("image"));
        const QString mark = tmp.filePath(QStringLiteral("started"));
        const QString downloadFile = home + QStringLiteral("/Downloads/Quillmere-Alpha.dmg");
        const auto unmount = qScopeGuard([&] { unmountAllUnder(volumes); });

        // The copy the user has now.
        const QString installedCopy = apps + QStringLiteral("/Quillmere.app");
        QVERIFY(writeFile(installedCopy + QStringLiteral("/AppRun"), "#!/bin/sh\n", 0755));
        QVERIFY(writeFile(installedCopy + QStringLiteral("/old.txt"), "old"));
        QVERIFY(writeFile(downloadFile, "previous"));

        // What the maker publishes.
        const QString bundle = src + QStringLiteral("/Quillmere.app");
        QVERIFY(makeBundle(scenario == Scenario::NoBundle ? src + QStringLiteral("/Quillmere.APP") : bundle, mark));
        if (scenario == Scenario::NoBundle)
            QVERIFY(writeFile(src + QStringLiteral("/Quillmere.txt"), "not a bundle"));
        if (scenario == Scenario::LinkOutOfBundle)
            QVERIFY(QFile::link(QStringLiteral("../../../etc"), bundle + QStringLiteral("/usr/share/etc")));
        if (scenario == Scenario::CopyFails) // larger than the limit set below, tiny in the image
            QVERIFY(writeFile(bundle + QStringLiteral("/usr/share/zeros"), QByteArray(4 << 20, '\0')));
        if (scenario != Scenario::Unsigned && scenario != Scenario::NoBundle)
            QVERIFY(signBundle(bundle, scenario == Scenario::OtherKey ? otherKey : key));
        if (scenario == Scenario::ChangedAfterSigning)
            QVERIFY(writeFile(bundle + QStringLiteral("/usr/bin/quillmere"), "#!/bin/sh\necho changed\n", 0755));
        const QString image = tmp.filePath(QStringLiteral("Quillmere-Alpha.dmg"));
        QVERIFY(makeImage(src, image));

        HttpServer server;
        HttpServer::Route &route = server.routes[imagePath];
        route.body = readFile(image);
        if (scenario == Scenario::NotAnImage)
            route = HttpServer::Route{"404 Not Found", "<html>Not here</html>", true, false, false};
        route.hangOnGet = scenario == Scenario::GetFails;

        AppDelegate d;
        d.updateHost = scenario == Scenario::HeadFails ? closedHost() : server.host();
        d.updatePublicKey = key.publicKey;
        d.updateTimeoutMs = scenario == Scenario::GetFails ? 500 : 15000;
        d.updateHomeFolder = home;
        d.updateVolumesFolder = volumes;
        d.updateApplicationsFolder = apps;
        if (scenario == Scenario::NoVolume)
            d.updateVolumeName = QStringLiteral("Elsewhere");
        bool quit = false;
        d.updateQuit = [&] { quit = true; };

        rlimit oldLimit{};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &oldLimit); });
        if (scenario == Scenario::CopyFails) {
            rlimit limit = oldLimit;
            limit.rlim_cur = 1 << 20;
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }

        d.UpdateWindow->show();
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d.progressLabel->text() == QLatin1String("Update failed.")
                                     || d.progressLabel->text() == QLatin1String("Restarting..."),
                                 30000);
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);

        QCOMPARE(d.progressLabel->text(), installed ? QStringLiteral("Restarting...") : QStringLiteral("Update failed."));
        QCOMPARE(quit, installed);
        QCOMPARE(d.UpdateButton->isEnabled(), !installed);
        QCOMPARE(d.ErrImage->isVisible(), !installed);
        // Nothing half-done next to the installed copy.
        QCOMPARE(entries(apps), QStringList{QStringLiteral("Quillmere.app")});
        if (installed) {
            QTRY_COMPARE(readFile(mark), QByteArray("started\n"));
            QCOMPARE(Manifest::compute(installedCopy), Manifest::compute(bundle));
            QVERIFY(QFileInfo(installedCopy + QStringLiteral("/usr/lib/libquill.so")).isSymLink());
        } else {
            QCOMPARE(entries(installedCopy), (QStringList{QStringLiteral("AppRun"), QStringLiteral("old.txt")}));
            QCOMPARE(readFile(installedCopy + QStringLiteral("/old.txt")), QByteArray("old"));
            QVERIFY(!QFile::exists(mark));
        }

        QCOMPARE(mountsUnder(volumes).size(), attached ? 1 : 0);
        if (!attached) // no mount point left behind
            QVERIFY(entries(volumes).isEmpty());
        switch (download) {
        case Download::Untouched:
            QCOMPARE(readFile(downloadFile), QByteArray("previous"));
            break;
        case Download::Empty:
            QVERIFY(QFileInfo::exists(downloadFile));
            QCOMPARE(QFileInfo(downloadFile).size(), 0);
            break;
        case Download::Image:
            QCOMPARE(readFile(downloadFile), route.body);
            break;
        case Download::Deleted:
            QVERIFY(!QFileInfo::exists(downloadFile));
            break;
        }
    }

    // From a build to a running new copy: the release script's output served
    // as is, offered by the check at start-up, installed where none was.
    void releaseScriptToRestart()
    {
        QTemporaryDir tmp;
        const QString build = tmp.filePath(QStringLiteral("build"));
        const QString site = tmp.filePath(QStringLiteral("site"));
        const QString apps = tmp.filePath(QStringLiteral("apps"));
        const QString volumes = tmp.filePath(QStringLiteral("volumes"));
        const QString mark = tmp.filePath(QStringLiteral("started"));
        const auto unmount = qScopeGuard([&] { unmountAllUnder(volumes); });
        QVERIFY(writeFile(build + QStringLiteral("/quillmere"),
                          "#!/bin/sh\necho \"released $*\" > '" + QFile::encodeName(mark) + "'\n", 0755));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("home/Downloads"))));

        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("python3"),
                     {QStringLiteral(QUILLMERE_SOURCE_DIR "/scripts/release"), QStringLiteral("--version"),
                      QStringLiteral("9.9"), QStringLiteral("--out"), site, build, key.secretKeyFile});
        QVERIFY(script.waitForFinished(120000));
        QCOMPARE(script.exitCode(), 0);
        QCOMPARE(readFile(site + QStringLiteral("/projects/quillmere/ver.txt")), QByteArray("9.9\n"));

        HttpServer server;
        server.routes["/projects/quillmere/ver.txt"].body = readFile(site + QStringLiteral("/projects/quillmere/ver.txt"));
        server.routes[imagePath].body = readFile(site + QStringLiteral("/downloads/Quillmere-Alpha.dmg"));
        QVERIFY(!server.routes[imagePath].body.isEmpty());

        AppDelegate d;
        d.homeAddress = QStringLiteral("gopher://") + closedHost();
        d.updateHost = server.host();
        d.updatePublicKey = key.publicKey;
        d.updateHomeFolder = tmp.filePath(QStringLiteral("home"));
        d.updateVolumesFolder = volumes;
        d.updateApplicationsFolder = apps;
        bool quit = false;
        d.updateQuit = [&] { quit = true; };
        d.applicationDidFinishLaunching();
        QTRY_VERIFY(d.UpdateWindow->isVisible());
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(quit, 30000);
        QTRY_COMPARE(readFile(mark), QByteArray("released \n"));
        QVERIFY(QFileInfo(apps + QStringLiteral("/Quillmere.app/.signature/manifest.minisig")).isFile());
        QVERIFY(mountsUnder(volumes).isEmpty());
    }
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
