/*
 * Drives the controller and its items side against local gopher servers and checks which requests
 * leave, what the address bar and status show, and what gets refused. A typical test sets up a
 * server, gives the controller an address, a drop or a parsed menu item, waits for the outcome and
 * compares the requests the server recorded. Links meant for the desktop go to a lambda put in
 * place of the real opener. The picture tests feed prepared bytes to the decoder and its window
 * directly, and the last test puts two pages behind one ItemActions without a controller.
 */
#include "app/AppDelegate.h"
#include "items/ItemActions.h"
#include "items/PageItems.h"
#include "page/Page.h"
#include "pictures/PictureDecoder.h"
#include "pictures/PictureWindow.h"
#include "support/RunUntil.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"
#include "support/TestPictures.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "view/PageRendering.h"
#include "view/PageView.h"
#include "view/SearchSheetWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <memory>

using TestPictures::pngClaiming;
using TestPictures::pngOf;

namespace {

// True once the Go button is enabled again and the status names an outcome. A failed load counts
// too, so callers still have to compare requests or the status text. qWaitFor tests the condition
// before it waits, so a second load in the same test relies on the button or the status having
// changed by the time the load has been started.
bool waitForOutcome(AppDelegate &d)
{
    return QTest::qWaitFor([&] {
        const QString status = d.statusLabel->text();
        return d.goButton->isEnabled()
            && (status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Failed...")));
    }, 15000);
}

} // namespace

// The items component on the controller: standard URLs, dropped links,
// "URL:" gopher links, and pictures that must be refused.
class ItemActionsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the path to start with, the exact bytes the server must receive and the path
    // the bar must show. For "/7/find%09two%20words" the type "/7" is taken off, the escaped tab
    // splits selector from query, and the request is "/find", a tab and "two words", while the bar
    // keeps "/find" alone. In "/1x" no slash follows the type character, so the path is left as it
    // is.
    void standardUrlsAtStart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("bar");
        QTest::newRow("search runs at once") << "/7/find%09two%20words" << QByteArray("/find\ttwo words\r\n") << "/find";
        // The escapes C3 A9 are the UTF-8 bytes of one character: the request carries the same two
        // bytes, and the bar shows the character.
        QTest::newRow("escaped non-ASCII") << "/0/caf%C3%A9.txt" << QByteArray("/caf\xc3\xa9.txt\r\n") << QStringLiteral("/caf\u00e9.txt");
        QTest::newRow("escaped tab in a directory") << "/1/a%20b" << QByteArray("/a b\r\n") << "/a b";
        QTest::newRow("type only") << "/1" << QByteArray("\r\n") << "";
        QTest::newRow("own form stays") << "/start" << QByteArray("/start\r\n") << "/start";
        QTest::newRow("own form with a type-like start") << "/1x" << QByteArray("/1x\r\n") << "/1x";
    }
    void standardUrlsAtStart()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, request);
        QFETCH(QString, bar);
        TestGopherServer server;
        server.setDefaultReply("iHello\tfake\t(NULL)\t0\r\n");
        AppDelegate d;
        // The start address has to be set before launching, because the launch call is what loads
        // it.
        d.startAddress = server.address(path);
        d.applicationDidFinishLaunching();
        QVERIFY(waitForOutcome(d));
        // Comparing the whole list also proves that nothing else, such as a home page, was
        // requested.
        QCOMPARE(server.requests, QList<QByteArray>{request});
        QCOMPARE(d.addressBar->text(), server.address(bar));
    }

    // A search address without a query must open the search sheet and keep the selector and port
    // for the later request. The type is already gone from both the pending selector and the
    // address bar.
    void standardSearchWithoutQueryAsks()
    {
        TestGopherServer server;
        AppDelegate d;
        d.startAddress = server.address(QStringLiteral("/7/find"));
        d.applicationDidFinishLaunching();
        QTRY_VERIFY(d.SearchSheetWindow->isVisible());
        QCOMPARE(d.pendingSearchSelector(), QStringLiteral("/find"));
        QCOMPARE(d.pendingSearchPort(), qint64(server.port()));
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/find")));
        // A request sent by mistake would need a moment to arrive; without this pause the check
        // below could pass too early.
        QTest::qWait(50);
        QVERIFY(server.requests.isEmpty());
    }

    // A download that runs (here: stalls) does not hold up browsing.
    void browsingGoesOnWhileDownloading()
    {
        // The server sends 524288 bytes and then keeps the connection open, so the download has
        // all its data but never sees the end.
        StreamingGopherServer::Script stall;
        stall.fill = StreamingGopherServer::noise(5);
        stall.size = 512 * 1024;
        stall.ending = StreamingGopherServer::Ending::KeepOpen;
        StreamingGopherServer slow(stall);
        TestGopherServer pages;
        pages.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n0Text\t/t\t127.0.0.1\t70\r\n");
        QTemporaryDir folder;
        AppDelegate d;
        d.homeAddress = pages.address();
        d.applicationDidFinishLaunching();
        QVERIFY(waitForOutcome(d));
        Download *download = d.itemActions->downloads()->saveTo(QStringLiteral("127.0.0.1"), slow.port(),
                                                                QStringLiteral("/big.bin"), folder.filePath(QStringLiteral("big.bin")));
        // Once all bytes are in, nothing more can arrive, so the download is known to be stalled
        // while the pages below load.
        QTRY_COMPARE(download->bytesReceived(), stall.size);
        for (int i = 0; i < 3; ++i) {
            d.addressBar->setText(pages.address(QStringLiteral("/p%1").arg(i)));
            d.goClicked();
            QVERIFY(waitForOutcome(d));
            // The info line is not counted and the text line is, hence one link. The reply is well
            // under a hundred bytes, which rounds to 0.00 MB.
            QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 1"));
        }
        QVERIFY(download->isRunning());
        // No event loop runs between this call and the check, so when cancel() returns no file may
        // stand under the final name.
        download->cancel();
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("big.bin"))));
    }

    // The home page is loaded first, so the server has one request before the drop and two after
    // it.
    void droppedLinkOpens()
    {
        TestGopherServer server;
        server.setDefaultReply("iHello\tfake\t(NULL)\t0\r\n");
        AppDelegate d;
        d.homeAddress = server.address(QStringLiteral("/home"));
        d.applicationDidFinishLaunching();
        QVERIFY(waitForOutcome(d));

        QMimeData mime;
        mime.setUrls({QUrl(QStringLiteral("gopher://127.0.0.1:%1/1/dropped%20here").arg(server.port()))});
        // A scrolling text view gets its drag and drop events on the viewport, not on the view
        // itself.
        QWidget *viewport = d.contentView()->viewport();
        // In a real drag the drop follows only if the enter event was accepted. sendEvent skips
        // that rule, so both events are checked separately.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests.last(), QByteArray("/dropped here\r\n"));
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/dropped here")));

        // Other data is not taken.
        QMimeData other;
        other.setUrls({QUrl(QStringLiteral("file:///etc/passwd"))});
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, {});
        // Clearing the flag first means that acceptance could only come from a handler.
        refused.setAccepted(false);
        QApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());
    }

    // A "URL:" link to a gopher address opens here; others go to the
    // desktop only with an allowed scheme.
    void webLinks_data()
    {
        // "desktop" is the address that must reach the external opener, empty if none may;
        // "message" is text the refusal must contain, empty if there is no refusal.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("message");
        QTest::newRow("https") << "https://example.org/" << "https://example.org/" << "";
        QTest::newRow("mailto") << "mailto:someone@example.org" << "mailto:someone@example.org" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "" << "file:///etc/passwd";
        QTest::newRow("data") << "data:text/html,<b>x</b>" << "" << "data:text/html,<b>x</b>";
        QTest::newRow("no scheme") << "example.org" << "" << "example.org";
    }
    void webLinks()
    {
        QFETCH(QString, target);
        QFETCH(QString, desktop);
        QFETCH(QString, message);
        AppDelegate d;
        QList<QUrl> opened;
        // Records the address and reports success, so the test sees what would have left the
        // application.
        d.itemActions->openExternally = [&](const QUrl &url) {
            opened.append(url);
            return true;
        };
        Items::MenuItem item = Items::parseMenuLine(QStringLiteral("hLink\tURL:%1\th\t70").arg(target));
        // activate() returns true for refused links as well: it says that the item was dealt with,
        // not that something opened.
        QVERIFY(d.itemActions->activate(item));
        // An empty column has to become an empty list; wrapping it in a QUrl would give a list
        // with one empty address.
        QCOMPARE(opened, desktop.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(desktop)});
        if (message.isEmpty())
            QVERIFY(d.itemActions->lastMessage().isEmpty());
        else
            QVERIFY2(d.itemActions->lastMessage().contains(message), qPrintable(d.itemActions->lastMessage()));
    }

    void gopherWebLinkOpensHere()
    {
        TestGopherServer server;
        server.setDefaultReply("iHello\tfake\t(NULL)\t0\r\n");
        AppDelegate d;
        bool desktop = false;
        // The assignment is also the return value, so the lambda sets the flag and reports success
        // at once.
        d.itemActions->openExternally = [&](const QUrl &) { return desktop = true; };
        const Items::MenuItem item = Items::parseMenuLine(
            QStringLiteral("hElsewhere\tURL:gopher://127.0.0.1:%1/1/other\th\t70").arg(server.port()));
        // The controller was never launched here, so the load awaited below can only come from
        // activating the item.
        QVERIFY(d.itemActions->activate(item));
        QVERIFY(waitForOutcome(d));
        QVERIFY(!desktop);
        QCOMPARE(server.requests, QList<QByteArray>{"/other\r\n"});
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/other")));
    }

    void pictureDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("error");
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QTest::newRow("png") << pngOf(image) << QSize(40, 30) << "";
        // The two oversized rows stand for 10 billion and 900 million pixels; at four bytes a
        // pixel the smaller one would need about 3.6 GB.
        QTest::newRow("bomb: 100000 x 100000") << pngClaiming(100000, 100000) << QSize() << "too large";
        QTest::newRow("bomb: 30000 x 30000") << pngClaiming(30000, 30000) << QSize() << "too large";
        // A PNG signature and header chunk take 33 bytes, so 60 bytes still look like a PNG but
        // lack the rest. The error must therefore differ from the one for noise.
        QTest::newRow("cut short") << pngOf(image).left(60) << QSize() << "cannot be read";
        QTest::newRow("noise") << QByteArray(5000, 'z') << QSize() << "not a picture";
        QTest::newRow("empty") << QByteArray() << QSize() << "empty";
    }
    void pictureDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QString, error);
        const Pictures::Decoded decoded = Pictures::decode(bytes);
        // A null image reports the size 0 x 0, while the rows use QSize(), which is -1 x -1, so a
        // failed decode is mapped to the latter.
        QCOMPARE(decoded.image.isNull() ? QSize() : decoded.image.size(), size);
        if (error.isEmpty())
            QVERIFY(decoded.error.isEmpty());
        else
            QVERIFY2(decoded.error.contains(error), qPrintable(decoded.error));
    }

    // The window decodes off the main thread and shows the refusal.
    void pictureWindowRefusesABomb()
    {
        PictureWindow window;
        // The window lives on the stack, so closing it must not delete it.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.showBytes(pngClaiming(100000, 100000), QStringLiteral("gopher://h/bomb.png"));
        // showBytes() returns before the result is there; the message starts with "Decoding" until
        // then.
        QTRY_VERIFY(!window.message().startsWith(QLatin1String("Decoding")));
        QVERIFY(window.image().isNull());
        QVERIFY2(window.message().contains(QLatin1String("too large")), qPrintable(window.message()));

        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The same window takes a good picture after the refusal. At 300 pixels wide it cannot
        // show 800 x 600 unscaled, so the label must hold a smaller pixmap while image() keeps the
        // full size.
        window.resize(300, 300);
        window.show();
        window.showBytes(pngOf(image), QStringLiteral("gopher://h/p.png"));
        QTRY_VERIFY(!window.image().isNull());
        QCOMPARE(window.image().size(), QSize(800, 600));
        QVERIFY(window.fitsWindow());
        // This relies on the picture's label being the last QLabel found; another label added
        // after it would be picked instead.
        auto *view = window.findChildren<QLabel *>().last();
        QVERIFY(view->pixmap().width() <= 300);
        window.findChild<QPushButton *>(QStringLiteral("fitButton"))->click();
        QVERIFY(!window.fitsWindow());
        QCOMPARE(view->pixmap().size(), QSize(800, 600));
    }

    // A text the file test takes for a file can still be read as text.
    void fileNoticeViewsAsText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("starts like a PDF") << QByteArray("%PDF-1.4 is how this note starts\nsecond line\n")
                                           << "%PDF-1.4 is how this note starts\nsecond line\n";
        // The length is given because the constructor would otherwise stop at the NUL: 6 + 1 + 6 +
        // 10 = 23 bytes.
        QTest::newRow("one NUL") << QByteArray("before\0after\nnext line\n", 23) << QStringLiteral("before") + QChar(0) + "after\nnext line\n";
    }
    void fileNoticeViewsAsText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        TestGopherServer server;
        server.setReply("/note", bytes);
        AppDelegate d;
        // isVisible() is true only when the parents are shown too, so the window has to be up
        // before the notice is checked.
        d.window->show();
        d.startAddress = server.address(QStringLiteral("/note"));
        d.applicationDidFinishLaunching();
        QVERIFY(waitForOutcome(d));
        QFrame *notice = d.itemActions->fileNotice();
        QVERIFY(notice->isVisible());
        QVERIFY(d.contentView()->toPlainText().isEmpty());
        auto *asText = notice->findChild<QPushButton *>(QStringLiteral("noticeTextButton"));
        QVERIFY(asText);
        QVERIFY(asText->isVisible());
        asText->click();
        QTRY_COMPARE(d.contentView()->toPlainText(), shown);
        // In the page font, as a text page is.
        QCOMPARE(d.contentView()->document()->defaultFont(), View::pageStyle(d.contentView()->palette()).font);
        // Still one request: the text is made from the bytes already received, not fetched again.
        QCOMPARE(server.requests.size(), 1);
    }

    // Each page has its own items side: a file sent to one page shows its
    // notice over that page alone, and the window's calls reach the current
    // page's.
    void onePerPage()
    {
        TestGopherServer server;
        server.setReply("/file", QByteArray("before\0after\n", 13));
        server.setReply("/menu", "iA menu\tfake\t(NULL)\t0\r\n");
        // Locals are destroyed in reverse order: items first, then the window with its views, then
        // the pages. Declaring the pages after the window would turn the last two round.
        std::unique_ptr<Page> pageA;
        std::unique_ptr<Page> pageB;
        auto window = std::make_unique<QMainWindow>();
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        PageView *views[2];
        // The loop variable is a reference to the pointer, which is how the array gets filled.
        for (PageView *&view : views) {
            auto *pane = new QWidget;
            auto *column = new QVBoxLayout(pane);
            view = new PageView;
            column->addWidget(view);
            row->addWidget(pane);
        }
        window->setCentralWidget(central);
        window->resize(800, 400);
        window->show();
        pageA = std::make_unique<Page>(views[0], window.get());
        pageB = std::make_unique<Page>(views[1], window.get());
        Page *current = pageB.get();
        // The lambda reads current anew on each call, so assigning to that variable is all it
        // takes to switch pages below.
        ItemActions items(window.get(), [&] { return current; });
        PageItems *itemsA = items.attachPage(pageA.get());
        PageItems *itemsB = items.attachPage(pageB.get());
        QCOMPARE(items.itemsOf(pageA.get()), itemsA);
        // The spies must exist before the pages open, or a finish could be missed.
        QSignalSpy finishedA(pageA.get(), &Page::loadFinished);
        QSignalSpy finishedB(pageB.get(), &Page::loadFinished);

        const Page::Opening opening(Page::Reading::Stored, Page::Record::Push);
        QVERIFY(pageA->open(server.address(QStringLiteral("/file")), std::nullopt, opening));
        QVERIFY(pageB->open(server.address(QStringLiteral("/menu")), std::nullopt, opening));
        QVERIFY(runUntil([&] { return finishedA.size() == 1 && finishedB.size() == 1; }, 15000));
        QVERIFY(itemsA->fileNotice()->isVisible());
        // isHidden() looks at the widget's own state, so this does not pass merely because a
        // parent is not shown.
        QVERIFY(itemsB->fileNotice()->isHidden());
        QVERIFY(views[0]->toPlainText().isEmpty());
        QCOMPARE(views[1]->toPlainText(), QStringLiteral("  A menu\n"));
        QCOMPARE(items.fileNotice(), itemsB->fileNotice());
        current = pageA.get();
        QCOMPARE(items.fileNotice(), itemsA->fileNotice());

        // A page's side goes with its page.
        pageA.reset();
        // current still holds the address of the destroyed page. The lookup may compare that
        // pointer but must not follow it.
        QVERIFY(!items.itemsOf(current));
        // With no current page there is no notice to return, so the call has to give null instead
        // of going through the page.
        current = nullptr;
        QVERIFY(!items.fileNotice());
    }
};

QTEST_MAIN(ItemActionsTest)
#include "tst_itemactions.moc"
