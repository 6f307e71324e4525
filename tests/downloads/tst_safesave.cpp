/*
 * Checks that a save ends as one whole file under its own name or leaves no trace, using the
 * application's own ways to save, DownloadManager, and SafeSave::Writer directly. Crashes and
 * rival copies are staged with real processes: the program starts itself again with ChildVariable
 * set, main passes that copy to childMain, and OtherCopy starts it, reads its first line and kills
 * it. That line is the signal that the part file exists or that cleaning has begun, so a test must
 * wait for it before going on. The start-up test works on the record of saves that both processes
 * use, and removes it before and after each row.
 */
#include "app/AppDelegate.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "downloads/SafeSave.h"
#include "items/ItemActions.h"
#include "pictures/PictureWindow.h"
#include "support/RunUntil.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using State = Download::State;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Set for a copy of this program that plays another copy of Quillmere
// (see childMain).
constexpr char ChildVariable[] = "QUILLMERE_SAFESAVE_CHILD";

// Every file below a folder with its size, links marked.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // System is needed besides Hidden: without it a link whose target does not exist would be left
    // out of the list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A link is marked instead of measured, because size() would follow it and give the size
        // of its target.
        files.append(it.filePath().mid(folder.size() + 1)
                     + (info.isSymLink() ? QStringLiteral(" link") : QStringLiteral(" %1").arg(info.size())));
    }
    files.sort();
    return files;
}

// A file that cannot be read gives a marker text, so that a missing file never compares equal to
// an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncates a file that already exists and writes into it, so the file keeps its identity and only
// its content changes. The "written" row of the start-up test depends on that.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A real picture, since the picture window has to load it before its Save button opens.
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

// Waits for the end of a page load, good or bad, so callers still have to check what came. Both
// the button and the status text must agree. The text of an earlier load would match as well, so
// this suits a fresh AppDelegate with one load.
bool waitForOutcome(AppDelegate &d)
{
    return runUntil([&] {
        const QString status = d.statusLabel->text();
        return d.goButton->isEnabled()
            && (status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Failed...")));
    }, 15000);
}

// Starts a load the way a user would and returns before it is over; waitForOutcome does the
// waiting.
void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

// The ways to save that linksAtTheNameAreReplaced goes through, one per case of its switch.
enum class Save { Page, PictureWindow, FileNotice, ItemDownload };

// An item that takes a while: 1 MiB in 16 chunks of 64 KiB, 25 ms apart, lasts about 0.4 s, time
// enough to start a rival save. The seed decides the content, so two such items can be told apart.
StreamingGopherServer::Script slowItem(quint64 seed)
{
    StreamingGopherServer::Script script;
    script.fill = StreamingGopherServer::noise(seed);
    script.size = MiB;
    script.chunk = 64 * 1024;
    script.pause = 25ms;
    return script;
}

// The whole item as the server sends it, for comparison with a saved file.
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
    // Has no parent: the caller passes it to adoptTransfer, which takes it over. What was read
    // here is no longer in the socket, so *head must go along with it.
    auto *socket = new QTcpSocket;
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    socket->write("/files/data.bin\r\n");
    runUntil([&] {
        *head += socket->readAll();
        return head->size() >= 4096;
    }, 10000);
    return socket;
}

// Another copy of the program, doing `task` (see childMain) until it is
// killed; its first line of output says it is under way.
struct OtherCopy {
    QProcess process;
    QString said;

    // Starts this very program again with the task in its environment. Errors of the copy go to
    // this process's own error output, which keeps its standard output free for the line that
    // started() reads.
    explicit OtherCopy(const QStringList &task)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Joined by line feeds because folder and file names may contain spaces; childMain splits
        // at the same character. The rest of the environment is passed on unchanged.
        env.insert(QString::fromLatin1(ChildVariable), task.join(u'\n'));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {});
    }
    // Waits for the first line: the part file of a save, or "ready".
    bool started()
    {
        // Data may arrive in pieces, so it waits until a whole line is there. It gives up if
        // nothing new comes for 30 s or the copy ends.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30000))
                return false;
        }
        // trimmed takes off the line feed, which makes the text usable as a path.
        said = QString::fromUtf8(process.readLine()).trimmed();
        // childMain starts its line with "failed" when it could not open or write its save.
        return !said.isEmpty() && !said.startsWith(QLatin1String("failed"));
    }
    // As a crash or kill -9 would end it: nothing of its own clean-up runs.
    void kill()
    {
        process.kill();
        // Waits until the process is really gone, because clean-up treats the save of a living
        // copy differently from that of a dead one.
        process.waitForFinished(30000);
    }
    // childMain does not return once its task is under way, so this also ends the copy when a
    // failed check leaves the test early.
    ~OtherCopy() { kill(); }
};

} // namespace

// Stands outside the unnamed namespace because the macro specialises a template of Qt's, which has
// to be done at global scope.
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
        // Four ways to save with two kinds of link make eight rows.
        for (const auto &[name, save] : saves) {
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
        QVERIFY(QDir().mkpath(outer.filePath(QStringLiteral("autostart"))));
        // Lies outside the download folder, so a save that follows the link would write where the
        // user never chose to.
        const QString target = outer.filePath(QStringLiteral("autostart/evil.desktop"));
        if (targetExists)
            QVERIFY(writeFile(target, "original\n"));
        const QString chosen = QDir(downloads).filePath(QStringLiteral("saved.bin"));
        // The first argument is what the link points to, the second the link itself. When the
        // target is missing, an existence check on the link says no, and a plain open for writing
        // would create the target through it.
        QVERIFY(QFile::link(target, chosen));

        const QByteArray page("plain text of the page\r\n");
        // The literal is split after \x7f because the E that follows is a hex digit and would be
        // read as part of the escape. The length is given because of the NULs: 4 + 2 + 11 = 17
        // bytes.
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
        // A widget inside a window that is not shown never counts as visible, and the FileNotice
        // case waits for just that.
        d.window->show();

        QByteArray expected;
        switch (save) {
        case Save::Page:
            go(d, server.address(QStringLiteral("/page.txt")));
            QVERIFY(waitForOutcome(d));
            // Compared with the data the page holds rather than with the reply. The next check
            // keeps a load that brought nothing from passing as an empty file saved correctly.
            expected = d.receivedData();
            QVERIFY(!expected.isEmpty());
            d.itemActions->savePageAs();
            break;
        case Save::FileNotice: {
            go(d, server.address(QStringLiteral("/file.bin")));
            QVERIFY(waitForOutcome(d));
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
            // The window opens before its picture has arrived, so the button is retried until it
            // opens.
            QTRY_VERIFY(saveButton->isEnabled());
            expected = picture;
            saveButton->click();
            break;
        }
        case Save::ItemDownload: {
            Download *download = manager->saveTo(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/item.bin"), chosen);
            QVERIFY(download);
            // Of the four cases only this one has to wait for the save: its data still has to come
            // over the network, while the other three save what is already loaded.
            QVERIFY(runUntil([&] { return !download->isRunning(); }, 15000));
            QCOMPARE(download->state(), State::Finished);
            expected = binary;
            break;
        }
        }

        // For the page, the notice and the picture nothing has waited since the save was asked
        // for, so those have to be complete when the call or click returns.
        QVERIFY2(d.itemActions->lastMessage().isEmpty(), qPrintable(d.itemActions->lastMessage()));
        const QFileInfo saved(chosen);
        // Asked first, because isFile and the reading below follow links and would be content with
        // a link to a good file.
        QVERIFY(!saved.isSymLink());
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
        // The servers are declared before the manager, so they are still there when its downloads
        // are destroyed.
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
        // Notes each proposal and accepts it, unless insist names another path; this lets the test
        // play a user who overrules the proposal.
        manager.chooseFile = [&](const QString &proposed, std::function<void(const QString &)> done) {
            proposals.append(proposed);
            done(insist.isEmpty() ? proposed : insist);
        };
        const auto allDone = [&] {
            // Goes through the manager's list afresh on each turn. Downloads that failed count as
            // done too, so states are checked afterwards.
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
            // The first bytes show that the slow save is under way and holds its name. Without
            // this wait the second save might come too early for a conflict.
            QVERIFY(runUntil([&] { return manager.downloads().first()->bytesReceived() > 0; }, 10000));
            // Set only now, so that the first save still took the name proposed to it.
            if (race == u"insisted")
                insist = name;
            manager.save(QStringLiteral("127.0.0.1"), quick.port(), QStringLiteral("/data.bin"));
            QVERIFY(allDone());
            if (race == u"proposed") {
                // The second proposal is already "data (2).bin" though the first file is not
                // finished: a name counts as taken from the start of a save.
                QCOMPARE(proposals, (QStringList{name, second}));
                QCOMPARE(manager.downloads().size(), 2);
                QCOMPARE(manager.downloads().at(0)->state(), State::Finished);
                QCOMPARE(manager.downloads().at(1)->state(), State::Finished);
                QCOMPARE(contentOf(second), quickBytes);
            } else {
                // The second save is refused with a message, the first is whole.
                QCOMPARE(manager.downloads().size(), 1);
                // A refused save adds no download to the list, which is why there is one and not a
                // second in state Failed.
                QCOMPARE(manager.downloads().first()->state(), State::Finished);
                QVERIFY2(messages.contains(QLatin1String("another download is saving to it")), qPrintable(messages));
            }
            // Holds for both races: whatever becomes of the quick save, the slow one ends complete
            // under the first name.
            QCOMPARE(contentOf(name), bytesOf(slowScript));
        } else if (race == u"unattended") {
            // Another seed gives other content, so files that were mixed up or swapped would be
            // noticed.
            StreamingGopherServer slow2(slowItem(12));
            QByteArray head1, head2;
            QTcpSocket *one = startedTransfer(slow.port(), &head1);
            QTcpSocket *two = startedTransfer(slow2.port(), &head2);
            // Both transfers are still running when they are handed over, one after the other. The
            // first gets the plain name and the second has to step aside without a user being
            // asked.
            manager.adoptTransfer(one, head1, slow.address(QStringLiteral("/files/data.bin")));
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
            // What was removed is the empty placeholder the running save keeps at its name. The
            // download must see at its end that the file there is no longer its own, and fail
            // instead of writing over it.
            QVERIFY(writeFile(name, "someone else's file\n"));
            QVERIFY(allDone());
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
        // The order of the calls below matters: first the process gets mounts of its own, then
        // these are made private so that nothing spreads to the rest of the system, and only then
        // is the small disk mounted.
        QTemporaryDir folder;
        // A tiny disk of its own, seen by this process only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("needs a mount namespace of its own (root)");
        StreamingGopherServer::Script script;
        script.fill = StreamingGopherServer::noise(4);
        // Eight times what the disk holds, so the space runs out in the middle of the transfer.
        script.size = 2 * MiB;
        StreamingGopherServer server(script);
        const QString path = QDir(folder.path()).filePath(QStringLiteral("big.bin"));
        Download *download = Download::toFile(server.address(), path, this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/big.bin"));
        QVERIFY(runUntil([&] { return !download->isRunning(); }, 20000));
        QCOMPARE(download->state(), State::Failed);
        QCOMPARE(download->errorString(), QStringLiteral("Cannot write %1: disk full").arg(path));
        // Has to come before the unmount: afterwards the path would show the folder underneath,
        // which is empty in any case.
        QCOMPARE(filesUnder(folder.path()), QStringList());
        // Deleted before the unmount, since a file still open on the disk would keep it busy.
        delete download;
        ::umount(QFile::encodeName(folder.path()).constData());
    }

    // At start, what saves of a killed program left goes: their part files
    // and their empty placeholders (so the name is free and offered again).
    // Files the program did not make stay, even when named like its part
    // files; so does everything when the record of saves cannot be trusted.
    void startUpRemovesOnlyItsOwnLeftovers_data()
    {
        QTest::addColumn<QString>("before");  // what is there before the other copy starts
        QTest::addColumn<QString>("save");    // what the other copy saves, as childMain takes it
        QTest::addColumn<QString>("meanwhile"); // what happens after it was killed
        QTest::addColumn<QStringList>("left");
        // In the order filesUnder sorts them, with sizes from the texts written in the test. The
        // ".hard" entry is a second name of thesis.txt and so has its 9 bytes.
        const QStringList planted{QStringLiteral(".hard.abcdef01.part 9"), QStringLiteral(".hidden.part 10"),
                                  QStringLiteral(".thesis.deadbeef.part 15"), QStringLiteral("notes.part 10"),
                                  QStringLiteral("song.ogg 10"), QStringLiteral("thesis.txt 9")};
        // What a killed save leaves when nothing is cleaned: a part file with the 7 bytes of
        // "partial" and an empty placeholder at the chosen name.
        const QStringList untouched{QStringLiteral("<part> 7"), QStringLiteral("data.bin 0")};
        QTest::newRow("the user's files named like part files") << "planted" << "" << "" << planted;
        QTest::newRow("killed download to a new name") << "" << "save" << "" << QStringList();
        // The old file stays in place until a save is complete, so after the kill it is still
        // there with its 3 bytes.
        QTest::newRow("killed download replacing a file") << "old" << "save" << "" << QStringList{"data.bin 3"};
        // The name was taken, so this copy saved under another free one. Both its part file and
        // the placeholder at that other name have to go.
        QTest::newRow("killed unattended download") << "old" << "free" << "" << QStringList{"data.bin 3"};
        QTest::newRow("download still running in another copy") << "" << "save" << "running" << untouched;
        // Someone has written 4 bytes into the placeholder, which makes it a file worth keeping;
        // only the part file goes.
        QTest::newRow("placeholder written to since") << "" << "save" << "written" << QStringList{"data.bin 4"};
        // The part's name now belongs to a file the save did not make. It stays with its 5 bytes,
        // and the placeholder stays as well.
        QTest::newRow("another file under the part's name") << "" << "save" << "replaced"
                                                            << QStringList{"<part> 5", "data.bin 0"};
        QTest::newRow("damaged record") << "" << "save" << "damaged" << untouched;
        QTest::newRow("no record") << "" << "save" << "missing" << untouched;
        QTest::newRow("a pipe at the record") << "" << "save" << "pipe" << untouched;
    }
    void startUpRemovesOnlyItsOwnLeftovers()
    {
        QFETCH(QString, before);
        QFETCH(QString, save);
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, left);
        QTemporaryDir folder;
        const QDir dir(folder.path());
        const QString name = dir.filePath(QStringLiteral("data.bin"));
        const QString record = SafeSave::recordPath();
        // Starts the row without entries that earlier saves may have left in the record.
        QFile::remove(record);
        if (before == u"planted") {
            QVERIFY(writeFile(dir.filePath(QStringLiteral("thesis.txt")), "my thesis"));
            QVERIFY(writeFile(dir.filePath(QStringLiteral(".thesis.deadbeef.part")), "my thesis draft"));
            for (const char *other : {"notes.part", ".hidden.part", "song.ogg"})
                QVERIFY(writeFile(dir.filePath(QString::fromLatin1(other)), "the user's"));
            // A hard link, so both names stand for one and the same file.
            QCOMPARE(::link(QFile::encodeName(dir.filePath(QStringLiteral("thesis.txt"))).constData(),
                            QFile::encodeName(dir.filePath(QStringLiteral(".hard.abcdef01.part"))).constData()),
                     0);
        } else if (before == u"old") {
            QVERIFY(writeFile(name, "old"));
        }

        // Held until the end of the test, because the "running" row needs the copy alive during
        // the first clean-up.
        std::unique_ptr<OtherCopy> other;
        QString part;
        if (!save.isEmpty()) {
            // childMain takes a folder and a wished name for "free", but a complete path for
            // "save".
            other = std::make_unique<OtherCopy>(save == u"free" ? QStringList{save, folder.path(), QStringLiteral("data.bin")}
                                                                : QStringList{save, name});
            // After this the part file is in place; killing the copy any earlier might leave
            // nothing to clean up.
            QVERIFY(other->started());
            part = QFileInfo(other->said).fileName();
            QVERIFY(QFileInfo::exists(other->said));
            if (meanwhile != u"running")
                other->kill();
        }
        if (meanwhile == u"written") {
            QVERIFY(writeFile(name, "mine"));
        } else if (meanwhile == u"replaced") {
            // The new file may well get the old one's inode; its birth time
            // tells them apart.
            struct statx sx {};
            // stx_mask tells which of the requested values were really filled in, so a call that
            // succeeds is not enough.
            if (::statx(AT_FDCWD, QFile::encodeName(other->said).constData(), 0, STATX_BTIME, &sx) != 0
                || !(sx.stx_mask & STATX_BTIME))
                QSKIP("the file system keeps no birth times");
            // At 100 ticks a second a tick lasts 10 ms, so 20 ms put the new file's birth into a
            // later one.
            QTest::qWait(20); // they count in clock ticks
            QVERIFY(QFile::remove(other->said));
            QVERIFY(writeFile(other->said, "other"));
        } else if (meanwhile == u"damaged") {
            // JSON that breaks off in the middle, as a write that was cut short would leave it.
            QVERIFY(writeFile(record, "{\"saves\": [{\"part\": "));
        } else if (meanwhile == u"missing") {
            QVERIFY(QFile::remove(record));
        } else if (meanwhile == u"pipe") {
            QVERIFY(QFile::remove(record));
            // Opening a pipe for reading normally blocks until someone opens it for writing, so a
            // start that takes the record for an ordinary file would hang here.
            QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
        }

        // The next start.
        QWidget window;
        DownloadManager manager(&window);
        manager.downloadFolder = folder.path();
        // Nothing here calls the clean-up: turning the event loop lets the manager do its work at
        // start, by which time downloadFolder already points to this folder.
        QTest::qWait(20);
        QStringList files = filesUnder(folder.path());
        // The part's name differs from run to run, so a mark takes its place for the comparison.
        // It is empty when no copy was started, and replacing an empty text would insert the mark
        // throughout.
        if (!part.isEmpty())
            files.replaceInStrings(part, QStringLiteral("<part>"));
        QCOMPARE(files, left);
        // The next save proposes the name.
        QStringList proposals;
        // Answers without a path, so the call serves only to learn what would be proposed.
        manager.chooseFile = [&](const QString &proposed, std::function<void(const QString &)> done) {
            proposals.append(proposed);
            done(QString());
        };
        manager.save(QStringLiteral("127.0.0.1"), 70, QStringLiteral("/data.bin"));
        // Expected in every row, also where data.bin is still on the disk: no running download of
        // this manager holds the name, unlike in sameNameLosesNothing.
        QCOMPARE(proposals, QStringList{name});

        if (meanwhile == u"damaged" || meanwhile == u"pipe") {
            // Saves go on, and start the record afresh.
            SafeSave::Writer file;
            QVERIFY2(file.open(dir.filePath(QStringLiteral("after.bin"))), qPrintable(file.errorString()));
            QVERIFY(file.write("after", 5));
            // open, write and commit come in this order; only after the commit does the file under
            // its own name have the content.
            QVERIFY2(file.commit(), qPrintable(file.errorString()));
            QCOMPARE(contentOf(dir.filePath(QStringLiteral("after.bin"))), QByteArray("after"));
        }
        if (meanwhile == u"running") {
            // Its part goes once that copy is killed too.
            other->kill();
            // The same clean-up that spared the part file a moment ago now takes it, along with
            // the placeholder: the only change is that its owner is dead.
            manager.removeLeftParts();
            QCOMPARE(filesUnder(folder.path()), QStringList());
        }
        // Leaves no damaged record or pipe behind for the next row.
        QFile::remove(record);
    }

    // Clean-up in another copy never takes a running save's part file: not
    // just created, not while it takes its name.
    void cleanUpBesideSaves()
    {
        QTemporaryDir folder;
        OtherCopy cleaner({QStringLiteral("clean"), folder.path()});
        // From here on the other process clears the folder without pause, so the saves below meet
        // it at all stages.
        QVERIFY(cleaner.started());
        const QString name = QDir(folder.path()).filePath(QStringLiteral("data.bin"));
        QStringList failures;
        // Many rounds, because a clash needs the two processes to meet within a very short time.
        // Five failures are enough for a message and stop the loop.
        for (int i = 0; i < 3000 && failures.size() < 5; ++i) {
            SafeSave::Writer file;
            // The chain stops at the first step that fails, so errorString belongs to that step.
            if (!file.open(name) || !file.write("bytes", 5) || !file.commit())
                failures.append(QStringLiteral("save %1: %2").arg(i).arg(file.errorString()));
            else if (contentOf(name) != "bytes")
                failures.append(QStringLiteral("save %1: wrong content").arg(i));
            // Each round starts without a file at the name, so every save has to claim it anew.
            QFile::remove(name);
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
        // Stopped before the listing, so what is found there is what the saves and the cleaner
        // left, not a state in passing.
        cleaner.kill();
        QCOMPARE(filesUnder(folder.path()), QStringList());
    }

    // Names as long as the file system takes are saved, however many bytes
    // each character takes; the part file's name is cut to fit beside them.
    void longNamesAreSaved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        // Four bytes in UTF-8 but two QChars, so lengths in characters and in bytes differ.
        const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
        // Three bytes a character: 80 * 3 + 4 = 244, although the name has only 84 characters. The
        // limit of 255 that matters here counts bytes.
        QTest::newRow("80 CJK characters (244 bytes)") << QString(80, QChar(0x6587)) + QStringLiteral(".txt") << true;
        QTest::newRow("255 bytes of ASCII") << QString(251, u'a') + QStringLiteral(".bin") << true;
        // The cut falls inside a four-byte character.
        QTest::newRow("emoji after one letter (253 bytes)") << u'x' + emoji.repeated(62) + QStringLiteral(".txt") << true;
        // One byte over the limit, next to a row that meets it exactly.
        QTest::newRow("256 bytes") << QString(252, u'a') + QStringLiteral(".bin") << false;
    }
    void longNamesAreSaved()
    {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(name);
        SafeSave::Writer file;
        if (!fits) {
            // Refused on opening, before anything is written, and with the same words the system's
            // own error would get. The folder stays empty.
            QVERIFY(!file.open(path));
            QCOMPARE(file.errorString(), SafeSave::describeError(ENAMETOOLONG));
            QCOMPARE(filesUnder(folder.path()), QStringList());
            return;
        }
        QVERIFY2(file.open(path), qPrintable(file.errorString()));
        // Hidden, a whole-character start of the name, and readable text.
        const QString part = QFileInfo(file.partPath()).fileName();
        const QByteArray partBytes = QFile::encodeName(part);
        // The part's name adds a dot, a random piece and an ending to the name, so for these rows
        // it only fits if the name in it is shortened.
        QVERIFY(partBytes.size() <= 255);
        // A character cut in half would not survive the way through UTF-8 and back, so equality
        // shows that the cut lies between characters.
        QCOMPARE(QString::fromUtf8(partBytes), part);
        QVERIFY(!part.contains(QChar::ReplacementCharacter));
        // The section from 1 to -3 drops the empty text before the first dot and the last two
        // pieces: ".thesis.deadbeef.part" gives "thesis". Its first 20 characters must begin the
        // real name.
        QVERIFY2(part.startsWith(u'.') && name.startsWith(part.section(u'.', 1, -3).left(20)), qPrintable(part));
        QVERIFY(file.write("bytes", 5));
        QVERIFY2(file.commit(), qPrintable(file.errorString()));
        QCOMPARE(filesUnder(folder.path()), QStringList{name + QStringLiteral(" 5")});
    }
};

// A copy of this program standing in for another copy of Quillmere:
// "save PATH" and "free FOLDER NAME" start a save, write a little, print the
// part file's path and wait to be killed; "clean FOLDER" prints "ready" and
// clears left files in FOLDER over and over.
int childMain(int argc, char *argv[])
{
    // No widgets are used here, so the copy needs no screen.
    QCoreApplication app(argc, argv);
    const QStringList task = qEnvironmentVariable(ChildVariable).split(u'\n');
    const QString &what = task.at(0);
    if (what == u"clean") {
        std::puts("ready");
        // Output to a pipe is held back in a buffer; without the flush the parent would wait for
        // the line in vain.
        std::fflush(stdout);
        for (;;)
            SafeSave::removeLeftParts(task.at(1));
    }
    SafeSave::Writer file;
    // "free" lets the writer look for an unused name in the folder, while "save" insists on the
    // path given.
    const bool opened = what == u"free" ? file.openFree(task.at(1), task.at(2), {}) : file.open(task.at(1));
    // These are the 7 bytes the start-up test expects to find in the part file.
    if (!opened || !file.write("partial", 7)) {
        // started() knows a failure by the first word of this line.
        std::printf("failed: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    std::printf("%s\n", QFile::encodeName(file.partPath()).constData());
    // Printed only after the write, so a parent that has read the path can count on the part file
    // and its content.
    std::fflush(stdout);
    // Waits without returning, so the writer is never destroyed and cannot tidy up: the kill finds
    // the save half done.
    for (;;)
        ::pause();
}

int main(int argc, char *argv[])
{
    // Decided before the application object and the tests are made: a copy that went on would run
    // the whole test again and start copies of its own. This is also why QTEST_MAIN is not used.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return childMain(argc, argv);
    QApplication app(argc, argv);
    SafeSaveTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_safesave.moc"
