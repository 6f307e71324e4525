// The response of a page on show, put away in the cache folder: saved byte
// for byte, shown as source, and gone with its page; where no file can be
// written it stays in memory and the page loads and saves all the same.
#include "app/AppDelegate.h"
#include "downloads/DownloadManager.h"
#include "items/ItemActions.h"
#include "page/Page.h"
#include "source/PageSource.h"
#include "support/RunUntil.h"
#include "support/TestGopherServer.h"
#include "view/PageView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 60000;

// About `size`: text first (a page, not a file's notice), then lines of every
// byte value, CR LF and LF line ends, "." and ".." lines, and a "." line last.
QByteArray everyByteResponse(qsizetype size)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 96 * 1024; ++i)
        bytes += "Line " + QByteArray::number(i) + " of plain text before the bytes\r\n";
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    while (bytes.size() < size)
        bytes += all + "\r\n.\r\n..\r\n\n.\n" + all.sliced(128) + "\r\r\n";
    bytes += ".\r\n";
    return bytes;
}

// Descriptors and mappings of this process that refer to files in `folder`.
int openFilesIn(const QString &folder)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        count += QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(folder) ? 1 : 0;
    return count;
}

int mappingsOf(const QString &folder)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return int(maps.readAll().count(QFile::encodeName(folder).constData()));
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class ResponseKeptTest : public QObject {
    Q_OBJECT

private slots:
    void savedAndShownFromTheCacheFolder_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qsizetype>("size");
        constexpr qsizetype MiB = 1024 * 1024;
        QTest::newRow("writable") << QStringLiteral("writable") << MiB;
        // The file's pages take the place of the memory the build reads.
        QTest::newRow("writable, its memory replaced") << QStringLiteral("writable") << 12 * MiB;
        QTest::newRow("read-only folder") << QStringLiteral("read-only") << MiB;
        QTest::newRow("not a folder") << QStringLiteral("not a folder") << MiB;
        QTest::newRow("file-size limit") << QStringLiteral("size limit") << MiB;
    }
    void savedAndShownFromTheCacheFolder()
    {
        QFETCH(QString, how);
        QFETCH(qsizetype, size);
        QTemporaryDir home;
        QString cache = home.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(cache));
        if (how == u"read-only") {
            QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // The owner of every file writes anywhere: a folder no one can write.
            if (geteuid() == 0)
                cache = QStringLiteral("/proc/self");
        } else if (how == u"not a folder") {
            QFile plain(home.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.close();
            cache = plain.fileName();
        }
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        const QString folder = cache + QStringLiteral("/Quillmere");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (how == u"size limit") {
            // A full disk, as a write sees it; the process is not ended for it.
            rlimit limited = saved;
            limited.rlim_cur = 256 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }

        const QByteArray reply = everyByteResponse(size);
        TestGopherServer server;
        server.setReply("/bytes.txt", reply);
        server.setReply("/small", "iSmall page\tfake\t(NULL)\t0\r\n");
        QTemporaryDir saves;
        const QString savedPath = saves.filePath(QStringLiteral("page.txt"));
        {
            AppDelegate d;
            d.window->resize(800, 600);
            d.window->show();
            DownloadManager *manager = d.itemActions->downloads();
            manager->downloadFolder = saves.path();
            manager->chooseFile = [&](const QString &, std::function<void(const QString &)> done) { done(savedPath); };
            QSignalSpy kept(d.page(), &Page::responseKept);
            d.addressBar->setText(server.address(QStringLiteral("/bytes.txt")));
            d.goClicked();
            QVERIFY(runUntil([&] { return kept.size() == 1; }, WaitMs));
            setrlimit(RLIMIT_FSIZE, &saved);
            QVERIFY2(d.statusLabel->text().startsWith(QLatin1String("Connected!")), qPrintable(d.statusLabel->text()));
            QVERIFY(d.contentView()->document()->toPlainText().startsWith(QLatin1String("Line 0 of plain text")));

            const bool inFile = how == u"writable";
            QCOMPARE(d.page()->response().inFile(), inFile);
            // One nameless file, no name in the folder, mapped only when asked
            // (once the build, which read it in place of the memory, lets go).
            QCOMPARE(openFilesIn(folder), inFile ? 1 : 0);
            QCOMPARE(entriesOf(folder), QStringList());
            QVERIFY(runUntil([&] { return mappingsOf(folder) == 0; }, WaitMs));

            d.itemActions->savePageAs();
            QVERIFY2(d.itemActions->lastMessage().isEmpty(), qPrintable(d.itemActions->lastMessage()));
            QFile savedFile(savedPath);
            QVERIFY(savedFile.open(QIODevice::ReadOnly));
            QVERIFY(savedFile.readAll() == reply);
            QCOMPARE(mappingsOf(folder), 0);

            // The source is built from the same bytes.
            d.pageSource->show();
            QVERIFY(runUntil([&] { return !d.pageSource->building(); }, WaitMs));
            QVERIFY(d.pageSource->view()->document()->toPlainText().startsWith(QLatin1String("Line 0 of plain text")));
            QVERIFY(d.receivedData() == reply);

            // Another page takes its place: nothing of the response is left.
            d.addressBar->setText(server.address(QStringLiteral("/small")));
            d.goClicked();
            QVERIFY(runUntil([&] { return d.statusLabel->text().startsWith(QLatin1String("Connected!")); }, WaitMs));
            QVERIFY(runUntil([&] { return openFilesIn(folder) == 0 && mappingsOf(folder) == 0; }, WaitMs));
            QVERIFY(d.page()->response().isEmpty() || !d.page()->response().inFile());
        }
        QCOMPARE(entriesOf(folder), QStringList());
        if (how == u"read-only")
            QFile::setPermissions(home.filePath(QStringLiteral("cache")), QFileDevice::ReadOwner
                                  | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CACHE_HOME", oldCache);
    }

    // A small page stays in memory: a file would cost more than it saves.
    void smallPageStaysInMemory()
    {
        TestGopherServer server;
        server.setReply("/small", "iSmall page\tfake\t(NULL)\t0\r\n");
        AppDelegate d;
        d.addressBar->setText(server.address(QStringLiteral("/small")));
        d.goClicked();
        QVERIFY(runUntil([&] { return d.statusLabel->text().startsWith(QLatin1String("Connected!")); }, WaitMs));
        QVERIFY(!d.page()->response().inFile());
        QCOMPARE(d.receivedData(), QByteArray("iSmall page\tfake\t(NULL)\t0\r\n"));
    }
};

QTEST_MAIN(ResponseKeptTest)
#include "tst_responsekept.moc"
