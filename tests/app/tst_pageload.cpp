#include "app/AppDelegate.h"
#include "history/HistoryStore.h"
#include "loading/LoadControl.h"
#include "support/StreamingGopherServer.h"
#include "view/PageBuilder.h"
#include "support/TestGopherServer.h"

#include "support/RunUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTextBrowser>
#include <QTimer>

#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <memory>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int WaitMs = 240000; // a bound for a hang, far above any run

// Polls often: some conditions hold only for a moment of a build.
template <typename Condition>
bool waitUntil(Condition condition, int ms = WaitMs)
{
    return runUntil(condition, ms, 2);
}

void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

// A menu of items that all differ, large enough to take a while to build.
StreamingGopherServer::Script hugeMenu(qint64 items)
{
    static const char item[] = "1Item number 0000000\t/items/0000000\t127.0.0.1\t70\r\n";
    const qint64 length = sizeof item - 1;
    StreamingGopherServer::Script script;
    script.size = items * length;
    script.chunk = MiB;
    script.fill = [length](qint64 offset, char *out, qint64 count) {
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = offset + i;
            char c = item[at % length];
            if (c == '0')
                c = char('0' + (at / length) % 10);
            out[i] = c;
        }
    };
    return script;
}

// The transfer is over and the page is being built: the socket is closed,
// the final status not yet set.
bool building(const AppDelegate &d, qint64 size)
{
    return d.totalBytesReceived() == size && d.transfer() && !d.transfer()->running()
           && !d.statusLabel->text().startsWith(QLatin1String("Connected!"));
}

// The first screen of the page being built is on show.
bool firstScreen(const AppDelegate &d)
{
    return !d.contentView()->document()->isEmpty();
}

// The address space the process has mapped, in bytes.
qint64 addressSpaceBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Whether a thread can be started now.
bool threadStarts()
{
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

// Loads the huge page until its build runs (and its first screen shows).
bool loadUntilBuilding(AppDelegate &d, const StreamingGopherServer &huge, qint64 size, bool firstScreenShown)
{
    go(d, huge.address(QStringLiteral("/huge")));
    return waitUntil([&] { return building(d, size) && (!firstScreenShown || firstScreen(d)); });
}

// Visits in the history file, once every write has reached it.
int visits(AppDelegate &d)
{
    d.historyPrunePool->waitForDone();
    int count = 0;
    for (const QString &day : d.historyStore->historyDates())
        count += int(d.historyStore->entriesForDate(day).size());
    return count;
}

// Runs the event loop for a while: long enough for any cancelled build to
// have finished and anything it could still deliver to have arrived.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Loads of huge pages through the controller: the build runs off the main
// thread and is cancelled by whatever replaces the load.
class PageLoadTest : public QObject {
    Q_OBJECT
private slots:
    // Right after the last byte, or once the page's first screen is shown.
    void loadReplacedDuringBuildShowsOnlyTheNewPage_data()
    {
        QTest::addColumn<bool>("firstScreenShown");
        QTest::newRow("building") << false;
        QTest::newRow("first screen shown") << true;
    }
    void loadReplacedDuringBuildShowsOnlyTheNewPage()
    {
        QFETCH(bool, firstScreenShown);
        TestGopherServer small;
        small.setReply("/small", "iSmall page\tfake\t(NULL)\t0\r\n1Back\t/\t127.0.0.1\t70\r\n");
        const StreamingGopherServer::Script script = hugeMenu(400000);
        StreamingGopherServer huge(script);

        AppDelegate d;
        d.window->show();
        QVERIFY(loadUntilBuilding(d, huge, script.size, firstScreenShown));

        go(d, small.address(QStringLiteral("/small")));
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 1"));
        const QString page = QStringLiteral("  Small page\n[DIR] Back\n");
        QCOMPARE(d.contentView()->toPlainText(), page);
        settle(4000);
        QCOMPARE(d.contentView()->toPlainText(), page);
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 1"));
        QCOMPARE(d.linkCount(), 1);
    }

    // What Stop does: the clean-up of the load.
    void cleanupDuringBuildLeavesThePageEmpty_data()
    {
        loadReplacedDuringBuildShowsOnlyTheNewPage_data();
    }
    void cleanupDuringBuildLeavesThePageEmpty()
    {
        QFETCH(bool, firstScreenShown);
        const StreamingGopherServer::Script script = hugeMenu(400000);
        StreamingGopherServer huge(script);
        AppDelegate d;
        d.window->show();
        QVERIFY(loadUntilBuilding(d, huge, script.size, firstScreenShown));
        const QString status = d.statusLabel->text();

        d.cleanupConnection();
        settle(4000);
        QVERIFY(d.contentView()->document()->isEmpty());
        QCOMPARE(d.statusLabel->text(), status);
        QCOMPARE(d.linkCount(), 0);
        QVERIFY(d.receivedData().isEmpty());
    }

    // A load that ends without its page leaves the back/forward list and the
    // visit history as they were; the next page is recorded and pushed as
    // usual (running out of memory: outOfMemoryChild).
    void loadWithoutAPageRecordsNothing_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("Stop while building") << "stop";
        QTest::newRow("Stop on the first screen") << "stop on first screen";
        QTest::newRow("menu of too many items") << "too many items";
    }
    void loadWithoutAPageRecordsNothing()
    {
        QFETCH(QString, ending);
        const bool tooMany = ending == QLatin1String("too many items");
        const StreamingGopherServer::Script script = hugeMenu(tooMany ? View::MaxMenuItems + 1 : 400000);
        StreamingGopherServer huge(script);
        TestGopherServer small;
        small.setReply("/page-a", "iPage A\tfake\t(NULL)\t0\r\n");
        small.setReply("/page-b", "iPage B\tfake\t(NULL)\t0\r\n");
        QTemporaryDir historyDir;
        AppDelegate d;
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        d.window->show();
        // The first page after start-up is pushed, not recorded.
        for (const char *page : {"/page-a", "/page-b"}) {
            go(d, small.address(QString::fromLatin1(page)));
            QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        }
        const QStringList list{small.address(QStringLiteral("/page-a")), small.address(QStringLiteral("/page-b"))};
        QCOMPARE(d.history(), list);
        QCOMPARE(visits(d), 1);

        if (tooMany) {
            go(d, huge.address(QStringLiteral("/huge")));
            QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
            QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error 27)"));
            QVERIFY(d.contentView()->toPlainText().contains(QLatin1String("too many to show")));
        } else {
            QVERIFY(loadUntilBuilding(d, huge, script.size, ending.endsWith(QLatin1String("first screen"))));
            d.loadControl->stop();
            QCOMPARE(d.statusLabel->text(), LoadControl::stoppedText());
            settle(2000);
            QVERIFY(d.contentView()->document()->isEmpty());
        }
        QCOMPARE(d.history(), list);
        QCOMPARE(d.historyIndex(), 1);
        QCOMPARE(visits(d), 1);
        QVERIFY(!d.ForwardButton->isEnabled());
        QVERIFY(d.savetohistory()); // still owed to the next page

        go(d, small.address(QStringLiteral("/page-a")));
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.history(), list + QStringList{small.address(QStringLiteral("/page-a"))});
        QCOMPARE(visits(d), 2);
        d.backClicked();
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Page B\n"));
    }

    // A large page counts as shown from its first screen: the reader who
    // leaves it before the rest is built has seen it (and may have used its
    // links), so it is pushed and recorded like a whole page.
    void leavingAFirstScreenRecordsItsPage_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::newRow("link") << "link";
        QTest::newRow("Go") << "go";
        QTest::newRow("Reload") << "reload";
        QTest::newRow("quit") << "quit";
        // Nowhere to go: the page stays, recorded once.
        QTest::newRow("Forward at the end") << "forward";
    }
    void leavingAFirstScreenRecordsItsPage()
    {
        QFETCH(QString, leaving);
        const StreamingGopherServer::Script script = hugeMenu(400000);
        StreamingGopherServer huge(script);
        TestGopherServer small;
        small.setReply("/page-a", "iPage A\tfake\t(NULL)\t0\r\n");
        small.setReply("/page-b", "iPage B\tfake\t(NULL)\t0\r\n");
        const QString pageA = small.address(QStringLiteral("/page-a"));
        const QString pageB = small.address(QStringLiteral("/page-b"));
        const QString big = huge.address(QStringLiteral("/huge"));
        QTemporaryDir historyDir;
        const auto store = std::make_shared<HistoryStore>(historyDir.path());
        auto owned = std::make_unique<AppDelegate>();
        AppDelegate &d = *owned;
        d.historyStore = store;
        d.window->show();
        go(d, pageA);
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QVERIFY(loadUntilBuilding(d, huge, script.size, true));
        QVERIFY(!d.goButton->isEnabled());

        if (leaving == QLatin1String("quit")) {
            owned.reset();
            QCOMPARE(store->entriesForDate(store->historyDates().value(0)).size(), 1);
            QVERIFY(store->entriesForDate(store->historyDates().value(0)).first().endsWith(big));
            return;
        }
        if (leaving == QLatin1String("link"))
            d.textViewClickedOnLink(d.contentView(), pageB, 0);
        else if (leaving == QLatin1String("go"))
            go(d, pageB);
        else if (leaving == QLatin1String("reload"))
            d.loadControl->reloadAction->trigger();
        else
            d.forwardClicked();
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QVERIFY(d.statusLabel->text().startsWith(QLatin1String("Connected!")));
        if (leaving == QLatin1String("reload") || leaving == QLatin1String("forward")) {
            // Reload: shown twice, pushed once.
            QCOMPARE(d.history(), (QStringList{pageA, big}));
            QCOMPARE(d.historyIndex(), 1);
            QCOMPARE(visits(d), leaving == QLatin1String("reload") ? 2 : 1);
            QCOMPARE(d.linkCount(), 400000);
            return;
        }
        QCOMPARE(d.history(), (QStringList{pageA, big, pageB}));
        QCOMPARE(d.historyIndex(), 2);
        QCOMPARE(visits(d), 2);
        QCOMPARE(store->entriesForDate(store->historyDates().value(0)).last().section(QStringLiteral(" - "), 1), big);

        // Back leads to it, and from it to the page before.
        d.backClicked();
        QCOMPARE(d.addressBar->text(), big);
        QVERIFY(waitUntil([&] { return building(d, script.size) && firstScreen(d); }));
        QVERIFY(d.BackButton->isEnabled());
        d.backClicked();
        QCOMPARE(d.addressBar->text(), pageA);
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Page A\n"));
        QCOMPARE(d.history(), (QStringList{pageA, big, pageB}));
        QCOMPARE(d.historyIndex(), 0);
        QCOMPARE(visits(d), 4);
    }

    // A large page shows its first screen while the rest is built; the whole
    // page then takes its place where the reader is, and the load ends.
    void firstScreenThenTheWholePage()
    {
        const StreamingGopherServer::Script script = hugeMenu(400000);
        StreamingGopherServer huge(script);
        AppDelegate d;
        d.window->resize(800, 600);
        d.window->show();
        QVERIFY(loadUntilBuilding(d, huge, script.size, true));
        const QString start = d.contentView()->toPlainText();
        QVERIFY(start.startsWith(QLatin1String("[DIR] Item number 0000000\n[DIR] Item number 1111111\n")));
        QVERIFY(!d.goButton->isEnabled());
        QCOMPARE(d.linkCount(), 0);

        // The reader selects a line and scrolls down meanwhile.
        QTextCursor selection(d.contentView()->document());
        selection.setPosition(30);
        selection.setPosition(40, QTextCursor::KeepAnchor);
        d.contentView()->setTextCursor(selection);
        QScrollBar *bar = d.contentView()->verticalScrollBar();
        QVERIFY(bar->maximum() > 100);
        bar->setValue(bar->maximum() / 2);
        const int place = bar->value();

        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 19.07 MB, Links: 400000"));
        QCOMPARE(d.linkCount(), 400000);
        QVERIFY(d.contentView()->toPlainText().startsWith(start));
        QCOMPARE(bar->value(), place);
        QCOMPARE(d.contentView()->textCursor().anchor(), 30);
        QCOMPARE(d.contentView()->textCursor().position(), 40);
    }

    // Running out of memory ends the load with a failure the user can read,
    // and the window goes on. Each row runs in a process of its own under an
    // address-space limit: the response does not fit; its page would not (a
    // menu or a text); no thread can be started: the build runs on a thread
    // it kept, finds no room for the page, and painting must do without new
    // threads.
    void outOfMemoryEndsTheLoad_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("while receiving") << QByteArray("receiving");
        QTest::newRow("while building") << QByteArray("building");
        QTest::newRow("while building a text") << QByteArray("building a text");
        QTest::newRow("no thread for the build") << QByteArray("no thread");
    }
    void outOfMemoryEndsTheLoad()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The address sanitizer reserves more address space than any limit leaves.");
#endif
        QFETCH(QByteArray, row);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMERE_OUT_OF_MEMORY_ROW"), QString::fromLatin1(row));
        // A thread that has ended leaves its stack for the next one, which
        // then needs no memory to start.
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.pthread.stack_cache_size=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("outOfMemoryChild")});
        const bool finished = child.waitForFinished(WaitMs);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray output = child.readAll();
        QVERIFY2(finished, output.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : PageLoadTest::outOfMemoryChild()"), output.constData());
    }
    void outOfMemoryChild()
    {
        const QByteArray row = qgetenv("QUILLMERE_OUT_OF_MEMORY_ROW");
        if (row.isEmpty())
            QSKIP("Runs as a process of its own for outOfMemoryEndsTheLoad.");
        const bool receiving = row == "receiving";
        const bool noThread = row == "no thread";
        // Receiving: a response far larger than the memory left, with no
        // page-size limit to stop it first. Building: a menu or text whose
        // bytes fit but whose page (hundreds of bytes an item, several a
        // byte) does not. No thread: a small menu, with room for no stack.
        StreamingGopherServer::Script script = hugeMenu(receiving ? 40000000 : 1000000);
        if (row == "building a text") {
            script.size = 60 * MiB;
            script.fill = StreamingGopherServer::textLines(80);
        } else if (noThread) {
            script = hugeMenu(3);
        }
        StreamingGopherServer server(script);
        TestGopherServer small;
        small.setReply("/small", "iSmall page\tfake\t(NULL)\t0\r\n");
        QTemporaryDir historyDir;
        AppDelegate d;
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        d.pageSizeLimit = std::numeric_limits<std::int64_t>::max();
        d.window->show();
        // The first page after start-up, which is pushed but never recorded.
        go(d, small.address(QStringLiteral("/small")));
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        settle(100);
        // Painted under the limit below.
        QImage canvas(1200, 1200, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        // The stack the last page's build left is taken (and, joined, given
        // back): a new thread has to map one of its own.
        QVERIFY(threadStarts());

        rlimit saved{};
        getrlimit(RLIMIT_AS, &saved);
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(addressSpaceBytes() + (receiving ? 300 : noThread ? 4 : 250) * MiB);
        QCOMPARE(setrlimit(RLIMIT_AS, &limited), 0);
        go(d, server.address(QStringLiteral("/huge")));
        const bool ended = waitUntil([&] { return d.goButton->isEnabled(); });
        const bool threadsStart = threadStarts();
        {
            // Blended, not a plain fill: the raster engine hands its spans
            // to the pool and waits for every part.
            QPainter painter(&canvas);
            painter.fillRect(canvas.rect(), QColor(0, 0, 255, 128));
        }
        setrlimit(RLIMIT_AS, &saved);
        QVERIFY(ended);
        QCOMPARE(canvas.pixelColor(600, 1100).blue(), 255);
        QVERIFY(canvas.pixelColor(600, 1100).red() < 192);
        QVERIFY(threadsStart != noThread); // what the row is about
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error 12)"));
        QVERIFY(!d.failedImage->isHidden());
        QVERIFY(d.receivedData().isEmpty());
        // It ran out where the row says, and a page says so.
        QCOMPARE(d.totalBytesReceived() == script.size, !receiving);
        if (!receiving)
            QVERIFY2(d.contentView()->toPlainText().contains(QLatin1String("MB of memory, more than the")),
                     qPrintable(d.contentView()->toPlainText()));
        // Without a page, nothing is pushed or recorded.
        const QStringList list{small.address(QStringLiteral("/small"))};
        QCOMPARE(d.history(), list);
        QCOMPARE(visits(d), 0);

        go(d, small.address(QStringLiteral("/small")));
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 0"));
        QCOMPARE(d.history(), list + list);
        QCOMPARE(visits(d), 1);
    }

    // Past the page-size limit nothing more is held: without a taker the load
    // fails and the page says why.
    void oversizedResponseWithoutTaker()
    {
        StreamingGopherServer::Script script = hugeMenu(100000);
        StreamingGopherServer server(script);
        AppDelegate d;
        d.pageSizeLimit = MiB;
        // Whatever the program connects (the question), here nothing takes it.
        disconnect(d.page(), &Page::responseTooLarge, nullptr, nullptr);
        d.window->show();
        go(d, server.address(QStringLiteral("/big")));
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error 27)"));
        QVERIFY(!d.failedImage->isHidden());
        QVERIFY(d.contentView()->toPlainText().contains(QLatin1String("larger than 1 MB")));
        QVERIFY(d.receivedData().isEmpty());
        QVERIFY(!d.transfer());
    }

    // With a taker, it gets the open connection and the bytes so far, and
    // the two together are the whole response.
    void oversizedResponseHandedOver()
    {
        StreamingGopherServer::Script script = hugeMenu(100000);
        StreamingGopherServer server(script);
        AppDelegate d;
        d.pageSizeLimit = MiB;
        disconnect(d.page(), &Page::responseTooLarge, nullptr, nullptr); // the test is the only taker
        d.window->show();

        std::unique_ptr<QTcpSocket> taken;
        QByteArray bytes;
        QString takenAddress;
        bool ended = false;
        connect(&d, &AppDelegate::responseTooLarge, this,
                [&](QTcpSocket *socket, const QByteArray &soFar, const QString &address) {
                    taken.reset(socket);
                    bytes = soFar;
                    takenAddress = address;
                    connect(socket, &QTcpSocket::readyRead, this, [&] { bytes += taken->readAll(); });
                    connect(socket, &QTcpSocket::disconnected, this, [&] { ended = true; });
                    bytes += socket->readAll();
                });
        const QString address = server.address(QStringLiteral("/big"));
        go(d, address);
        QVERIFY(waitUntil([&] { return ended; }));
        bytes += taken->readAll();
        QCOMPARE(takenAddress, address);
        QCOMPARE(bytes.size(), script.size);
        QByteArray expected(script.size, Qt::Uninitialized);
        script.fill(0, expected.data(), script.size);
        QVERIFY(bytes == expected);

        QVERIFY(d.goButton->isEnabled());
        QVERIFY(!d.transfer());
        QVERIFY(d.receivedData().isEmpty());
        QVERIFY(d.contentView()->toPlainText().contains(QLatin1String("larger than 1 MB")));
    }
};

QTEST_MAIN(PageLoadTest)
#include "tst_pageload.moc"
