/*
 * Runs Download, DownloadManager and DownloadsWindow against local Gopher servers and checks the
 * bytes saved, the end state, the error text and what remains on disk. A test gives its server a
 * fixed reply or a Script, starts the transfer on that server's port, waits through waitDone or
 * runUntil, and compares the result with the reply or with what the script's generator yields.
 * Tests that check for left files use a temporary folder of their own and list it with filesUnder,
 * because the class-wide dir gathers files from several tests.
 */
#include "downloads/Download.h"
#include "support/FileHash.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadsWindow.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"

#include "support/RunUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QTreeView>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace std::chrono_literals;
using Script = StreamingGopherServer::Script;
using Ending = StreamingGopherServer::Ending;
using State = Download::State;

// Gives both types a metatype, by which addColumn and QFETCH match the Script and State columns of
// failuresLeaveNothing.
Q_DECLARE_METATYPE(StreamingGopherServer::Script)
Q_DECLARE_METATYPE(Download::State)

namespace {

// 64-bit, so that sizes worked out from it, such as 24 * MiB + 123, have the type of the sizes and
// byte counts they are compared with.
constexpr qint64 MiB = 1024 * 1024;


// Tells only that the download has stopped, not how: a failed or cancelled one counts as done too,
// so callers check state() next. A false result means it was still running after `ms`
// milliseconds.
bool waitDone(Download *download, int ms = 60000)
{
    return runUntil([&] { return !download->isRunning(); }, ms);
}

// Digest, in hex, of the item a script describes, made by running its generator again. One block
// of memory serves for an item of whatever size, and a size of 0 gives the digest of no data.
QByteArray sha256OfScript(const Script &script)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(int(MiB), '\0');
    // For 24 MiB + 123 bytes this makes 25 rounds: 24 full blocks, then one in which count is 123.
    // Without the std::min the last round would hash bytes past the item's end.
    for (qint64 at = 0; at < script.size; at += block.size()) {
        const qint64 count = std::min<qint64>(block.size(), script.size - at);
        // The generator is told the offset within the item, so the bytes do not depend on how the
        // item is cut up: blocks of 1 MiB here must match chunks of 65537 bytes from the server.
        script.fill(at, block.data(), count);
        hash.addData(QByteArrayView(block.constData(), count));
    }
    return hash.result().toHex();
}

// Every file below a folder, with its size: what a download may have left.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden brings in names that start with a dot. Without it a hidden temporary file would go
    // unnoticed and the checks for an empty folder would pass wrongly.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Cuts the folder and the slash after it, so "home/.bashrc" of 9 bytes reads "home/.bashrc
        // 9". The folder has to be given without a slash at its end.
        files.append(it.filePath().mid(folder.size() + 1) + QStringLiteral(" %1").arg(it.fileInfo().size()));
    }
    // The iterator promises no order; sorting lets callers compare with a fixed list.
    files.sort();
    return files;
}

} // namespace

// Downloads on their own connection: byte-exact, no partial file under the
// chosen name, failure only on silence, safe names in the download folder.
class DownloadsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void byteExactSmallItems_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // In Gopher text a line with a lone dot ends the item and a doubled dot stands for one. A
        // download must apply neither rule: everything up to the close of the connection belongs
        // to the file.
        QTest::newRow("CR LF and dot lines") << QByteArray("line one\r\n.\r\n..\r\nafter the dot\r\n.\r\n");
        // The length is given because the first byte is NUL: without it the array would end there
        // and be empty. The ten bytes are four odd ones, CR LF, a dot, CR LF and a last NUL.
        QTest::newRow("NUL and high bytes") << QByteArray("\0\x01\xff\xfe\r\n.\r\n\0", 10);
        QTest::newRow("lone LF and CR") << QByteArray("a\nb\rc\r\r\n");
        // A server that closes without sending a byte still gives a finished download, and an
        // empty file must exist, since the test opens it.
        QTest::newRow("empty") << QByteArray();
    }
    void byteExactSmallItems()
    {
        QFETCH(QByteArray, reply);
        TestGopherServer server;
        server.setReply("/item", reply);
        // The row's name is part of the path, so the rows do not write over each other in the
        // shared folder.
        const QString path = dir.filePath(QStringLiteral("small-%1").arg(QTest::currentDataTag()));
        Download *download = Download::toFile(server.address(QStringLiteral("/item")), path, this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/item"));
        QVERIFY(waitDone(download));
        QCOMPARE(download->state(), State::Finished);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), reply);
        // One request and no more, made of the selector and CR LF: a retry or a second connection
        // would show up here as another entry.
        QCOMPARE(server.requests, QList<QByteArray>{"/item\r\n"});
        delete download;
    }

    // Large binary, in chunks of odd sizes, with pauses: the file's digest is
    // the generator's.
    void byteExactLargeBinary()
    {
        Script script;
        script.fill = StreamingGopherServer::noise(7);
        script.size = 24 * MiB + 123;
        // One more than 64 KiB, so the slices do not line up with buffers of a round size. The
        // item goes out as 383 full chunks and a last one of 65276 bytes.
        script.chunk = 65537;
        StreamingGopherServer server(script);
        const QString path = dir.filePath(QStringLiteral("large.bin"));
        Download *download = Download::toFile(server.address(), path, this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/large"));
        QVERIFY(waitDone(download));
        QCOMPARE(download->state(), State::Finished);
        // Checked before the digest, so that a lost byte is reported as a wrong count and not
        // merely as a different hash.
        QCOMPARE(download->bytesReceived(), script.size);
        QCOMPARE(sha256OfFile(path), sha256OfScript(script));
        delete download;
    }

    // Kept in memory: the bytes exactly, in whatever slices they come; one
    // byte past the limit fails the fetch with the limit in words.
    void inMemory_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("odd slices") << qint64(5 * MiB + 3) << qint64(4097) << qint64(8 * MiB);
        // The chunk is as large as the item, so the server hands over all of it in a single piece.
        QTest::newRow("one burst") << qint64(3 * MiB + 1) << qint64(3 * MiB + 1) << qint64(8 * MiB);
        // The limit itself is still allowed: 1048576 bytes pass, and the 1048577 of the next row
        // do not. These two rows pin the comparison down to the byte.
        QTest::newRow("exactly the limit") << qint64(MiB) << qint64(65537) << qint64(MiB);
        QTest::newRow("a byte past the limit") << qint64(MiB + 1) << qint64(65537) << qint64(MiB);
    }
    void inMemory()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        QFETCH(qint64, limit);
        Script script;
        script.fill = StreamingGopherServer::noise(11);
        script.size = size;
        script.chunk = chunk;
        StreamingGopherServer server(script);
        Download *download = Download::toMemory(server.address(), limit, this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/item"));
        QVERIFY(waitDone(download));
        // Only the last row comes here. Its limit is 1 MiB, which is why the expected message can
        // be a fixed text with "1 MB".
        if (size > limit) {
            QCOMPARE(download->state(), State::Failed);
            QCOMPARE(download->errorString(), QStringLiteral("The item is larger than 1 MB"));
            // A failed fetch gives out no data at all, so a caller cannot take the part within the
            // limit for the whole item.
            QVERIFY(download->data().isEmpty());
        } else {
            QCOMPARE(download->state(), State::Finished);
            // Left uninitialised because the generator writes every byte of it on the next line.
            QByteArray expected(size, Qt::Uninitialized);
            script.fill(0, expected.data(), size);
            // A mismatch in length is reported here with both numbers; the check below says only
            // that some byte differs.
            QCOMPARE(download->data().size(), size);
            QVERIFY(download->data() == expected);
        }
        delete download;
    }

    // Hostile or broken servers leave no file under the chosen name, and no
    // temporary file either.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<State>("outcome");
        QTest::addColumn<QString>("error");

        Script stall;
        stall.fill = StreamingGopherServer::noise(1);
        stall.size = 3 * MiB;
        stall.ending = Ending::KeepOpen;
        // The 3 MiB arrive and then the connection stays open without data, so the 400 ms of
        // silence are counted after a good start.
        QTest::newRow("stalls after 3 MB") << stall << 400 << State::Failed << "No data for";

        Script reset;
        reset.fill = StreamingGopherServer::noise(2);
        reset.size = 5 * MiB;
        reset.ending = Ending::Reset;
        reset.hold = 100ms;
        // Silence is allowed for 30 s in this row, so the failure has to come from the reset
        // itself and the message has to name it.
        QTest::newRow("reset mid-file") << reset << 30000 << State::Failed << "reset";

        Script silent;
        silent.size = 0;
        silent.ending = Ending::KeepOpen;
        // No byte ever comes, so the silence must be counted from the start of the download and
        // not from the first data.
        QTest::newRow("never answers") << silent << 300 << State::Failed << "No data for";
    }
    void failuresLeaveNothing()
    {
        QFETCH(Script, script);
        QFETCH(int, silenceMs);
        QFETCH(State, outcome);
        QFETCH(QString, error);
        QTemporaryDir folder;
        StreamingGopherServer server(script);
        const QString path = folder.filePath(QStringLiteral("item.bin"));
        Download *download = Download::toFile(server.address(), path, this);
        // Set before start. The two rows that keep the connection open end by this limit, after
        // 400 or 300 ms.
        download->silenceTimeoutMs = silenceMs;
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/x"));
        QVERIFY(waitDone(download));
        QCOMPARE(download->state(), outcome);
        // The column holds only a piece of the message, and case is ignored, so the wording around
        // it may differ. The whole message is printed when the piece is absent.
        QVERIFY2(download->errorString().contains(error, Qt::CaseInsensitive), qPrintable(download->errorString()));
        // Looked at as soon as the download stops running, with no further wait: the temporary
        // file has to be gone by then.
        QCOMPARE(filesUnder(folder.path()), QStringList());
        delete download;
    }

    // A slow download that outlasts any page time-out completes: only
    // silence ends it (scaled down: 1 s of silence allowed, 3 s of data).
    void slowSteadyDownloadCompletes()
    {
        Script slow;
        slow.fill = StreamingGopherServer::textLines(100);
        slow.size = 30 * 1000;
        slow.chunk = 1000;
        // 30 chunks of 1000 bytes at 100 ms each take about 3 s. Each gap is a tenth of the
        // silence allowed, so the test fails only if the limit counts total time instead of time
        // without data.
        slow.pause = 100ms;
        StreamingGopherServer server(slow);
        const QString path = dir.filePath(QStringLiteral("slow.txt"));
        Download *download = Download::toFile(server.address(), path, this);
        download->silenceTimeoutMs = 1000;
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/slow"));
        QVERIFY(waitDone(download));
        QCOMPARE(download->state(), State::Finished);
        QCOMPARE(QFileInfo(path).size(), slow.size);
        delete download;
    }

    // A 1 GB item is not refused for its size; cancelled on the way, it
    // leaves nothing behind.
    void gigabyteIsCancelledCleanly()
    {
        Script flood;
        flood.fill = StreamingGopherServer::textLines(1000);
        // No such amount is written in the end: the test cancels once 256 MiB have come.
        flood.size = 1024 * MiB;
        flood.chunk = MiB;
        StreamingGopherServer server(flood);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("huge.txt"));
        Download *download = Download::toFile(server.address(), path, this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/huge"));
        // The second half of the condition ends the wait at once if the download stops early. The
        // next line then fails with the download's own error instead of a bare time-out after 60
        // s.
        QVERIFY(runUntil([&] { return download->bytesReceived() >= 256 * MiB || !download->isRunning(); }, 60000));
        QVERIFY2(download->isRunning(), qPrintable(download->errorString()));
        // Cancelling takes effect within the call: the state and the folder are checked straight
        // after it, without the event loop turning in between.
        download->cancel();
        QCOMPARE(download->state(), State::Cancelled);
        QCOMPARE(filesUnder(folder.path()), QStringList());
        delete download;
    }

    // A destination in a folder that does not exist. The folder is not created for the caller, and
    // the error arrives the same way as one from the network, through state() and errorString().
    void cannotWriteIsAFailure()
    {
        TestGopherServer server;
        server.setReply("/x", "data");
        Download *download = Download::toFile(server.address(), dir.filePath(QStringLiteral("no/such/folder/x")), this);
        download->start(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/x"));
        QVERIFY(waitDone(download));
        QCOMPARE(download->state(), State::Failed);
        QVERIFY2(download->errorString().startsWith(QLatin1String("Cannot write")), qPrintable(download->errorString()));
        delete download;
    }

    // Selectors chosen to escape the download folder give one safe file in
    // it; nothing outside changes.
    void dangerousSelectors_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("name");
        // Only the last part of the selector counts, and its leading dot goes too, so the saved
        // file is not a hidden one.
        QTest::newRow("climbing") << "../../.bashrc" << "bashrc";
        // Here and in the next row nothing usable as a name is left, so a fixed name takes its
        // place.
        QTest::newRow("root") << "/" << "download";
        QTest::newRow("dot") << "." << "download";
        // The escape character is dropped and the printable rest of the sequence stays in the
        // name.
        QTest::newRow("control character") << QStringLiteral("/evil\x1b[31m.txt") << "evil[31m.txt";
        // The name is cut to 200 characters, 196 and the four of ".bin": the cut is taken from the
        // stem so that the ending survives.
        QTest::newRow("300 characters") << u'/' + QString(300, u'n') + QStringLiteral(".bin")
                                        << QString(196, u'n') + QStringLiteral(".bin");
    }
    void dangerousSelectors()
    {
        QFETCH(QString, selector);
        QFETCH(QString, name);
        QTemporaryDir outer;
        // Two levels below outer, so that "../../.bashrc" followed from here would land in outer
        // itself. The listing of outer below would show it, and home/.bashrc guards the level
        // between.
        const QString downloads = outer.filePath(QStringLiteral("home/Downloads"));
        QVERIFY(QDir().mkpath(downloads));
        QFile marker(outer.filePath(QStringLiteral("home/.bashrc")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("original\n");
        marker.close();

        TestGopherServer server;
        server.setDefaultReply("payload of the item\r\n");
        QWidget window;
        // The window is declared first and therefore outlives the manager that is given a pointer
        // to it.
        DownloadManager manager(&window);
        manager.downloadFolder = downloads;
        QString suggested;
        // The user accepts what the dialog proposes.
        manager.chooseFile = [&](const QString &proposed, std::function<void(const QString &)> done) {
            suggested = proposed;
            done(proposed);
        };
        manager.save(QStringLiteral("127.0.0.1"), server.port(), selector);
        // chooseFile answers within the call, so the download already exists when save returns.
        QCOMPARE(manager.downloads().size(), 1);
        QVERIFY(waitDone(manager.downloads().first()));
        QCOMPARE(manager.downloads().first()->state(), State::Finished);
        QCOMPARE(suggested, QDir(downloads).filePath(name));
        // 9 bytes are "original" and a line feed; 21 are the reply with its CR LF. Listing all of
        // outer, not just Downloads, is what shows that nothing was written elsewhere.
        QCOMPARE(filesUnder(outer.path()), (QStringList{QStringLiteral("home/.bashrc 9"),
                                                        QStringLiteral("home/Downloads/%1 21").arg(name)}));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("original\n"));
        // Cleaning applies to the file name alone: the server is sent the selector unchanged,
        // control characters included.
        QCOMPARE(server.requests, QList<QByteArray>{selector.toUtf8() + "\r\n"});
    }

    // The downloads window shows progress and cancels from its row.
    void windowShowsAndCancels()
    {
        Script stall;
        stall.fill = StreamingGopherServer::noise(3);
        stall.size = 2 * MiB;
        stall.ending = Ending::KeepOpen;
        StreamingGopherServer server(stall);
        QTemporaryDir folder;
        QWidget window;
        DownloadManager manager(&window);
        Download *download = manager.saveTo(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/a.bin"),
                                            folder.filePath(QStringLiteral("a.bin")));
        DownloadsWindow *list = manager.window();
        // All bytes are there, yet the download still runs, because the server keeps the
        // connection open. That gives a steady state in which the row's text can be checked and
        // Cancel pressed.
        QVERIFY(runUntil([&] { return download->bytesReceived() == stall.size; }, 20000));
        // The row's text may lag behind the byte count, so it is read again until it fits. 2 MiB
        // show as "2.00 MB"; the speed varies, so only its form is checked.
        QTRY_VERIFY2(QRegularExpression(QStringLiteral("^2\\.00 MB, [0-9.]+ MB/s$")).match(list->statusOf(download)).hasMatch(),
                     qPrintable(list->statusOf(download)));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : list->findChildren<QPushButton *>()) {
            if (button->text() == u"Cancel")
                cancel = button;
        }
        QVERIFY(cancel && cancel->isEnabled());
        cancel->click();
        QCOMPARE(download->state(), State::Cancelled);
        // The state changes within the click, but the row's text may follow later, hence the
        // retry.
        QTRY_COMPARE(list->statusOf(download), QStringLiteral("Cancelled"));
        QVERIFY(!cancel->isEnabled());
        // A screen reader reads the row's cells: the file and its state.
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(list->list());
        QVERIFY(table && table->tableInterface());
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Downloads"));
        QCOMPARE(table->tableInterface()->rowCount(), 1);
        QCOMPARE(table->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("a.bin"));
        QCOMPARE(table->tableInterface()->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("Cancelled"));
        QCOMPARE(filesUnder(folder.path()), QStringList());
    }

    // The list is worked by keys: the arrows choose a row, and Cancel (a Tab
    // away) acts on the row chosen, open only while its download runs; a
    // finished row reads its size; Clear Finished keeps the running one.
    void listWorksByKeys()
    {
        Script stall;
        stall.fill = StreamingGopherServer::noise(5);
        stall.size = MiB;
        stall.ending = Ending::KeepOpen;
        StreamingGopherServer slow(stall);
        TestGopherServer quick;
        quick.setDefaultReply(QByteArray(2 * 1024 * 1024, 'x'));
        QTemporaryDir folder;
        QWidget window;
        DownloadManager manager(&window);
        // The order of the two saves fixes the rows used below: the finished download is row 0 and
        // the running one row 1.
        Download *done = manager.saveTo(QStringLiteral("127.0.0.1"), quick.port(), QStringLiteral("/done.bin"),
                                        folder.filePath(QStringLiteral("done.bin")));
        QVERIFY(waitDone(done));
        Download *running = manager.saveTo(QStringLiteral("127.0.0.1"), slow.port(), QStringLiteral("/run.bin"),
                                           folder.filePath(QStringLiteral("run.bin")));
        QVERIFY(runUntil([&] { return running->bytesReceived() == stall.size; }, 20000));
        DownloadsWindow *list = manager.window();
        list->show();
        // The key presses and the focus check further down need a window that is really on the
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(list));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : list->findChildren<QPushButton *>()) {
            if (button->text() == u"Cancel")
                cancel = button;
        }
        QVERIFY(cancel);
        list->list()->setFocus();
        // The newest row is chosen: it runs.
        QCOMPARE(list->list()->currentIndex().row(), 1);
        QVERIFY(cancel->isEnabled());
        QTest::keyClick(list->list(), Qt::Key_Up);
        QCOMPARE(list->list()->currentIndex().row(), 0);
        // Moving to the finished row is enough to close the button; no download changed its state.
        QVERIFY(!cancel->isEnabled());
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(list->list());
        QCOMPARE(table->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("done.bin"));
        QCOMPARE(table->tableInterface()->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("Finished, 2.00 MB"));
        QTest::keyClick(list->list(), Qt::Key_Down);
        QVERIFY(cancel->isEnabled());
        // Tab reaches Cancel; Space presses it.
        QTest::keyClick(list->list(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::keyClick(cancel, Qt::Key_Space);
        // The click by key reaches the chosen row's download, and the last line of the test shows
        // that the finished one kept its state.
        QCOMPARE(running->state(), State::Cancelled);
        QVERIFY(!cancel->isEnabled());
        QCOMPARE(list->statusOf(running), QStringLiteral("Cancelled"));
        QCOMPARE(list->statusOf(done), QStringLiteral("Finished, 2.00 MB"));
    }

    // A page load that turns out to be a file is handed over mid-way: the
    // file has everything, from the first byte to the last.
    void adoptedTransferIsCompleted()
    {
        Script script;
        script.fill = StreamingGopherServer::noise(9);
        script.size = 6 * MiB;
        script.chunk = 64 * 1024;
        // 6 MiB in chunks of 64 KiB are 96 chunks, which take about 0.2 s at 2 ms each. The
        // transfer is therefore still going on when it is handed over after the first 100000
        // bytes.
        script.pause = 2ms;
        StreamingGopherServer server(script);
        QTemporaryDir folder;
        QWidget window;
        DownloadManager manager(&window);
        manager.downloadFolder = folder.path();

        // Has no parent and is not deleted here: the manager takes the socket over in
        // adoptTransfer.
        auto *socket = new QTcpSocket;
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        socket->write("/files/data.bin\r\n");
        QByteArray head;
        // readAll empties the socket, so from then on these bytes exist only in head. That is why
        // head has to be handed over with the socket: without it the file would lack its
        // beginning.
        QVERIFY(runUntil([&] {
            head += socket->readAll();
            return head.size() >= 100000;
        }, 20000));
        manager.adoptTransfer(socket, head, server.address(QStringLiteral("/files/data.bin")));
        QCOMPARE(manager.downloads().size(), 1);
        Download *download = manager.downloads().first();
        QVERIFY(waitDone(download));
        QCOMPARE(download->state(), State::Finished);
        // With no chooseFile set, the manager picks the place itself: the download folder and the
        // last part of the selector.
        QCOMPARE(download->destination(), folder.filePath(QStringLiteral("data.bin")));
        QCOMPARE(sha256OfFile(download->destination()), sha256OfScript(script));

        // A second one with the same name does not replace the first.
        QCOMPARE(manager.freePathFor(QStringLiteral("data.bin")), folder.filePath(QStringLiteral("data (2).bin")));
    }
};

// QTEST_MAIN makes the application object the widgets need. The .moc file is included because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(DownloadsTest)
#include "tst_downloads.moc"
