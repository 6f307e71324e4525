/*
 * Saves to names that are already taken by a link, by another save or by a foreign file, and
 * checks that the right bytes end up in the right place. The link tests drive the whole
 * application through AppDelegate, while the race tests use a DownloadManager with a slow and a
 * quick local server. Timing matters: the obstacle is put in place before the save, or once its
 * first bytes have arrived but before it ends. Each test finishes by looking through the folder,
 * so part files and placeholders count as failures. Private mounts and file locks tie some tests
 * to Linux.
 */
#include "app/AppDelegate.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "items/ItemActions.h"
#include "pictures/PictureWindow.h"
#include "support/RunUntil.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace std::chrono_literals;
using State = Download::State;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Every file below a folder with its size, links marked.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // System makes the iterator report links whose target is missing; without it a dangling link
    // left behind would be invisible.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The size of a link is that of its target, so unless links were marked, one to a finished
        // file would look like the file itself.
        const QFileInfo info = it.fileInfo();
        files.append(it.filePath().mid(folder.size() + 1)
                     + (info.isSymLink() ? QStringLiteral(" link") : QStringLiteral(" %1").arg(info.size())));
    }
    files.sort();
    return files;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncates what is there and follows links. A short write counts as failure, so a test does not
// go on with a half-made setup.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A real picture, since the picture window has to load it before it can be saved. The saved file
// must equal these exact bytes.
QByteArray smallPng()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A failed load is an outcome too, so true does not mean the page arrived; callers find that out
// from the content they check next.
bool waitForOutcome(AppDelegate &d)
{
    return runUntil([&] {
        const QString status = d.statusLabel->text();
        return d.goButton->isEnabled()
            && (status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Failed...")));
    }, 15000);
}

// Takes the same way as a user typing an address and pressing the button. The load needs the event
// loop, so callers go on with waitForOutcome.
void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

// The ways a file can reach the disk. Each has its own branch in the test, which has to leave the
// finished file at the chosen name.
enum class Save { Page, PictureWindow, FileNotice, ItemDownload };

// 16 chunks with 25 ms between them take about 0.4 s, long enough to start a second save or plant
// a file meanwhile. The same seed gives the same bytes again, which lets the expected content be
// rebuilt later.
StreamingGopherServer::Script slowItem(quint64 seed)
{
    StreamingGopherServer::Script script;
    script.fill = StreamingGopherServer::noise(seed);
    script.size = MiB;
    script.chunk = 64 * 1024;
    script.pause = 25ms;
    return script;
}

// Builds the whole item in memory. The array can start uninitialized because fill writes every
// byte of it.
QByteArray bytesOf(const StreamingGopherServer::Script &script)
{
    QByteArray bytes(script.size, Qt::Uninitialized);
    script.fill(0, bytes.data(), script.size);
    return bytes;
}

// A socket whose request is sent and whose first bytes have arrived, as a
// page load hands it over.
QTcpSocket *startedTransfer(quint16 port, QByteArray *head)
{
    auto *socket = new QTcpSocket;
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    socket->write("/files/data.bin\r\n");
    runUntil([&] {
        *head += socket->readAll();
        // What is read here is gone from the socket, so head has to be handed to adoptTransfer
        // together with it.
        return head->size() >= 4096;
    }, 10000);
    return socket;
}

} // namespace

// Has to stand outside the unnamed namespace, because the macro specializes a Qt template at
// global scope.
Q_DECLARE_METATYPE(Save)

// Every save writes its own path: never through what is planted there, never
// over a file another save or program put there meanwhile.
class SafeSaveTest : public QObject {
    Q_OBJECT

private slots:
    // A link planted at the chosen name is replaced by the saved file; what
    // it points to is neither created nor changed.
    void linksAtTheNameAreReplaced_data()
    {
        QTest::addColumn<Save>("save");
        QTest::addColumn<bool>("targetExists");
        const QList<std::pair<const char *, Save>> saves{{"Save Page As", Save::Page},
                                                         {"picture window Save As", Save::PictureWindow},
                                                         {"file notice Save As", Save::FileNotice},
                                                         {"item download", Save::ItemDownload}};
        for (const auto &[name, save] : saves) {
            // Without a target, writing through the link would create a file; with one, it would
            // overwrite it. Both rows are needed to see either effect, which makes eight rows in
            // all.
            QTest::addRow("%s, dangling link outside", name) << save << false;
            QTest::addRow("%s, link to an existing file", name) << save << true;
        }
    }
    void linksAtTheNameAreReplaced()
    {
        QFETCH(Save, save);
        QFETCH(bool, targetExists);
        QTemporaryDir outer;
        const QString downloads = outer.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(downloads));
        // The target's folder must exist; otherwise writing through a dangling link would fail by
        // itself and the test would pass for the wrong reason.
        QVERIFY(QDir().mkpath(outer.filePath(QStringLiteral("autostart"))));
        const QString target = outer.filePath(QStringLiteral("autostart/evil.desktop"));
        if (targetExists)
            QVERIFY(writeFile(target, "original\n"));
        const QString chosen = QDir(downloads).filePath(QStringLiteral("saved.bin"));
        // Makes the second path a link that points to the first.
        QVERIFY(QFile::link(target, chosen));

        const QByteArray page("plain text of the page\r\n");
        // The literal is split because E is a hex digit and would be read as part of \x7f. The
        // length of 17 keeps the NUL bytes and all that follows them.
        const QByteArray binary("\x7f" "ELF\0\0binary file", 17);
        const QByteArray picture = smallPng();
        TestGopherServer server;
        server.setReply("/page.txt", page);
        server.setReply("/file.bin", binary);
        server.setReply("/pic.png", picture);
        server.setReply("/item.bin", binary);

        AppDelegate d;
        DownloadManager *manager = d.itemActions->downloads();
        manager->downloadFolder = downloads;
        // The user picks the name where the link is.
        manager->chooseFile = [&](const QString &, std::function<void(const QString &)> done) { done(chosen); };
        // A child widget counts as visible only when its window is shown, and the file notice is
        // tested for that below.
        d.window->show();

        QByteArray expected;
        switch (save) {
        case Save::Page:
            go(d, server.address(QStringLiteral("/page.txt")));
            QVERIFY(waitForOutcome(d));
            // A page is compared with what the application received. The check that it is not
            // empty keeps a failed load from passing as a correctly saved empty file.
            expected = d.receivedData;
            QVERIFY(!expected.isEmpty());
            d.itemActions->savePageAs();
            break;
        case Save::FileNotice: {
            go(d, server.address(QStringLiteral("/file.bin")));
            QVERIFY(waitForOutcome(d));
            // The notice may come up a little after the status changes, so it is polled for.
            QTRY_VERIFY(d.itemActions->fileNotice()->isVisible());
            expected = binary;
            d.itemActions->fileNotice()->findChild<QPushButton *>(QStringLiteral("noticeSaveButton"))->click();
            break;
        }
        case Save::PictureWindow: {
            Items::MenuItem item{u'I', QStringLiteral("pic"), QStringLiteral("/pic.png"), QStringLiteral("127.0.0.1"),
                                 server.port(), true};
            QVERIFY(d.itemActions->activate(item));
            QCOMPARE(d.itemActions->pictureWindows().size(), 1);
            PictureWindow *window = d.itemActions->pictureWindows().first();
            auto *saveButton = window->findChild<QPushButton *>(QStringLiteral("saveButton"));
            // The picture is fetched after the window opens, and saving becomes possible only
            // later, so the click has to wait for the button.
            QTRY_VERIFY(saveButton->isEnabled());
            expected = picture;
            saveButton->click();
            break;
        }
        case Save::ItemDownload: {
            // The path is given directly, so the chooser plays no part. This branch alone has to
            // wait for a transfer after the save has begun.
            Download *download = manager->saveTo(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/item.bin"), chosen);
            QVERIFY(download);
            QVERIFY(runUntil([&] { return !download->isRunning(); }, 15000));
            QCOMPARE(download->state(), State::Finished);
            expected = binary;
            break;
        }
        }

        // The other three branches do not wait after asking for the save, so the file must be
        // complete when their call or click returns.
        QVERIFY2(d.itemActions->lastMessage().isEmpty(), qPrintable(d.itemActions->lastMessage()));
        const QFileInfo saved(chosen);
        QVERIFY(!saved.isSymLink());
        // Both checks are needed: isFile follows links, so alone it would also accept an untouched
        // link to an existing file.
        QVERIFY(saved.isFile());
        QCOMPARE(contentOf(chosen), expected);
        if (targetExists)
            QCOMPARE(contentOf(target), QByteArray("original\n"));
        else
            QVERIFY(!QFileInfo::exists(target));
        // Nothing else was left: no part file, no second name.
        QCOMPARE(filesUnder(downloads), QStringList{QStringLiteral("saved.bin %1").arg(expected.size())});
    }

    // Two saves to one name never lose a file: each ends with its own file,
    // or one is refused or fails with a message.
    void sameNameLosesNothing_data()
    {
        QTest::addColumn<QString>("race");
        QTest::newRow("slow and quick download, names as proposed") << "proposed";
        QTest::newRow("quick download to the name a slow one holds") << "insisted";
        QTest::newRow("two oversized pages saved unattended") << "unattended";
        QTest::newRow("a file appears at the name meanwhile") << "appeared";
    }
    void sameNameLosesNothing()
    {
        QFETCH(QString, race);
        const StreamingGopherServer::Script slowScript = slowItem(11);
        StreamingGopherServer slow(slowScript);
        const QByteArray quickBytes("the quick one's bytes\r\n");
        TestGopherServer quick;
        quick.setDefaultReply(quickBytes);
        QTemporaryDir folder;
        QWidget window;
        DownloadManager manager(&window);
        manager.downloadFolder = folder.path();
        QString messages;
        connect(&manager, &DownloadManager::message, this, [&](const QString &text) { messages += text; });
        const QString name = folder.filePath(QStringLiteral("data.bin"));
        const QString second = folder.filePath(QStringLiteral("data (2).bin"));
        QStringList proposals;
        QString insist;
        // Accepts the proposal until insist is set; from then on it answers with that path, like a
        // user who types over the suggestion. The proposals are kept for checking.
        manager.chooseFile = [&](const QString &proposed, std::function<void(const QString &)> done) {
            proposals.append(proposed);
            done(insist.isEmpty() ? proposed : insist);
        };
        const auto allDone = [&] {
            // Counts a failed download as done as well, so the states are compared separately
            // afterwards.
            return runUntil([&] {
                for (Download *download : manager.downloads()) {
                    if (download->isRunning())
                        return false;
                }
                return true;
            }, 20000);
        };

        if (race == u"proposed" || race == u"insisted") {
            manager.save(QStringLiteral("127.0.0.1"), slow.port(), QStringLiteral("/data.bin"));
            // The first bytes show that the slow download is under way and holds its name before
            // the second save asks for one.
            QVERIFY(runUntil([&] { return manager.downloads().first()->bytesReceived() > 0; }, 10000));
            if (race == u"insisted")
                insist = name;
            manager.save(QStringLiteral("127.0.0.1"), quick.port(), QStringLiteral("/data.bin"));
            QVERIFY(allDone());
            if (race == u"proposed") {
                // The second proposal already avoids data.bin although that file is not finished:
                // a name counts as taken from the time a running save holds it.
                QCOMPARE(proposals, (QStringList{name, second}));
                QCOMPARE(manager.downloads().size(), 2);
                QCOMPARE(manager.downloads().at(0)->state(), State::Finished);
                QCOMPARE(manager.downloads().at(1)->state(), State::Finished);
                QCOMPARE(contentOf(second), quickBytes);
            } else {
                // The second save is refused with a message, the first is whole.
                QCOMPARE(manager.downloads().size(), 1);
                QCOMPARE(manager.downloads().first()->state(), State::Finished);
                QVERIFY2(messages.contains(QLatin1String("another download is saving to it")), qPrintable(messages));
            }
            // In both races the slow download keeps the plain name, with every byte intact.
            QCOMPARE(contentOf(name), bytesOf(slowScript));
        } else if (race == u"unattended") {
            // A different seed from the first server, so swapped or mixed files would not match.
            StreamingGopherServer slow2(slowItem(12));
            QByteArray head1, head2;
            QTcpSocket *one = startedTransfer(slow.port(), &head1);
            QTcpSocket *two = startedTransfer(slow2.port(), &head2);
            manager.adoptTransfer(one, head1, slow.address(QStringLiteral("/files/data.bin")));
            // Both transfers are adopted while they run and ask for the same name; with nobody to
            // ask, the second has to move to the numbered one.
            manager.adoptTransfer(two, head2, slow2.address(QStringLiteral("/files/data.bin")));
            QVERIFY(allDone());
            QCOMPARE(manager.downloads().size(), 2);
            QCOMPARE(manager.downloads().at(0)->destination(), name);
            QCOMPARE(manager.downloads().at(1)->destination(), second);
            QCOMPARE(manager.downloads().at(0)->state(), State::Finished);
            QCOMPARE(manager.downloads().at(1)->state(), State::Finished);
            QCOMPARE(contentOf(name), bytesOf(slowScript));
            QCOMPARE(contentOf(second), bytesOf(slowItem(12)));
        } else {
            Download *download = manager.saveTo(QStringLiteral("127.0.0.1"), slow.port(), QStringLiteral("/data.bin"), name);
            QVERIFY(runUntil([&] { return download->bytesReceived() > 0; }, 10000));
            // Another program writes its own file under the name.
            QFile::remove(name);
            // The removal just before is not checked, as something may or may not exist at the
            // name yet. Either way this is a new file and not new content in an old one.
            QVERIFY(writeFile(name, "someone else's file\n"));
            QVERIFY(allDone());
            // The clash has to end in a failure, not in an overwrite, and the message must say
            // what happened to the name.
            QCOMPARE(download->state(), State::Failed);
            QVERIFY2(download->errorString().contains(QLatin1String("took its name")), qPrintable(download->errorString()));
            QCOMPARE(contentOf(name), QByteArray("someone else's file\n"));
        }
        // No part files or placeholders stay behind.
        for (const QString &file : filesUnder(folder.path()))
            QVERIFY2(!file.startsWith(u'.') && !file.endsWith(QLatin1String(" 0")), qPrintable(file));
    }

    // A full disk is named as such, and nothing is left on it.
    void fullDiskSaysSo()
    {
        // The tiny disk is mounted over this folder. The mounts are made private first, because
        // otherwise the new one could spread beyond this process. If any of the three calls fails,
        // the test is skipped.
        QTemporaryDir folder;
        // A tiny disk of its own, seen by this process only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("needs a mount namespace of its own (root)");
        StreamingGopherServer::Script script;
        script.fill = StreamingGopherServer::noise(4);
        // Eight times the 256 KiB disk, so the write must fail part of the way.
        script.size = 2 * MiB;
        StreamingGopherServer server(script);
        const QString path = QDir(folder.path()).filePath(QStringLiteral("big.bin"));
        Download *download = Download::toFile(server.address(), path, this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/big.bin"));
        QVERIFY(runUntil([&] { return !download->isRunning(); }, 20000));
        QCOMPARE(download->state(), State::Failed);
        QCOMPARE(download->errorString(), QStringLiteral("Cannot write %1: disk full").arg(path));
        // Has to be checked while the small disk is still mounted, since the listing would
        // otherwise show the folder beneath it.
        QCOMPARE(filesUnder(folder.path()), QStringList());
        // Deleted before unmounting, because a file still open there would keep the disk busy.
        delete download;
        ::umount(QFile::encodeName(folder.path()).constData());
    }

    // Part files of a program that was killed go at the next start; those a
    // running save holds, and other files, stay.
    void leftPartsAreRemovedAtStart()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        // Has the full pattern: a leading dot, the file's name, eight hex digits and .part. With
        // no lock on it, it is the one file that must go.
        QVERIFY(writeFile(dir.filePath(QStringLiteral(".song.ogg.0a1b2c3d.part")), "killed mid-way"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral(".held.bin.89abcdef.part")), "still running"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.part")), "the user's"));
        // Together with notes.part this guards against too wide a pattern: one lacks the leading
        // dot, the other the hex digits, and both belong to the user.
        QVERIFY(writeFile(dir.filePath(QStringLiteral(".hidden.part")), "the user's"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("song.ogg")), "the user's"));
        // Another copy of the program is still writing this one.
        const int held = ::open(QFile::encodeName(dir.filePath(QStringLiteral(".held.bin.89abcdef.part"))).constData(),
                                O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // The lock belongs to this open file, so a second open in the same process conflicts with
        // it just as one from another process would. The non-blocking flag makes a conflict fail
        // at once instead of hanging.
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

        QWidget window;
        DownloadManager manager(&window);
        manager.downloadFolder = folder.path();
        // The folder is set only after construction, so the clean-up has to run from the event
        // loop, which this wait provides. The lock must be held until it is over.
        QTest::qWait(20);
        ::close(held);
        QCOMPARE(filesUnder(folder.path()),
                 (QStringList{QStringLiteral(".held.bin.89abcdef.part 13"), QStringLiteral(".hidden.part 10"),
                              QStringLiteral("notes.part 10"), QStringLiteral("song.ogg 10")}));
    }
};

QTEST_MAIN(SafeSaveTest)
#include "tst_safesave.moc"
