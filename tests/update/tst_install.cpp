/*
 * Runs the updater end to end against real tools: bundles are built, signed with minisign and
 * packed into SquashFS images, then served by an in-process HTTP server to an AppDelegate whose
 * update button is clicked. The folders, host, key and quit action are set on the delegate, so the
 * runs stay inside a temporary folder. Results are read from the window's texts, the files on
 * disk, the mount table and the process list. The keys are made once in initTestCase and shared.
 * Server and updater share one thread, so waits must keep the event loop turning.
 */
#include "app/AppDelegate.h"
#include "update/Manifest.h"
#include "UpdateTestSupport.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <sys/resource.h>

using namespace UpdateTest;

namespace {

// The key under which the image is put in the server's route table; a request for a path without a
// route is answered with 404.
const QByteArray imagePath = "/downloads/Quillmere-Alpha.dmg";

// Each value but Success names the one thing that update() makes differ from a good release, a
// good server or a working disk.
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
    SignedAsOtherVersion,
    SignedAsRunningVersion,
    SignedWithoutVersion,
    LinkOutOfBundle,
    CopyFails,
};

// What is left of the downloaded image beside the user's own file of its
// name: nothing (never fetched, broken off, or deleted after the install),
// or the image.
enum class Download { Nothing, Image };

// Hidden and System bring dot files and dangling links into the list, so leftovers of either kind
// fail a comparison. The order is by name, which lets callers compare with a literal list. A
// folder that does not exist gives an empty list, just like an empty one.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Lets the two enums travel as QVariant in the data columns. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Download)

class TestInstall : public QObject, private TestKeys {
    Q_OBJECT

    // The image of a bundle whose AppRun writes "started" into `markFile`,
    // signed with `signer` as `version`; empty on failure.
    QByteArray signedImage(const QString &folder, const Key &signer, const QString &version, const QString &markFile)
    {
        // The bundle sits one level down, in image/, because that folder's content becomes the
        // root of the image; the finished image is written beside it and so cannot end up inside
        // itself. The unpacked bundle stays on disk, and retryStartsClean compares the installed
        // copy with it.
        const QString bundle = folder + QStringLiteral("/image/Quillmere.app");
        const QString image = folder + QStringLiteral("/Quillmere-Alpha.dmg");
        if (!makeBundle(bundle, markFile) || !signBundle(bundle, signer, false, version)
            || !makeImage(folder + QStringLiteral("/image"), image))
            return QByteArray();
        return readFile(image);
    }

    // An update window as the check leaves it, installing into `tmp`.
    void prepare(AppDelegate &d, const QTemporaryDir &tmp, const HttpServer &server)
    {
        // Only the Downloads folder is made here; the volumes and applications folders do not
        // exist yet when the first update starts.
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("home/Downloads"))));
        d.updateHost = server.host();
        d.updatePublicKey = key.publicKey;
        // Stands in for the answer of the version check, which does not run here. The images the
        // callers sign must name the same 9.9, or they would be refused for their version.
        d.updateOfferedVersion = QStringLiteral("9.9");
        d.updateHomeFolder = tmp.filePath(QStringLiteral("home"));
        d.updateVolumesFolder = tmp.filePath(QStringLiteral("volumes"));
        d.updateApplicationsFolder = tmp.filePath(QStringLiteral("apps"));
        // Both windows are shown, so restartEndsTheEventLoop has more than one window that must
        // not keep the loop alive.
        d.window->show();
        d.UpdateWindow->show();
    }


private slots:
    // Qt Test runs this once before the other tests and skips them all if a check in it fails, so
    // a missing tool shows up here and not as a puzzling failed update.
    void initTestCase()
    {
        // A file-size limit makes the copy fail below; report it as an error.
        std::signal(SIGXFSZ, SIG_IGN);
        // Fills key and otherKey. If minisign cannot be run, the public keys stay empty and make()
        // returns false.
        QVERIFY(make());

        // The image tools must really work here (FUSE).
        const QString src = dir.filePath(QStringLiteral("probe"));
        const QString mountPoint = dir.filePath(QStringLiteral("probe-mount"));
        // A one-file image goes through the whole cycle of packing, mounting, reading and
        // unmounting.
        QVERIFY(writeFile(src + QStringLiteral("/f"), "probe"));
        QVERIFY(makeImage(src, dir.filePath(QStringLiteral("probe.img"))));
        QVERIFY(QDir().mkdir(mountPoint));
        QVERIFY2(runTool(QStringLiteral("squashfuse"), {dir.filePath(QStringLiteral("probe.img")), mountPoint}),
                 "squashfuse cannot mount here (is /dev/fuse usable?)");
        QCOMPARE(readFile(mountPoint + QStringLiteral("/f")), QByteArray("probe"));
        // The mount has to go before the shared temporary folder is deleted, since files on a
        // mounted SquashFS cannot be removed.
        QVERIFY(runTool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), mountPoint}));
    }

    // "installed" tells whether the run ends in a restart, "download" what is left of the image.
    // Failures before the image has arrived leave nothing, and refusals after that leave the
    // image. The failed copy is the exception: it comes after the download, yet the image is
    // expected to be gone.
    void update_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Download>("download");

        QTest::newRow("installs and restarts") << Scenario::Success << true << Download::Nothing;
        QTest::newRow("HEAD fails") << Scenario::HeadFails << false << Download::Nothing;
        QTest::newRow("GET makes no progress") << Scenario::GetFails << false << Download::Nothing;
        // The body of the 404 answer is expected to be kept under the image's name, byte for byte,
        // so this row fails only after the download.
        QTest::newRow("error page instead of an image") << Scenario::NotAnImage << false << Download::Image;
        QTest::newRow("no update volume") << Scenario::NoVolume << false << Download::Image;
        QTest::newRow("no bundle on the volume") << Scenario::NoBundle << false << Download::Image;
        QTest::newRow("unsigned bundle") << Scenario::Unsigned << false << Download::Image;
        QTest::newRow("file changed after signing") << Scenario::ChangedAfterSigning << false << Download::Image;
        QTest::newRow("signed with another key") << Scenario::OtherKey << false << Download::Image;
        QTest::newRow("signed as an older version than offered")
            << Scenario::SignedAsOtherVersion << false << Download::Image;
        QTest::newRow("signed and offered as the running version")
            << Scenario::SignedAsRunningVersion << false << Download::Image;
        QTest::newRow("signature names no version") << Scenario::SignedWithoutVersion << false << Download::Image;
        QTest::newRow("signed link out of the bundle") << Scenario::LinkOutOfBundle << false << Download::Image;
        QTest::newRow("copy fails: old copy stays") << Scenario::CopyFails << false << Download::Nothing;
    }

    // Download and install from a real image served on 127.0.0.1 and
    // attached with squashfuse, into a temporary applications folder.
    void update()
    {
        // Every row takes the same path: lay out the user's present copy, build and publish a
        // release with one flaw or none, click the button, wait for a final text, then check
        // window, files and mounts.
        QFETCH(Scenario, scenario);
        QFETCH(bool, installed);
        QFETCH(Download, download);

        QTemporaryDir tmp;
        const QString home = tmp.filePath(QStringLiteral("home"));
        const QString apps = tmp.filePath(QStringLiteral("apps"));
        const QString volumes = tmp.filePath(QStringLiteral("volumes"));
        const QString src = tmp.filePath(QStringLiteral("image"));
        const QString mark = tmp.filePath(QStringLiteral("started"));
        // A file of the user's under the image's name stays; the image
        // goes beside it.
        const QString downloadFile = home + QStringLiteral("/Downloads/Quillmere-Alpha.dmg");
        const QString imageFile = home + QStringLiteral("/Downloads/Quillmere-Alpha (2).dmg");
        // Declared after tmp and therefore run before tmp is deleted, also when a failed check
        // returns early. A mount left behind would otherwise stand in the way of removing the
        // folder.
        const auto unmount = qScopeGuard([&] { unmountAllUnder(volumes); });

        // The copy the user has now.
        const QString installedCopy = apps + QStringLiteral("/Quillmere.app");
        // No published bundle contains old.txt, so finding it afterwards, with the same content,
        // shows that the old copy was left in place.
        QVERIFY(writeFile(installedCopy + QStringLiteral("/AppRun"), "#!/bin/sh\n", 0755));
        QVERIFY(writeFile(installedCopy + QStringLiteral("/old.txt"), "old"));
        QVERIFY(writeFile(downloadFile, "previous"));

        // What the maker publishes.
        const QString bundle = src + QStringLiteral("/Quillmere.app");
        // For NoBundle the folder is named Quillmere.APP, which differs from the right name only
        // in case, and a plain file Quillmere.txt lies next to it. Neither may be taken for the
        // bundle.
        QVERIFY(makeBundle(scenario == Scenario::NoBundle ? src + QStringLiteral("/Quillmere.APP") : bundle, mark));
        if (scenario == Scenario::NoBundle)
            QVERIFY(writeFile(src + QStringLiteral("/Quillmere.txt"), "not a bundle"));
        // Seen from usr/share, the first two steps up reach the bundle's root and the third leaves
        // it, so the link points at an etc folder beside the bundle. It is added before signing,
        // so unlike in ChangedAfterSigning the bundle is not altered afterwards.
        if (scenario == Scenario::LinkOutOfBundle)
            QVERIFY(QFile::link(QStringLiteral("../../../etc"), bundle + QStringLiteral("/usr/share/etc")));
        if (scenario == Scenario::CopyFails) // larger than the limit set below, tiny in the image
            QVERIFY(writeFile(bundle + QStringLiteral("/usr/share/zeros"), QByteArray(4 << 20, '\0')));
        // The check offered 9.9; the signature names a version of its own.
        const QString offered = scenario == Scenario::SignedAsRunningVersion ? AppDelegate::localVersion()
                                                                             : QStringLiteral("9.9");
        // SignedAsOtherVersion offers 9.9 but signs 1.0. SignedAsRunningVersion uses the running
        // version for both, so the two agree and yet there is nothing newer to install.
        // SignedWithoutVersion passes an empty string, which makes signBundle leave out -t, and
        // minisign then writes a comment of its own. The other signed rows use 9.9 twice.
        const QString signedAs = scenario == Scenario::SignedAsOtherVersion ? QStringLiteral("1.0")
            : scenario == Scenario::SignedWithoutVersion                    ? QString()
                                                                            : offered;
        // NoBundle has to be left out because there is no folder under the name in `bundle` that
        // could be signed.
        if (scenario != Scenario::Unsigned && scenario != Scenario::NoBundle)
            QVERIFY(signBundle(bundle, scenario == Scenario::OtherKey ? otherKey : key, false, signedAs));
        // This must come after signBundle and before makeImage: the manifest still matches its
        // signature, but the program file is no longer the one the manifest was computed from.
        if (scenario == Scenario::ChangedAfterSigning)
            QVERIFY(writeFile(bundle + QStringLiteral("/usr/bin/quillmere"), "#!/bin/sh\necho changed\n", 0755));
        const QString image = tmp.filePath(QStringLiteral("Quillmere-Alpha.dmg"));
        QVERIFY(makeImage(src, image));

        HttpServer server;
        // The reference is used until the end of the test. That works because the server only
        // looks routes up by value and no further route is inserted here, which could move the
        // entries.
        HttpServer::Route &route = server.routes[imagePath];
        route.body = readFile(image);
        if (scenario == Scenario::NotAnImage)
            route = HttpServer::Route{"404 Not Found", "<html>Not here</html>", true, false, false};
        // The HEAD is still answered, so the update gets as far as the download and then waits for
        // data that never comes.
        route.hangOnGet = scenario == Scenario::GetFails;

        AppDelegate d;
        d.updateHost = scenario == Scenario::HeadFails ? closedHost() : server.host();
        d.updatePublicKey = key.publicKey;
        d.updateOfferedVersion = offered;
        // The stalled download should give up after half a second to keep the row short. The 15
        // seconds of the other rows stay below the 30 seconds the test waits, so a timeout would
        // still be seen as a failed update.
        d.updateTimeoutMs = scenario == Scenario::GetFails ? 500 : 15000;
        d.updateHomeFolder = home;
        d.updateVolumesFolder = volumes;
        d.updateApplicationsFolder = apps;
        // The image is a good one; it is the name the updater looks for that does not fit.
        if (scenario == Scenario::NoVolume)
            d.updateVolumeName = QStringLiteral("Elsewhere");
        bool quit = false;
        // Replaces the real quit, which would end the test's own event loop, and records that it
        // was asked for.
        d.updateQuit = [&] { quit = true; };

        rlimit oldLimit{};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &oldLimit); });
        // The limit is 1 MiB and the zeros file has 4 MiB, so copying it breaks off, while the
        // image passes because the zeros pack to almost nothing. Only the soft limit is lowered,
        // as it can be raised again without privileges. It is set after the image is built, since
        // it also binds the tools this process starts.
        if (scenario == Scenario::CopyFails) {
            rlimit limit = oldLimit;
            limit.rlim_cur = 1 << 20;
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }

        d.UpdateWindow->show();
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        // The macro runs the event loop between its looks at the label, and that is what drives
        // both the server and the updater. A blocking wait here would stall them both.
        QTRY_VERIFY_WITH_TIMEOUT(d.progressLabel->text() == QLatin1String("Update failed.")
                                     || d.progressLabel->text() == QLatin1String("Restarting..."),
                                 30000);
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);

        QCOMPARE(d.progressLabel->text(), installed ? QStringLiteral("Restarting...") : QStringLiteral("Update failed."));
        QCOMPARE(quit, installed);
        // After a failure the button must work again for another try; during a restart it stays
        // disabled.
        QCOMPARE(d.UpdateButton->isEnabled(), !installed);
        QCOMPARE(d.ErrImage->isVisible(), !installed);
        // Why, in words, beside the one failure text.
        QCOMPARE(d.progressLabel->toolTip().isEmpty(), installed);
        // Nothing half-done next to the installed copy.
        QCOMPARE(entries(apps), QStringList{QStringLiteral("Quillmere.app")});
        if (installed) {
            // The new copy runs as a process of its own and may write its mark a little after the
            // label has changed, hence the repeated look.
            QTRY_COMPARE(readFile(mark), QByteArray("started\n"));
            QCOMPARE(Manifest::compute(installedCopy), Manifest::compute(bundle));
            // The library link must arrive as a link and not as a second copy of the file.
            QVERIFY(QFileInfo(installedCopy + QStringLiteral("/usr/lib/libquill.so")).isSymLink());
        } else {
            // The exact list also shows that no file of the new bundle was mixed into the old
            // copy.
            QCOMPARE(entries(installedCopy), (QStringList{QStringLiteral("AppRun"), QStringLiteral("old.txt")}));
            QCOMPARE(readFile(installedCopy + QStringLiteral("/old.txt")), QByteArray("old"));
            QVERIFY(!QFile::exists(mark));
        }

        // Whatever happened, nothing stays attached: no mount, no mount
        // point, no squashfuse process.
        QCOMPARE(mountsUnder(volumes), QStringList());
        QCOMPARE(entries(volumes), QStringList());
        // Unlike the mount, the squashfuse process may need a moment to exit after unmounting, so
        // this check is repeated until it holds.
        QTRY_COMPARE(squashfuseProcessesUnder(volumes), QList<int>());
        QCOMPARE(readFile(downloadFile), QByteArray("previous"));
        if (download == Download::Image) {
            QCOMPARE(entries(home + QStringLiteral("/Downloads")),
                     (QStringList{QStringLiteral("Quillmere-Alpha (2).dmg"), QStringLiteral("Quillmere-Alpha.dmg")}));
            // Compared with what the server sent, which for NotAnImage is the error page. "(2)"
            // comes first in the list above because a space sorts before a dot.
            QCOMPARE(readFile(imageFile), route.body);
        } else {
            // No part file, no empty or partial image.
            QCOMPARE(entries(home + QStringLiteral("/Downloads")), QStringList{QStringLiteral("Quillmere-Alpha.dmg")});
        }
    }

    // Failed attempts leave nothing attached, so a retry attaches the image it
    // downloads under the plain name and installs that one.
    void retryStartsClean()
    {
        QTemporaryDir tmp;
        const QString volumes = tmp.filePath(QStringLiteral("volumes"));
        const QString mark = tmp.filePath(QStringLiteral("started"));
        const auto unmount = qScopeGuard([&] { unmountAllUnder(volumes); });
        // Both images are well formed and name 9.9; only the key differs, so the first is refused
        // after its download and its image stays behind.
        const QByteArray foreign = signedImage(tmp.filePath(QStringLiteral("foreign")), otherKey, QStringLiteral("9.9"), mark);
        const QByteArray good = signedImage(tmp.filePath(QStringLiteral("good")), key, QStringLiteral("9.9"), mark);
        QVERIFY(!foreign.isEmpty() && !good.isEmpty());

        HttpServer server;
        AppDelegate d;
        prepare(d, tmp, server);
        bool quit = false;
        d.updateQuit = [&] { quit = true; };
        // The first attempt finds no image, the second and third find the one left by the attempt
        // before. The same delegate is used throughout, so state it keeps between attempts is
        // tested too.
        for (const QByteArray &image : {foreign, foreign, good}) {
            server.routes[imagePath].body = image;
            QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
            // Relies on the click disabling the button before it returns; otherwise the wait would
            // be over before the attempt had begun.
            QTRY_VERIFY_WITH_TIMEOUT(d.UpdateButton->isEnabled() || quit, 30000);
            QCOMPARE(mountsUnder(volumes), QStringList());
            QCOMPARE(entries(volumes), QStringList());
            QTRY_COMPARE(squashfuseProcessesUnder(volumes), QList<int>());
        }
        QVERIFY(quit);
        // Each attempt replaced the image the one before had left.
        QCOMPARE(entries(tmp.filePath(QStringLiteral("home/Downloads"))), QStringList());
        QCOMPARE(Manifest::compute(tmp.filePath(QStringLiteral("apps/Quillmere.app"))),
                 Manifest::compute(tmp.filePath(QStringLiteral("good/image/Quillmere.app"))));
    }

    // What is under the image's name when an update starts: a link planted
    // there (to a file, or to where nothing is yet), a file of the user's, or
    // the image a failed attempt left. Only the last is replaced; through a
    // link nothing is ever written.
    void fileAtImageName_data()
    {
        // Each word picks a branch in fileAtImageName(); one that is not matched there is handled
        // as "ours".
        QTest::addColumn<QString>("planted");
        QTest::newRow("link to a file") << QStringLiteral("link");
        QTest::newRow("link to nothing yet") << QStringLiteral("dangling");
        QTest::newRow("the user's own file") << QStringLiteral("file");
        QTest::newRow("our own image from before") << QStringLiteral("ours");
    }
    void fileAtImageName()
    {
        QFETCH(QString, planted);
        QTemporaryDir tmp;
        const QString volumes = tmp.filePath(QStringLiteral("volumes"));
        const QString mark = tmp.filePath(QStringLiteral("started"));
        const QString downloads = tmp.filePath(QStringLiteral("home/Downloads"));
        const QString plain = downloads + QStringLiteral("/Quillmere-Alpha.dmg");
        const QString victim = tmp.filePath(QStringLiteral("victim.txt"));
        const QByteArray victimBytes = "a file the link points at\n";
        const QByteArray usersBytes = "the user's own Quillmere-Alpha.dmg\n";
        const auto unmount = qScopeGuard([&] { unmountAllUnder(volumes); });
        const QByteArray foreign = signedImage(tmp.filePath(QStringLiteral("foreign")), otherKey, QStringLiteral("9.9"), mark);
        const QByteArray good = signedImage(tmp.filePath(QStringLiteral("good")), key, QStringLiteral("9.9"), mark);
        QVERIFY(!foreign.isEmpty() && !good.isEmpty());

        HttpServer server;
        AppDelegate d;
        prepare(d, tmp, server);
        bool quit = false;
        d.updateQuit = [&] { quit = true; };
        if (planted == QLatin1String("link")) {
            QVERIFY(writeFile(victim, victimBytes));
            QVERIFY(QFile::link(victim, plain));
        } else if (planted == QLatin1String("dangling")) {
            // The target is deliberately not created: if it exists after the update, something was
            // written through the link.
            QVERIFY(QFile::link(victim, plain));
        } else if (planted == QLatin1String("file")) {
            QVERIFY(writeFile(plain, usersBytes));
        } else {
            // A failed attempt leaves its image under the plain name.
            server.routes[imagePath].body = foreign;
            // This is a complete attempt with the wrongly signed image, made by the same delegate
            // that then runs the good one.
            QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(d.UpdateButton->isEnabled(), 30000);
            QCOMPARE(readFile(plain), foreign);
        }

        server.routes[imagePath].body = good;
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d.UpdateButton->isEnabled() || quit, 30000);
        // On failure the tooltip holds the updater's reason, so it is printed as the message.
        QVERIFY2(quit, qPrintable(d.progressLabel->toolTip()));

        if (planted == QLatin1String("link") || planted == QLatin1String("dangling")) {
            // The link itself must survive with its old target, neither replaced by the image nor
            // removed together with it.
            QVERIFY(QFileInfo(plain).isSymLink());
            QCOMPARE(QFileInfo(plain).symLinkTarget(), victim);
            if (planted == QLatin1String("link"))
                QCOMPARE(readFile(victim), victimBytes);
            else
                QVERIFY(!QFileInfo::exists(victim));
        } else if (planted == QLatin1String("file")) {
            QCOMPARE(readFile(plain), usersBytes);
        }
        // The image itself went once installed, under whichever name it took.
        QCOMPARE(entries(downloads),
                 planted == QLatin1String("ours") ? QStringList() : QStringList{QStringLiteral("Quillmere-Alpha.dmg")});
    }

    // The program's own way to end after starting the new copy: the event
    // loop ends although the update window, still open, refused to close
    // while the update ran. Which window Qt asks to close first varies with
    // where the windows happen to be in memory, so a few rounds.
    void restartEndsTheEventLoop()
    {
        QTemporaryDir tmp;
        const QString volumes = tmp.filePath(QStringLiteral("volumes"));
        const QString mark = tmp.filePath(QStringLiteral("started"));
        const auto unmount = qScopeGuard([&] { unmountAllUnder(volumes); });
        HttpServer server;
        server.routes[imagePath].body = signedImage(tmp.path(), key, QStringLiteral("9.9"), mark);
        QVERIFY(!server.routes[imagePath].body.isEmpty());

        // updateQuit is left alone, so the delegate's own way to quit is what gets tested. The
        // first round installs into an empty place, the later ones replace the copy of the round
        // before.
        for (int round = 0; round < 3; ++round) {
            // Without this, the mark of an earlier round would satisfy the last check even if the
            // new copy had not started.
            QFile::remove(mark);
            AppDelegate d;
            prepare(d, tmp, server);
            // The click is queued so that it happens inside exec(); quitting before the loop runs
            // would have no effect on it.
            QTimer::singleShot(0, d.UpdateButton, [&d] { QTest::mouseClick(d.UpdateButton, Qt::LeftButton); });
            QTimer guard; // the loop did not end by itself
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
            guard.start(20000);
            // The loop returns 0 when the program quits by itself and 1 when the guard had to stop
            // it after 20 seconds.
            QCOMPARE(QCoreApplication::exec(), 0);
            QCOMPARE(d.progressLabel->text(), QStringLiteral("Restarting..."));
            QTRY_COMPARE(readFile(mark), QByteArray("started\n"));
        }
    }

    // The option can confirm the version found in the program but not replace or supply it: 9.10
    // against 9.9 is refused, and so is 9.9 for a program that names none. Two versions in one
    // program are refused as well, even though the first is 9.9.
    void releaseVersionComesFromTheBuild_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QString>("option"); // --version, when not empty
        QTest::addColumn<QString>("released"); // empty: refused

        const QByteArray marked = "#!/bin/sh\n# @(#)Quillmere version 9.9\n";
        QTest::newRow("the program's version") << marked << QString() << QStringLiteral("9.9");
        QTest::newRow("--version that matches") << marked << QStringLiteral("9.9") << QStringLiteral("9.9");
        QTest::newRow("--version that differs") << marked << QStringLiteral("9.10") << QString();
        QTest::newRow("program without a version") << QByteArray("#!/bin/sh\n") << QStringLiteral("9.9") << QString();
        QTest::newRow("program with two versions")
            << marked + "# @(#)Quillmere version 1.0\n" << QString() << QString();
    }

    // What the release is signed as and what its version file offers are
    // both the version built into its program; anything else is refused.
    void releaseVersionComesFromTheBuild()
    {
        QFETCH(QByteArray, program);
        QFETCH(QString, option);
        QFETCH(QString, released);

        QTemporaryDir tmp;
        const QString build = tmp.filePath(QStringLiteral("build"));
        const QString site = tmp.filePath(QStringLiteral("site"));
        QVERIFY(writeFile(build + QStringLiteral("/quillmere"), program, 0755));
        QStringList arguments{QStringLiteral(QUILLMERE_SOURCE_DIR "/scripts/release"), QStringLiteral("--out"), site};
        if (!option.isEmpty())
            arguments += {QStringLiteral("--version"), option};
        arguments += {build, key.secretKeyFile};
        QProcess script;
        script.setStandardOutputFile(QProcess::nullDevice());
        script.start(QStringLiteral("python3"), arguments);
        QVERIFY(script.waitForFinished(120000));
        // Standard error is kept to serve as the message when the exit code is not the expected
        // one.
        const QByteArray said = script.readAllStandardError();

        const QString versionFile = site + QStringLiteral("/projects/quillmere/ver.txt");
        const QString image = site + QStringLiteral("/downloads/Quillmere-Alpha.dmg");
        if (released.isEmpty()) {
            QVERIFY2(script.exitCode() != 0, said.constData());
            // A refused release must leave neither file, since a version file alone would offer an
            // update that cannot be fetched.
            QVERIFY(!QFileInfo::exists(versionFile));
            QVERIFY(!QFileInfo::exists(image));
            return;
        }
        QVERIFY2(script.exitCode() == 0, said.constData());
        QCOMPARE(readFile(versionFile), released.toUtf8() + '\n');
        QProcess unpack;
        // Prints the signature file straight from the image, so no mount is needed.
        unpack.start(QStringLiteral("unsquashfs"),
                     {QStringLiteral("-cat"), image, QStringLiteral("Quillmere.app/.signature/manifest.minisig")});
        QVERIFY(unpack.waitForFinished(60000));
        // A minisign file starts with the untrusted comment and the signature; the trusted
        // comment, which is covered by a signature of its own, is the third line, index 2.
        QCOMPARE(unpack.readAllStandardOutput().split('\n').value(2), "trusted comment: Quillmere " + released.toUtf8());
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
        // The program doubles as its own witness: it writes "released", a space and its arguments
        // to the mark. The version line in it is what the release script looks for.
        QVERIFY(writeFile(build + QStringLiteral("/quillmere"),
                          "#!/bin/sh\n# @(#)Quillmere version 9.9\necho \"released $*\" > '"
                              + QFile::encodeName(mark) + "'\n",
                          0755));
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
        // Both files are served under the same paths that the script gave them below its output
        // folder.
        server.routes["/projects/quillmere/ver.txt"].body = readFile(site + QStringLiteral("/projects/quillmere/ver.txt"));
        server.routes[imagePath].body = readFile(site + QStringLiteral("/downloads/Quillmere-Alpha.dmg"));
        QVERIFY(!server.routes[imagePath].body.isEmpty());

        AppDelegate d;
        // The home page points at a closed port, so loading it at start-up is refused locally and
        // no outside server is contacted.
        d.homeAddress = QStringLiteral("gopher://") + closedHost();
        d.updateHost = server.host();
        d.updatePublicKey = key.publicKey;
        d.updateHomeFolder = tmp.filePath(QStringLiteral("home"));
        d.updateVolumesFolder = volumes;
        d.updateApplicationsFolder = apps;
        bool quit = false;
        d.updateQuit = [&] { quit = true; };
        // No offered version is set by hand in this test; the window can only appear because the
        // check has read 9.9 from the server.
        d.applicationDidFinishLaunching();
        QTRY_VERIFY(d.UpdateWindow->isVisible());
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(quit, 30000);
        // Nothing follows the space, so the new copy was started without arguments.
        QTRY_COMPARE(readFile(mark), QByteArray("released \n"));
        // The signature is installed together with the bundle and not stripped on the way.
        QVERIFY(QFileInfo(apps + QStringLiteral("/Quillmere.app/.signature/manifest.minisig")).isFile());
        QVERIFY(mountsUnder(volumes).isEmpty());
    }
};

// Supplies main() with the application object that the widgets need. The moc file has to be
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestInstall)
#include "tst_install.moc"
