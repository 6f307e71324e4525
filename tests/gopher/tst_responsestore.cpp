// A response kept in a nameless file of the cache folder, or in memory where
// no file can be written there.

#include "gopher/ResponseStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using Gopher::ResponseStore;

namespace {

// Every byte value, CR LF and bare line ends, "." lines (also ".." and a
// last "." without its line end), NULs: nothing may be changed on the way.
QByteArray everyByte(qsizetype size)
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    bytes += "\r\n.\r\n..\r\nline\n.\n\r\r\n";
    while (bytes.size() < size)
        bytes += bytes.left(size - bytes.size());
    bytes += "\r\n.";
    return bytes;
}

} // namespace

class ResponseStoreTest : public QObject {
    Q_OBJECT
private slots:
    // The bytes come back exactly, from a file nobody can open by name,
    // and stay readable while a mapping lives, even after the store has gone.
    void keepsBytesInANamelessFile_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("a few bytes") << qsizetype(300);
        QTest::newRow("several MB, not a whole page") << qsizetype(5 * 1024 * 1024 + 7);
    }
    void keepsBytesInANamelessFile()
    {
        QFETCH(qsizetype, size);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray bytes = everyByte(size);
        ResponseStore::Mapped mapped;
        {
            const ResponseStore store = ResponseStore::keep(bytes, folder.path());
            QVERIFY(store.inFile());
            QCOMPARE(store.size(), bytes.size());
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
            mapped = store.map();
            QVERIFY(mapped.bytes() == QByteArrayView(bytes));
            // A copy shares the file.
            const ResponseStore copy = store;
            QVERIFY(copy.map().bytes() == QByteArrayView(bytes));
        }
        QVERIFY(mapped.rawData() == bytes);
    }

    // Where no file can be written, the bytes stay in memory and read the same.
    void fallsBackToMemory_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no such folder, none can be made") << QStringLiteral("blocked");
        QTest::newRow("a file system without files") << QStringLiteral("proc");
        QTest::newRow("full (a file-size limit)") << QStringLiteral("full");
    }
    void fallsBackToMemory()
    {
        QFETCH(QString, how);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray bytes = everyByte(3 * 1024 * 1024);
        QString where = folder.path();
        if (how == u"blocked") {
            // A file where the folder's parent would be.
            QFile plain(folder.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.close();
            where = plain.fileName() + QStringLiteral("/cache");
        } else if (how == u"proc") {
            where = QStringLiteral("/proc/self");
        }
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (how == u"full") {
            rlimit limited = saved;
            limited.rlim_cur = 1024 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        const ResponseStore store = ResponseStore::keep(bytes, where);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!store.inFile());
        QCOMPARE(store.size(), bytes.size());
        QVERIFY(store.map().bytes() == QByteArrayView(bytes));
        // Nothing of a file that failed halfway is left behind.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 how == u"blocked" ? QStringList{QStringLiteral("plain")} : QStringList());
    }

    // The memory of the bytes is replaced by the file's pages: the same bytes
    // at the same address, now of the file, let go of and read again as
    // often as need be, and valid after the store has gone.
    void replacesTheMemoryOfTheBytes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("capacity");
        QTest::newRow("a block of its own, not a whole page") << qsizetype(9 * 1024 * 1024 + 3) << qsizetype(64 * 1024 * 1024);
        QTest::newRow("a block that may be the heap's") << qsizetype(9 * 1024 * 1024 + 3) << qsizetype(0);
    }
    void replacesTheMemoryOfTheBytes()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, capacity);
        QTemporaryDir folder;
        const QByteArray expected = everyByte(size);
        QByteArray bytes;
        bytes.reserve(capacity);
        bytes += expected;
        const bool replaces = capacity > 0;
        const char *at = bytes.constData();
        const auto mapsOfFolder = [&] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) ? maps.readAll().count(QFile::encodeName(folder.path()).constData())
                                                  : -1;
        };
        {
            const ResponseStore store = ResponseStore::keep(bytes, folder.path());
            QVERIFY(store.inFile());
            QVERIFY(store.map().bytes() == QByteArrayView(expected));
            // Not the bytes it was made of.
            QVERIFY(!store.replacePages(expected));
            QCOMPARE(store.replacePages(bytes), replaces);
        }
        QCOMPARE(bytes.constData(), at);
        QCOMPARE(mapsOfFolder() > 0, replaces);
        for (int i = 0; i < 3 && replaces; ++i) {
            QVERIFY(bytes == expected);
            ResponseStore::dropReadPages(bytes);
        }
        QVERIFY(bytes == expected);
        bytes = QByteArray();
#if !defined(__SANITIZE_ADDRESS__)
        // (AddressSanitizer's allocator keeps freed blocks mapped a while.)
        QCOMPARE(mapsOfFolder(), 0);
#endif
        // Bytes kept in memory have no file's pages.
        QVERIFY(!ResponseStore::held(expected).replacePages(expected));
    }

    void emptyResponse()
    {
        QTemporaryDir folder;
        const ResponseStore store = ResponseStore::keep(QByteArray(), folder.path());
        QVERIFY(store.isEmpty());
        QVERIFY(store.map().bytes().isEmpty());
        QVERIFY(ResponseStore().map().bytes().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ResponseStoreTest)
#include "tst_responsestore.moc"
