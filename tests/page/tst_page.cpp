#include "page/Page.h"

#include "app/AppDelegate.h"
#include "gopher/Transfer.h"
#include "history/HistoryStore.h"
#include "page/PageStatus.h"
#include "support/RunUntil.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"
#include "view/PageBuilder.h"
#include "view/PageView.h"
#include "view/TextDecoding.h"
#include "base/Settings.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

namespace {

constexpr int WaitMs = 240000; // a bound for a hang, far above any run
constexpr qint64 MiB = 1024 * 1024;

template <typename Condition>
bool waitUntil(Condition condition, int ms = WaitMs)
{
    return runUntil(condition, ms, 2);
}

// Runs the event loop for a while, whatever happens.
void settle(int ms)
{
    runUntil([] { return false; }, ms);
}

// A port nothing listens on: a connection to it is refused.
quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QByteArray menuOf(const TestGopherServer &server, const char *name)
{
    const QByteArray port = QByteArray::number(server.port());
    return QByteArray("1") + name + "\t/" + name + "\t127.0.0.1\t" + port + "\r\n" + "7Find\t/find\t127.0.0.1\t"
        + port + "\r\n.\r\n";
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

// Two pages side by side in one window, as tabs will hold them.
struct TwoPages {
    QWidget window;
    PageView *viewA = new PageView;
    PageView *viewB = new PageView;
    std::unique_ptr<Page> a;
    std::unique_ptr<Page> b;

    TwoPages()
    {
        auto *row = new QHBoxLayout(&window);
        row->addWidget(viewA);
        row->addWidget(viewB);
        window.resize(800, 400);
        window.show();
        a = std::make_unique<Page>(viewA, &window);
        b = std::make_unique<Page>(viewB, &window);
        // The sheets stay shut: only what the prompt holds is looked at.
        for (Page *page : {a.get(), b.get()})
            QObject::connect(&page->searchPrompt(), &SearchPrompt::sheetRequested, &window, [](QDialog *) {});
    }
};

// Everything a page may still send, counted.
struct Arrivals : QObject {
    int count = 0;
    explicit Arrivals(Page *page)
    {
        const auto seen = [this] { ++count; };
        connect(page, &Page::loadStarted, this, seen);
        connect(page, &Page::loadFinished, this, seen);
        connect(page, &Page::loadFailed, this, seen);
        connect(page, &Page::pageAboutToBeReplaced, this, seen);
        connect(page, &Page::visited, this, seen);
        connect(page, &Page::statusChanged, this, seen);
        connect(page, &Page::backForwardChanged, this, seen);
        connect(page, &Page::pageShown, this, seen);
    }
};

} // namespace

class PageTest : public QObject {
    Q_OBJECT

private slots:
    // Each case starts from no settings: an encoding chosen for the test
    // server's host by an earlier run would change what a page reads as.
    void init()
    {
        Settings::open()->clear();
    }

    // Two pages of one window load at the same time, one to its page and
    // one to a failure; each keeps its own status, list and search prompt.
    void twoPagesLoadAtOnce()
    {
        TestGopherServer serverA;
        serverA.setReply("/a", menuOf(serverA, "docs"));
        serverA.setReply("/docs", "A text page\r\n");
        TestGopherServer serverB;
        serverB.setReply("/b", menuOf(serverB, "more"));
        const QString refused = QStringLiteral("gopher://127.0.0.1:%1/b").arg(refusingPort());

        TwoPages pages;
        Page &a = *pages.a;
        Page &b = *pages.b;
        QSignalSpy finishedA(&a, &Page::loadFinished);
        QSignalSpy failedA(&a, &Page::loadFailed);
        QSignalSpy finishedB(&b, &Page::loadFinished);
        QSignalSpy failedB(&b, &Page::loadFailed);

        const QString pageA = serverA.address(QStringLiteral("/a"));
        QVERIFY(a.open(pageA, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(b.open(refused, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(a.status().busy);
        QVERIFY(b.status().busy);
        QCOMPARE(a.address(), pageA);
        QCOMPARE(b.address(), refused);

        QVERIFY(waitUntil([&] { return !a.status().busy && !b.status().busy; }));
        QCOMPARE(finishedA.count(), 1);
        QCOMPARE(failedA.count(), 0);
        QCOMPARE(finishedB.count(), 0);
        QCOMPARE(failedB.count(), 1);
        QCOMPARE(a.status().icon, PageStatus::Icon::Connected);
        QCOMPARE(a.status().text, QStringLiteral("Connected! Size: 0.00 MB, Links: 2"));
        QCOMPARE(b.status().icon, PageStatus::Icon::Failed);
        QVERIFY(b.status().text.startsWith(QStringLiteral("Failed... (error ")));
        QCOMPARE(a.backForward().addresses(), QStringList{pageA});
        QVERIFY(b.backForward().addresses().isEmpty());
        QVERIFY(!a.savetohistory());
        QVERIFY(b.savetohistory()); // its Go is still owed its push
        QVERIFY(pages.viewA->toPlainText().contains(QStringLiteral("docs")));
        QVERIFY(pages.viewB->document()->isEmpty());

        // A search item of A's page asks A's prompt, not B's.
        QVERIFY(a.linkClicked(QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(serverA.port())));
        QCOMPARE(a.searchPrompt().pending().selector, QStringLiteral("/find"));
        QCOMPARE(a.searchPrompt().pending().port, qint64(serverA.port()));
        QVERIFY(b.searchPrompt().pending().selector.isEmpty());

        // B loads while A rests: A's status and list stay as they were.
        QSignalSpy statusA(&a, &Page::statusChanged);
        QSignalSpy listA(&a, &Page::backForwardChanged);
        const PageStatus restingA = a.status();
        const QString pageB = serverB.address(QStringLiteral("/b"));
        QVERIFY(b.open(pageB, std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(waitUntil([&] { return finishedB.count() == 1; }));
        QCOMPARE(b.status().icon, PageStatus::Icon::Connected);
        QCOMPARE(b.backForward().addresses(), QStringList{pageB});
        QCOMPARE(statusA.count(), 0);
        QCOMPARE(listA.count(), 0);
        QCOMPARE(a.status(), restingA);
        QCOMPARE(a.backForward().addresses(), QStringList{pageA});

        // A follows a link and goes back; B's list does not move.
        QVERIFY(a.linkClicked(serverA.address(QStringLiteral("/docs"))));
        QVERIFY(waitUntil([&] { return finishedA.count() == 2; }));
        QCOMPARE(a.backForward().index(), 1);
        QVERIFY(a.canGoBack());
        a.back();
        QVERIFY(waitUntil([&] { return finishedA.count() == 3; }));
        QCOMPARE(a.backForward().index(), 0);
        QCOMPARE(b.backForward().index(), 0);
        QVERIFY(!b.canGoBack());
        QCOMPARE(b.address(), pageB);
    }

    // A page read again in another encoding, a large one (first screen and
    // all) too, is the same page: no request, no load, no visit, no push,
    // and leaving it records only the page that follows.
    void readAgainInAnotherEncoding()
    {
        TestGopherServer server;
        QByteArray large;
        while (large.size() <= View::FirstScreenFrom)
            large += "Price: 5 \x80 a line\r\n";
        server.setReply("/large", large);
        server.setReply("/small", "Small\r\n");
        TwoPages pages;
        Page &a = *pages.a;
        QSignalSpy started(&a, &Page::loadStarted);
        QSignalSpy finished(&a, &Page::loadFinished);
        QSignalSpy visited(&a, &Page::visited);
        QSignalSpy shown(&a, &Page::pageShown);
        QSignalSpy encodingChanged(&a, &Page::encodingChanged);
        QVERIFY(a.open(server.address(QStringLiteral("/small")), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(waitUntil([&] { return finished.count() == 1; }));
        QVERIFY(a.open(server.address(QStringLiteral("/large")), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(waitUntil([&] { return finished.count() == 2; }));
        QCOMPARE(a.encoding(), View::TextEncoding::Automatic);
        QVERIFY(pages.viewA->toPlainText().startsWith(u"Price: 5 \u0080 a line"_qs));
        QVERIFY(a.canRebuild());
        const int requests = int(server.requests.size());
        const QStringList list = a.backForward().addresses();
        QCOMPARE(visited.count(), 1);
        QTextDocument *before = pages.viewA->document();

        a.chooseEncoding(View::TextEncoding::Windows1252);
        QCOMPARE(a.encoding(), View::TextEncoding::Windows1252);
        QCOMPARE(encodingChanged.count(), 1);
        QVERIFY(waitUntil([&] { return shown.count() == 3; }));
        QVERIFY(pages.viewA->document() != before);
        QVERIFY(pages.viewA->toPlainText().startsWith(u"Price: 5 € a line"_qs));
        QCOMPARE(int(server.requests.size()), requests);
        QCOMPARE(started.count(), 2);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(visited.count(), 1);
        QCOMPARE(a.backForward().addresses(), list);
        QCOMPARE(a.status().icon, PageStatus::Icon::Connected);
        QVERIFY(!a.status().busy);

        QVERIFY(a.open(server.address(QStringLiteral("/small")), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(waitUntil([&] { return finished.count() == 3; }));
        QCOMPARE(visited.count(), 2);
        QCOMPARE(a.backForward().addresses().size(), 3);
        // The host's pages are read so from now on.
        QCOMPARE(a.encoding(), View::TextEncoding::Windows1252);
        a.chooseEncoding(View::TextEncoding::Automatic);
        QCOMPARE(View::storedEncoding(u"127.0.0.1"), View::TextEncoding::Automatic);
    }

    void deletedDuringItsTransfer()
    {
        StreamingGopherServer::Script script;
        script.size = 64 * MiB;
        script.chunk = 4096;
        script.pause = std::chrono::milliseconds(5);
        script.fill = StreamingGopherServer::textLines(80);
        StreamingGopherServer server(script);

        TwoPages pages;
        Arrivals arrivals(pages.a.get());
        Arrivals others(pages.b.get());
        QVERIFY(pages.a->open(server.address(QStringLiteral("/slow")), std::nullopt,
                              {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(waitUntil([&] { return pages.a->totalBytesReceived() > 0; }));
        QVERIFY(pages.a->transfer() && pages.a->transfer()->running());
        const int before = arrivals.count;
        pages.a.reset();
        settle(300);
        QCOMPARE(arrivals.count, before);
        QCOMPARE(others.count, 0);
        // The connection went with the page: the server can send no more.
        const qint64 sent = server.bytesSent();
        settle(200);
        QCOMPARE(server.bytesSent(), sent);
        QVERIFY(pages.viewA->document()->isEmpty());
    }

    // A page deleted while its large menu is built: the build is cancelled
    // and neither its first screen nor its page arrives.
    void deletedDuringItsBuild_data()
    {
        QTest::addColumn<bool>("firstScreenShown");
        QTest::newRow("before its first screen") << false;
        QTest::newRow("with its first screen") << true;
    }

    void deletedDuringItsBuild()
    {
        QFETCH(bool, firstScreenShown);
        const StreamingGopherServer::Script script = hugeMenu(400000);
        StreamingGopherServer server(script);

        TwoPages pages;
        Arrivals arrivals(pages.a.get());
        QVERIFY(pages.a->open(server.address(QStringLiteral("/huge")), std::nullopt,
                              {Page::Reading::Stored, Page::Record::Push}));
        const auto building = [&] {
            return pages.a->totalBytesReceived() == script.size && pages.a->transfer()
                && !pages.a->transfer()->running();
        };
        QVERIFY(waitUntil(building));
        if (firstScreenShown)
            QVERIFY(waitUntil([&] { return pages.a->firstScreenOnShow(); }));
        QVERIFY(pages.a->status().busy);
        const int before = arrivals.count;
        pages.a.reset();
        settle(firstScreenShown ? 1500 : 2500);
        QCOMPARE(arrivals.count, before);
        // Nothing of the page replaced what the view showed.
        QVERIFY(pages.viewA->toPlainText().size() < 64 * 1024);
    }

    // A page going frees the page its view shows away from the main thread,
    // before the view itself goes: taking a large page apart there would
    // hold up the window.
    void deletedWithItsPageShown()
    {
        TwoPages pages;
        auto *shown = new QTextDocument;
        shown->setPlainText(QStringLiteral("a page on show"));
        pages.viewA->showPage(shown);
        // 1: freed on the main thread, 0: elsewhere.
        const auto freedOnMain = std::make_shared<std::atomic<int>>(-1);
        QThread *main = QThread::currentThread();
        QObject::connect(shown, &QObject::destroyed, [freedOnMain, main] {
            *freedOnMain = QThread::currentThread() == main ? 1 : 0;
        });
        pages.a.reset();
        delete pages.viewA;
        QTRY_VERIFY(*freedOnMain != -1);
        QCOMPARE(freedOnMain->load(), 0);
    }

    // The bar is the window's: typing in it while a page loads changes
    // neither what the page records nor its own address.
    void typingInTheBarDuringALoad()
    {
        TestGopherServer server;
        server.setReply("/first", "iFirst\t\terror.host\t1\r\n.\r\n");
        StreamingGopherServer::Script script;
        script.size = 256 * 1024;
        script.chunk = 4096;
        script.pause = std::chrono::milliseconds(2);
        script.fill = StreamingGopherServer::textLines(80);
        StreamingGopherServer slow(script);

        QTemporaryDir historyDir;
        AppDelegate d;
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        d.window->show();
        Page &page = *d.page();
        QSignalSpy visited(&page, &Page::visited);
        const QString first = server.address(QStringLiteral("/first"));
        d.addressBar->setText(first);
        d.goClicked();
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));

        const QString loading = slow.address(QStringLiteral("/slow"));
        d.addressBar->setText(loading);
        d.goClicked();
        QVERIFY(waitUntil([&] { return page.totalBytesReceived() > 0; }));
        QTest::keyClicks(d.addressBar, QStringLiteral("/typed"));
        d.addressBar->setText(QStringLiteral("gopher://elsewhere.invalid/"));
        QVERIFY(waitUntil([&] { return d.goButton->isEnabled(); }));

        QCOMPARE(page.status().icon, PageStatus::Icon::Connected);
        QCOMPARE(page.address(), loading);
        QCOMPARE(page.loadAddress(), loading);
        QCOMPARE(page.backForward().addresses(), (QStringList{first, loading}));
        QCOMPARE(visited.count(), 1);
        QCOMPARE(visited.first().first().toString(), loading);
        // The bar keeps what was typed; Go would load that.
        QCOMPARE(d.addressBar->text(), QStringLiteral("gopher://elsewhere.invalid/"));
    }

    // A page kept as a record (a closed tab, the last session) comes back in
    // another page as the reader left it: the same list with its places, a
    // search's results loaded again with their query, the reader's place;
    // held back until it is asked for, and neither pushed nor recorded.
    void recordAndRestore()
    {
        TestGopherServer server;
        QByteArray longText;
        for (int i = 0; i < 400; ++i)
            longText += "iLine " + QByteArray::number(i) + "\t\terror.host\t1\r\n";
        server.setReply("/a", menuOf(server, "docs"));
        server.setReply("/docs", longText + ".\r\n");
        server.setReply("/find\tneedle", longText + ".\r\n");
        QList<QByteArray> requests;
        connect(&server, &TestGopherServer::requestReceived, this,
                [&requests](const QByteArray &request) { requests.append(request); });

        TwoPages pages;
        Page &a = *pages.a;
        const auto loaded = [](Page &page) { return waitUntil([&] { return !page.status().busy; }); };
        const QString first = server.address(QStringLiteral("/a"));
        const QString docs = server.address(QStringLiteral("/docs"));
        a.open(first, std::nullopt, {Page::Reading::Stored, Page::Record::Push});
        QVERIFY(loaded(a));
        a.open(docs, std::nullopt, {Page::Reading::Stored, Page::Record::Push});
        QVERIFY(loaded(a));
        a.view()->verticalScrollBar()->setValue(a.view()->verticalScrollBar()->maximum() / 2);
        const QString find = server.address(QStringLiteral("/find"));
        a.open(find, QStringLiteral("needle"), {Page::Reading::Stored, Page::Record::Keep});
        QVERIFY(loaded(a));
        a.view()->verticalScrollBar()->setValue(a.view()->verticalScrollBar()->maximum() / 3);
        const int readerAt = a.view()->verticalScrollBar()->value();
        QVERIFY(readerAt > 0);

        const PageRecord kept = a.record();
        QCOMPARE(kept.query, std::optional<QString>(QStringLiteral("needle")));
        QCOMPARE(kept.index, 1);
        QCOMPARE(kept.backForward.size(), 2);
        QVERIFY(kept.backForward.at(1).place.top > 0);

        Page &b = *pages.b;
        QSignalSpy visited(&b, &Page::visited);
        requests.clear();
        b.restore(kept, true);
        settle(200);
        QVERIFY(b.waitingToLoad());
        QVERIFY(requests.isEmpty());
        QCOMPARE(b.address(), kept.address);
        QCOMPARE(b.backForward().addresses(), a.backForward().addresses());
        QVERIFY(b.canGoBack());
        // Kept as it is while it waits.
        QCOMPARE(b.record(), kept);

        b.loadIfWaiting();
        QVERIFY(!b.waitingToLoad());
        QVERIFY(loaded(b));
        QCOMPARE(requests, (QList<QByteArray>{"/find\tneedle\r\n"}));
        QCOMPARE(b.loadAddress(), kept.address);
        QCOMPARE(b.backForward().addresses(), a.backForward().addresses());
        QCOMPARE(b.view()->verticalScrollBar()->value(), readerAt);
        QCOMPARE(visited.count(), 0);

        // The list leads where it led: Back from a search's results to the
        // entry before the current one, Forward to the current one at its
        // kept place.
        b.back();
        QVERIFY(loaded(b));
        QCOMPARE(b.loadAddress(), first);
        b.forward();
        QVERIFY(loaded(b));
        QCOMPARE(b.loadAddress(), docs);
        QCOMPARE(b.record().place.top, kept.backForward.at(1).place.top);

        // A page opened in place of a waiting one drops what waited.
        b.restore(kept, true);
        b.open(first, std::nullopt, {Page::Reading::Stored, Page::Record::Push});
        QVERIFY(!b.waitingToLoad());
        QVERIFY(loaded(b));
        QCOMPARE(b.loadAddress(), first);
    }

    // A page the user opened (a new tab) records its first page; the
    // window's first page at start-up does not.
    void firstPageRecordedWhenAsked()
    {
        TestGopherServer server;
        server.setReply("/a", menuOf(server, "docs"));
        TwoPages pages;
        pages.b->setRecordsFirstPage(true);
        QSignalSpy visitedA(pages.a.get(), &Page::visited);
        QSignalSpy visitedB(pages.b.get(), &Page::visited);
        for (Page *page : {pages.a.get(), pages.b.get()})
            page->open(server.address(QStringLiteral("/a")), std::nullopt, {Page::Reading::Stored, Page::Record::Push});
        QVERIFY(waitUntil([&] { return !pages.a->status().busy && !pages.b->status().busy; }));
        QCOMPARE(visitedA.count(), 0);
        QCOMPARE(visitedB.count(), 1);
        QCOMPARE(pages.b->backForward().addresses(), (QStringList{server.address(QStringLiteral("/a"))}));
    }
};

QTEST_MAIN(PageTest)
#include "tst_page.moc"
