/*
 * Drives the browser's controller as a user would, through its address bar, buttons, search sheet
 * and page view, against a gopher server run by the test itself. A test first fills a Hole with
 * replies, then makes a Session whose home address is that hole, and from there compares the
 * widgets, the back/forward list and the raw request lines the server received. Loads run in the
 * event loop, so a test starts one, checks what must hold while it runs, and calls waitIdle before
 * it looks at the result. The page is checked through its text document, where positions, links
 * and selections can be compared exactly.
 */
#include "app/AppDelegate.h"
#include "support/FixedWidth.h"
#include "support/TestGopherServer.h"
#include "view/SearchSheetWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocumentFragment>

#include <cerrno>

namespace {

// Only an upper bound: the waits that use it return as soon as their condition holds, so a passing
// run does not spend it.
constexpr int TransferWaitMs = 20000;

// The transfer has ended, one way or the other.
bool waitIdle(AppDelegate &d)
{
    // The Go button is disabled while a transfer runs, which makes it the sign of an idle
    // controller. With no transfer running this returns true at once, so the load must have been
    // started before the call. qWaitFor keeps the event loop going; a plain sleep would let
    // nothing arrive.
    return QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, TransferWaitMs);
}

// The port goes into the menu because the links must lead back to the test's own server. The info
// line is no link, so a page of this menu counts three links.
QByteArray rootMenu(quint16 port)
{
    const QByteArray p = QByteArray::number(port);
    return "iWelcome to the test hole\tfake\t(NULL)\t0\r\n"
           "1Docs\t/docs\t127.0.0.1\t" + p + "\r\n"
           "0About\tabout.txt\t127.0.0.1\t" + p + "\r\n"
           "7Find\t/find\t127.0.0.1\t" + p + "\r\n"
           ".\r\n";
}

// Serves the root menu above, "/docs" (a menu) and "about.txt" (text).
struct Hole {
    // The body runs after the server member is constructed, so its port is already known when the
    // root menu is built. The empty selector is the root item, asked for with a bare CR LF.
    Hole()
    {
        server.setReply("", rootMenu(server.port()));
        // The Guide line is there to be counted: it gives this page its one link, the "Links: 1"
        // that replacedTransferReportsNothing expects.
        server.setReply("/docs", "iThe docs\tfake\t(NULL)\t0\r\n0Guide\t/guide\t127.0.0.1\t70\r\n.\r\n");
        server.setReply("about.txt", "About this hole.\n");
    }
    TestGopherServer server;
};

// A controller started on the hole's root menu, its first page loaded.
struct Session {
    // The home address has to be in place before applicationDidFinishLaunching, which starts the
    // first load from it. That load is still running when the constructor returns, so a test calls
    // waitIdle before it does anything that needs the page.
    explicit Session(Hole &hole)
    {
        d.homeAddress = hole.server.address();
        d.window->show();
        d.applicationDidFinishLaunching();
    }
    AppDelegate d;
};

// Returns with the load just started; the caller waits for its end, or checks the busy state
// first.
void go(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
}

// Clicks the link whose raw target is href, as the user would.
bool clickLink(AppDelegate &d, const QString &href)
{
    // Walks the document's text fragments and compares link targets as plain strings, so a target
    // that had been rewritten as a URL would not be found. The first fragment with the target is
    // the one clicked.
    QTextDocument *document = d.contentView()->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(document);
            // Two characters into the fragment, so that the point lies within the link's text and
            // not on its edge. cursorRect gives viewport coordinates, hence the click goes to the
            // viewport; nothing is scrolled here, so the link must already be in sight.
            cursor.setPosition(it.fragment().position() + 2);
            const QPoint pos = d.contentView()->cursorRect(cursor).center();
            QTest::mouseClick(d.contentView()->viewport(), Qt::LeftButton, {}, pos);
            return true;
        }
    }
    // No link has this target: callers wrap the call in QVERIFY, so the test stops here and not at
    // a later, less clear check.
    return false;
}

QString pageText(const AppDelegate &d) { return d.contentView()->toPlainText(); }

// A menu whose links have every kind of neighbour, at the start and end of
// the document and where the page's 64-line paragraphs meet (lines 63/64 and
// 127/128), with selectors a URL would rewrite.
QByteArray neighboursMenu(quint16 port)
{
    const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
    // Page lines are counted from 0: Top is 0, Info 1, Spaced 2, Dir 3 and Find 4. The tests below
    // address lines by these numbers, so adding or removing a line here shifts their data rows.
    QByteArray menu = "1Top\t/top" + host + "iInfo\r\n0Spaced\t/a b%41c" + host + "1Dir\t/dir" + host
                      + "7Find\t/find it%41" + host;
    // The number in a filler's text is its own line number, so that an expected selection such as
    // "Filler 100" can be read straight from the row's line.
    for (int line = 5; line < 58; ++line)
        menu += "iFiller " + QByteArray::number(line) + "\r\n";
    menu += "1Item 58\t/item/58" + host + "1Item 59\t/item/59" + host;
    for (int line = 60; line < 63; ++line)
        menu += "iFiller " + QByteArray::number(line) + "\r\n";
    menu += "1End\t/end" + host + "1Start\t/start" + host;
    for (int line = 65; line < 129; ++line)
        menu += "iFiller " + QByteArray::number(line) + "\r\n";
    return menu + "0Last\t/last" + host + ".\r\n";
}

// Document position of the start of each line of the page (line ends read
// back as one line feed each), and of the end.
QList<int> lineStarts(const AppDelegate &d)
{
    const QString text = pageText(d);
    // Line n starts at entry n, and the entry after the last line feed is the end of the text. For
    // neighboursMenu the first lines read "[DIR] Top" and "  Info", so the list begins 0, 10, 17.
    QList<int> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n')
            starts.append(int(i) + 1);
    }
    return starts;
}

// The point of the page view's viewport at a document position, scrolled
// into sight.
QPoint pointAt(AppDelegate &d, int position)
{
    // Moves the view's own text cursor as well, so a selection made earlier is lost; call this
    // before selecting, not after.
    QTextCursor cursor(d.contentView()->document());
    cursor.setPosition(position);
    d.contentView()->setTextCursor(cursor);
    d.contentView()->ensureCursorVisible();
    // In the middle of the view, with lines above and below in sight.
    QScrollBar *bar = d.contentView()->verticalScrollBar();
    // Scrolls by the distance between the line and the middle of the view: a line at y 400 in a
    // viewport 460 high moves the bar by 400 - 230 = 170 and ends at y 230. The bar stops at the
    // ends of its range, so lines near the top or bottom of the page stay off the middle.
    bar->setValue(bar->value() + d.contentView()->cursorRect(cursor).center().y()
                  - d.contentView()->viewport()->height() / 2);
    // Asked for again because the rectangle is relative to the viewport and the scrolling above
    // has moved it.
    return d.contentView()->cursorRect(cursor).center();
}

// Mouse clicks the link itself; the two others move to it with the key and then press Return.
enum class Reach { Mouse, Tab, ShiftTab };

} // namespace

// Qt Test runs the private slots as tests, and a slot with a partner ending in _data runs once for
// each row that partner adds. The tests share no server or controller, so they can be run singly
// or in a different order.
class BrowsingTest : public QObject {
    Q_OBJECT
private slots:
    // The home page goes onto the back/forward list, so that Back returns to
    // it once a link is followed.
    void startUpLoadsHomeAndPushesIt()
    {
        Hole hole;
        Session s(hole);
        AppDelegate &d = s.d;
        // These checks stand before the wait on purpose: they describe the state while the home
        // page is still loading.
        QCOMPARE(d.addressBar->text(), hole.server.address());
        QCOMPARE(d.addressBar->placeholderText(), QStringLiteral("gopher://"));
        QVERIFY(!d.goButton->isEnabled()); // the first transfer runs without any user action
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connection..."));
        QVERIFY(waitIdle(d));

        QCOMPARE(hole.server.requests, QList<QByteArray>{"\r\n"});
        // Sizes are shown in megabytes with two decimals, so a menu of a few hundred bytes reads
        // 0.00. The three links are the directory, the text and the search item.
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 3"));
        QCOMPARE(d.linkCount(), 3);
        QVERIFY(pageText(d).startsWith(QStringLiteral("  Welcome to the test hole\n[DIR] Docs\n")));
        QCOMPARE(d.contentView()->document()->defaultFont().pointSize(), 12);
        QCOMPARE(TestFonts::unequalAdvances(d.contentView()->document()->defaultFont()), QString());
        QVERIFY(!d.connectedImage->isHidden());
        QVERIFY(d.failedImage->isHidden());
        QVERIFY(d.loadingSpinner->isHidden());
        QCOMPARE(d.history(), QStringList{hole.server.address()});
        QCOMPARE(d.historyIndex(), 0);
        // The flag is down again once the home page has been pushed; failures() shows the other
        // side, where a load that failed leaves it set.
        QVERIFY(!d.savetohistory());
        QVERIFY(!d.BackButton->isEnabled());
        QVERIFY(!d.ForwardButton->isEnabled());
        QVERIFY(d.HomeButton->isEnabled());
    }

    void navigation()
    {
        Hole hole;
        hole.server.setDefaultReply("Some text page.\n");
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));

        // Go with an empty address bar does nothing.
        d.addressBar->clear();
        d.goClicked();
        QVERIFY(d.goButton->isEnabled());

        // Twenty-one Go loads keep the last twenty.
        for (int i = 0; i < 21; ++i) {
            // With the home page this makes 22 pushes. The oldest two, home and /page0, fall off,
            // which leaves /page1 at index 0 and /page20 at index 19.
            go(d, hole.server.address(QStringLiteral("/page%1").arg(i)));
            QVERIFY(waitIdle(d));
        }
        QCOMPARE(d.history().size(), 20);
        QCOMPARE(d.history().first(), hole.server.address(QStringLiteral("/page1")));
        QCOMPARE(d.historyIndex(), 19);
        QVERIFY(d.BackButton->isEnabled());
        QVERIFY(!d.ForwardButton->isEnabled());
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB"));
        QCOMPARE(pageText(d), QStringLiteral("Some text page.\n"));

        // Back moves at once and keeps Back and Forward usable while loading.
        d.backClicked();
        QCOMPARE(d.historyIndex(), 18);
        QCOMPARE(d.addressBar->text(), hole.server.address(QStringLiteral("/page19")));
        QVERIFY(!d.goButton->isEnabled());
        QVERIFY(!d.HomeButton->isEnabled());
        QVERIFY(d.BackButton->isEnabled());
        QVERIFY(d.ForwardButton->isEnabled());
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), QByteArray("/page19\r\n"));
        QCOMPARE(d.history().size(), 20); // not pushed again

        d.forwardClicked();
        QCOMPARE(d.historyIndex(), 19);
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), QByteArray("/page20\r\n"));
        d.forwardClicked(); // at the end: nothing
        QVERIFY(d.goButton->isEnabled());

        // Home loads the home address and leaves the list alone.
        d.backClicked();
        QVERIFY(waitIdle(d));
        d.homeClicked();
        QCOMPARE(d.addressBar->text(), hole.server.address());
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), QByteArray("\r\n"));
        QCOMPARE(d.history().size(), 20);
        QCOMPARE(d.historyIndex(), 18);
        // Home left the index at 18, the entry of /page19, so Back goes to 17 and loads /page18,
        // not the page seen just before Home.
        d.backClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), QByteArray("/page18\r\n"));

        // A new Go from the middle of the list drops the entries after it.
        go(d, hole.server.address(QStringLiteral("/new")));
        QVERIFY(waitIdle(d));
        // The Go was made at index 17: entries 0 to 17 stay, /page19 and /page20 are dropped, and
        // the new entry takes index 18 of 19.
        QCOMPARE(d.historyIndex(), 18);
        QCOMPARE(d.history().size(), 19);
        QCOMPARE(d.history().last(), hole.server.address(QStringLiteral("/new")));
        QVERIFY(!d.ForwardButton->isEnabled());
    }

    void menuLinkClickLoadsAndPushes_data()
    {
        // The selector is what the server must receive, the address what the bar must show. %1 in
        // the address is filled in by the test, because the port is known only once its server
        // exists.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("page");
        QTest::newRow("directory") << "/docs" << "gopher://127.0.0.1:%1/docs" << "  The docs\n";
        // A selector without a leading slash has an address of its own form, with ":raw/" before
        // the selector. It has to be told apart from "/about.txt", since Go must later ask for the
        // same item from the address alone.
        QTest::newRow("selector without slash") << "about.txt" << "gopher://127.0.0.1:%1:raw/about.txt"
                                                << "About this hole.\n";
    }
    void menuLinkClickLoadsAndPushes()
    {
        QFETCH(QString, selector);
        QFETCH(QString, address);
        QFETCH(QString, page);
        Hole hole;
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        // The click is aimed at a point computed from the layout, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(d.window));

        const QString target = address.arg(hole.server.port());
        QVERIFY(clickLink(d, target));
        QCOMPARE(d.addressBar->text(), target);
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), selector.toUtf8() + "\r\n");
        QVERIFY(pageText(d).startsWith(page));
        QCOMPARE(d.history(), (QStringList{hole.server.address(), target}));
        QCOMPARE(d.historyIndex(), 1);
        QVERIFY(d.BackButton->isEnabled());

        // The address reloads the same item.
        d.goClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), selector.toUtf8() + "\r\n");
    }

    void longLinkLoadsWhole()
    {
        // Longer than a line edit holds by default: the address bar must not
        // cut it, or another item would load.
        Hole hole;
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        // 40001 characters with the slash, where a QLineEdit holds 32767 unless told otherwise.
        // Comparing the whole request shows a cut anywhere between the link and the wire.
        const QString selector = QStringLiteral("/") + QString(40000, u'a');
        d.textViewClickedOnLink(d.contentView(), hole.server.address(selector), 0);
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), selector.toUtf8() + "\r\n");
    }

    void search()
    {
        Hole hole;
        // Replies are keyed by the request line without its CR LF; for a search that is the
        // selector, a TAB and the query.
        hole.server.setReply("/find\tgopher holes", "iFound 1\tfake\t(NULL)\t0\r\n");
        hole.server.setReply("/find\t  ", "iFound spaces\tfake\t(NULL)\t0\r\n");
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        const QString home = d.addressBar->text();
        // The page's form of a search item's target: host, port and selector with "||" between
        // them. The three pending values checked below are its parts.
        const QString link = QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(hole.server.port());

        // The raw link reaches the handler: a QUrl would not survive "||".
        QVERIFY(clickLink(d, link));
        QTRY_VERIFY(d.SearchSheetWindow->isVisible());
        QCOMPARE(d.pendingSearchHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.pendingSearchPort(), qint64(hole.server.port()));
        QCOMPARE(d.pendingSearchSelector(), QStringLiteral("/find"));
        QCOMPARE(d.SearchSheetWindow->windowModality(), Qt::WindowModal);
        QTRY_VERIFY(d.SearchTermField->hasFocus());

        // Sending with an empty field closes the sheet and does nothing else.
        d.SendSearchButton->click();
        QVERIFY(!d.SearchSheetWindow->isVisible());
        QCOMPARE(d.addressBar->text(), home);
        QVERIFY(d.goButton->isEnabled());
        // The one request is the home page's, so neither opening the sheet nor sending it empty
        // has reached the server.
        QCOMPARE(hole.server.requests.size(), 1);

        // Escape cancels: nothing sent, the typed text stays for next time.
        d.textViewClickedOnLink(d.contentView(), link, 0);
        QVERIFY(d.SearchSheetWindow->isVisible());
        QTest::keyClicks(d.SearchTermField, QStringLiteral("gopher holes"));
        QTest::keyClick(d.SearchTermField, Qt::Key_Escape);
        QVERIFY(!d.SearchSheetWindow->isVisible());
        QCOMPARE(hole.server.requests.size(), 1);

        // Return sends: the request carries the query, the bar the item's address.
        d.textViewClickedOnLink(d.contentView(), link, 0);
        QCOMPARE(d.SearchTermField->text(), QStringLiteral("gopher holes"));
        QTest::keyClick(d.SearchTermField, Qt::Key_Return);
        QVERIFY(!d.SearchSheetWindow->isVisible());
        const QString itemAddress = QStringLiteral("gopher://127.0.0.1:%1/find").arg(hole.server.port());
        QCOMPARE(d.addressBar->text(), itemAddress);
        QVERIFY(waitIdle(d));
        // The query is in the request but not in the address bar, which shows the plain address of
        // the search item.
        QCOMPARE(hole.server.requests.last(), QByteArray("/find\tgopher holes\r\n"));
        QCOMPARE(pageText(d), QStringLiteral("  Found 1\n"));
        // Start-up's Go was used for the home page: a search pushes nothing.
        QCOMPARE(d.history(), QStringList{home});

        // A query of spaces is sent unchanged.
        d.textViewClickedOnLink(d.contentView(), link, 0);
        d.SearchTermField->setText(QStringLiteral("  "));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), QByteArray("/find\t  \r\n"));
        QCOMPARE(d.history(), QStringList{home}); // no Go since: not pushed

        // Links that are not search links are loaded, whatever their scheme.
        QVERIFY(d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://h||70"), 0));
        // That link has two parts where a search link here has three: no sheet opens, and no
        // transfer is left running.
        QVERIFY(!d.SearchSheetWindow->isVisible());
        QVERIFY(d.goButton->isEnabled());
        // The scheme in capitals is not taken for a search link either: the text goes to the
        // address bar unchanged, as with an ordinary link.
        QVERIFY(d.textViewClickedOnLink(d.contentView(), QStringLiteral("GOPHERSEARCH://x"), 0));
        QCOMPARE(d.addressBar->text(), QStringLiteral("GOPHERSEARCH://x"));
        QVERIFY(waitIdle(d));
    }

    // Return and Enter press the focused button; in the query field they send.
    void searchSheetKeys_data()
    {
        // The number of Tab presses decides the focused widget: 0 leaves the query field, 1
        // reaches Search and 2 reaches Cancel.
        QTest::addColumn<int>("tabs"); // from the query field
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Return in the query field") << 0 << int(Qt::Key_Return) << true;
        QTest::newRow("Enter in the query field") << 0 << int(Qt::Key_Enter) << true;
        QTest::newRow("Return on Search") << 1 << int(Qt::Key_Return) << true;
        QTest::newRow("Return on Cancel") << 2 << int(Qt::Key_Return) << false;
        QTest::newRow("Enter on Cancel") << 2 << int(Qt::Key_Enter) << false;
        QTest::newRow("Space on Cancel") << 2 << int(Qt::Key_Space) << false;
    }
    void searchSheetKeys()
    {
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(bool, sends);
        Hole hole;
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        const QString home = d.addressBar->text();
        const QString link = QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(hole.server.port());
        d.textViewClickedOnLink(d.contentView(), link, 0);
        QTRY_VERIFY(d.SearchTermField->hasFocus());
        QTest::keyClicks(d.SearchTermField, QStringLiteral("abc"));
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The focus is read back and compared before the key is pressed, so a changed tab order
        // fails here and is not mistaken for a wrong reaction to the key.
        QWidget *focused = QApplication::focusWidget();
        QCOMPARE(focused, tabs == 0 ? static_cast<QWidget *>(d.SearchTermField)
                          : tabs == 1 ? static_cast<QWidget *>(d.SendSearchButton)
                                      : static_cast<QWidget *>(d.CancelSearchButton));
        QTest::keyClick(focused, Qt::Key(key));
        QVERIFY(!d.SearchSheetWindow->isVisible());
        if (sends) {
            QVERIFY(waitIdle(d));
            QCOMPARE(hole.server.requests.last(), QByteArray("/find\tabc\r\n"));
        } else {
            QCOMPARE(d.addressBar->text(), home);
            QVERIFY(d.goButton->isEnabled()); // no transfer started
            // Gives a request sent by mistake time to reach the server before the count is taken;
            // without the wait the check could pass too early.
            QTest::qWait(50);
            QCOMPARE(hole.server.requests.size(), 1);
            QCOMPARE(d.SearchTermField->text(), QStringLiteral("abc"));
            // Opened again, Return in the query field sends once more.
            d.textViewClickedOnLink(d.contentView(), link, 0);
            QTRY_VERIFY(d.SearchTermField->hasFocus());
            QTest::keyClick(d.SearchTermField, Qt::Key_Return);
            QVERIFY(waitIdle(d));
            QCOMPARE(hole.server.requests.last(), QByteArray("/find\tabc\r\n"));
        }
    }

    // A request is one line, whatever a query, a menu selector or an address
    // holds: the search field sends what it shows (TAB and line breaks as
    // spaces); a selector or address with them is refused.
    void oneRequestLine_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("sent"); // empty: refused
        // One space replaces one character: the TAB gives one space, CR LF gives two, and the lone
        // LF one. The only TAB left in the request is the one that separates selector and query.
        QTest::newRow("pasted query") << "search" << "q1\tTABBED\r\nSECOND-LINE\nTHIRD"
                                      << QByteArray("/find\tq1 TABBED  SECOND-LINE THIRD\r\n");
        // The bare CR stays inside the selector when the menu is read, and clickLink finds the
        // link with the CR in its target; the refusal comes when the link is loaded.
        QTest::newRow("menu selector with a bare CR") << "menu" << "/a\rb" << QByteArray();
        QTest::newRow("command-line address with CR LF") << "command line" << "/x\r\n/y" << QByteArray();
        QTest::newRow("command-line address with LF") << "command line" << "/x\ny" << QByteArray();
        QTest::newRow("typed address with TAB") << "address bar" << "/xy\tz" << QByteArray();
    }
    void oneRequestLine()
    {
        QFETCH(QString, way);
        QFETCH(QString, input);
        QFETCH(QByteArray, sent);
        Hole hole;
        const QByteArray port = QByteArray::number(hole.server.port());
        // The input stands in the menu for all rows, but only the "menu" row follows that link;
        // the search item is for the "search" row.
        hole.server.setReply("", "iOdd items\tfake\t(NULL)\t0\r\n1Odd\t" + input.toUtf8() + "\t127.0.0.1\t" + port
                                     + "\r\n7Find\t/find\t127.0.0.1\t" + port + "\r\n");
        hole.server.setDefaultReply("A page.\n");
        // Built by hand and not through Session, because a start address must be set before
        // applicationDidFinishLaunching.
        AppDelegate d;
        d.homeAddress = hole.server.address();
        if (way == u"command line")
            d.startAddress = hole.server.address(input);
        d.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        // One for the home page, or none when a refused command-line address took its place at
        // start-up.
        const qsizetype before = hole.server.requests.size();

        if (way == u"search") {
            QVERIFY(clickLink(d, QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(hole.server.port())));
            QTRY_VERIFY(d.SearchSheetWindow->isVisible());
            d.SearchTermField->setText(input);
            QTest::keyClick(d.SearchTermField, Qt::Key_Return);
        } else if (way == u"menu") {
            QVERIFY(clickLink(d, hole.server.address(input)));
        } else if (way == u"address bar") {
            go(d, hole.server.address(input));
        }
        QVERIFY(waitIdle(d));
        if (!sent.isEmpty()) {
            QCOMPARE(hole.server.requests.size(), before + 1);
            QCOMPARE(hole.server.requests.last(), sent);
            return;
        }
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error %1)").arg(EINVAL));
        QTest::qWait(100);
        // The command-line address is loaded before the count above is taken, so a request it had
        // sent would already be in that count. Comparing with 0 catches it, where comparing with
        // the count would not.
        QCOMPARE(hole.server.requests.size(), way == u"command line" ? 0 : before);
    }

    void keyboardLinkActivation()
    {
        Hole hole;
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        d.contentView()->setFocus();
        QTest::keyClick(d.contentView(), Qt::Key_Tab); // first link: Docs
        QTest::keyClick(d.contentView(), Qt::Key_Return);
        QCOMPARE(d.addressBar->text(), hole.server.address(QStringLiteral("/docs")));
        QVERIFY(waitIdle(d));
    }

    // Every way of activating a link hands the raw target of that very link
    // to the handler, whatever lies above or below it.
    void activationHandsOverTheActivatedLink_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<Reach>("reach");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<bool>("search");
        // Line numbers are those of neighboursMenu. The rows marked as search expect the sheet
        // with its pending values in place of a load.
        const struct {
            const char *name;
            int line;
            const char *selector;
            bool search;
        } links[] = {
            {"first line of the page", 0, "/top", false},
            {"below an info line, %41 and a space", 2, "/a b%41c", false},
            {"directory below a text item", 3, "/dir", false},
            {"search below a directory", 4, "/find it%41", true},
            {"directory below a directory", 59, "/item/59", false},
            {"last line of a paragraph", 63, "/end", false},
            {"first line of a paragraph, below a link", 64, "/start", false},
            {"last line of the page", 129, "/last", false},
        };
        const struct {
            const char *name;
            Reach reach;
        } reaches[] = {{"mouse", Reach::Mouse}, {"Tab", Reach::Tab}, {"Shift+Tab", Reach::ShiftTab}};
        // Eight links times three ways to reach them make 24 rows, named like "last line of the
        // page, Tab".
        for (const auto &link : links) {
            for (const auto &reach : reaches)
                QTest::addRow("%s, %s", link.name, reach.name)
                    << link.line << reach.reach << QString::fromUtf8(link.selector) << link.search;
        }
    }
    void activationHandsOverTheActivatedLink()
    {
        QFETCH(int, line);
        QFETCH(Reach, reach);
        QFETCH(QString, selector);
        QFETCH(bool, search);
        Hole hole;
        // Replaces the hole's root menu, and must come before the Session, which asks for it at
        // once.
        hole.server.setReply("", neighboursMenu(hole.server.port()));
        hole.server.setDefaultReply("A page.\n");
        Session s(hole);
        AppDelegate &d = s.d;
        d.window->resize(700, 500);
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QTextBrowser *view = d.contentView();
        const QList<int> starts = lineStarts(d);
        // 130 lines, 0 to 129, and the end of the page. A menu line joined or split on its way to
        // the page shows here, before positions are looked up by line.
        QCOMPARE(starts.size(), 131);

        if (reach == Reach::Mouse) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointAt(d, starts.at(line) + 2));
        } else {
            // Tab moves on from the line above, Shift+Tab back from the line
            // below (from the end of the page below the last line).
            view->setFocus();
            const int from = reach == Reach::Tab ? line - 1 : line + 1;
            QTextCursor cursor(view->document());
            if (from >= 0 && from + 1 < starts.size()) {
                cursor.setPosition(starts.at(from));
                cursor.setPosition(starts.at(from + 1), QTextCursor::KeepAnchor);
            }
            view->setTextCursor(cursor);
            if (reach == Reach::Tab)
                QTest::keyClick(view, Qt::Key_Tab);
            else
                QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
            // Moving to a link selects it, so the start of the selection tells which link has the
            // focus before Return follows it.
            QCOMPARE(view->textCursor().selectionStart(), starts.at(line));
            QTest::keyClick(view, Qt::Key_Return);
        }

        if (search) {
            QTRY_VERIFY(d.SearchSheetWindow->isVisible());
            QCOMPARE(d.pendingSearchHost(), QStringLiteral("127.0.0.1"));
            QCOMPARE(d.pendingSearchPort(), qint64(hole.server.port()));
            QCOMPARE(d.pendingSearchSelector(), selector);
            QCOMPARE(hole.server.requests.size(), 1);
            return;
        }
        QCOMPARE(d.addressBar->text(), hole.server.address(selector));
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.server.requests.last(), selector.toUtf8() + "\r\n");
    }

    // A triple click selects the line under it, not the paragraph of menu
    // lines around it; dragging or Shift+clicking on selects whole lines.
    void tripleClickSelectsOneLine_data()
    {
        // Lines are again those of neighboursMenu: 127 ends a paragraph and 128 begins the next,
        // so 126 to 128 crosses the border between them.
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("extendTo"); // -1: no extension
        QTest::addColumn<bool>("drag");
        QTest::addColumn<QString>("selected");
        QTest::newRow("info line") << 1 << -1 << false << "  Info\n";
        QTest::newRow("inside a paragraph") << 100 << -1 << false << "  Filler 100\n";
        QTest::newRow("last line of a paragraph") << 127 << -1 << false << "  Filler 127\n";
        QTest::newRow("first line of a paragraph") << 128 << -1 << false << "  Filler 128\n";
        QTest::newRow("Shift+click across paragraphs")
            << 126 << 128 << false << "  Filler 126\n  Filler 127\n  Filler 128\n";
        QTest::newRow("Shift+click upwards") << 66 << 65 << false << "  Filler 65\n  Filler 66\n";
        QTest::newRow("drag down") << 125 << 128 << true << "  Filler 125\n  Filler 126\n  Filler 127\n  Filler 128\n";
    }
    void tripleClickSelectsOneLine()
    {
        QFETCH(int, line);
        QFETCH(int, extendTo);
        QFETCH(bool, drag);
        QFETCH(QString, selected);
        Hole hole;
        hole.server.setReply("", neighboursMenu(hole.server.port()));
        Session s(hole);
        AppDelegate &d = s.d;
        d.window->resize(700, 500);
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QWidget *viewport = d.contentView()->viewport();
        const QList<int> starts = lineStarts(d);
        const QPoint point = pointAt(d, starts.at(line) + 4);
        // Read after pointAt, which scrolls the page itself; what is compared at the end is
        // movement caused by the clicks alone.
        const int scrolled = d.contentView()->verticalScrollBar()->value();
        // A press that follows a double click at the same point counts as the third click. It is
        // not released yet, because a drag has to go on with the button held down.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
        QTest::mousePress(viewport, Qt::LeftButton, {}, point);
        // From the start of the line to the start of the next, so the expected text includes the
        // line end. This holds the plain triple click to one line before it is extended.
        const QString lineText = pageText(d).mid(starts.at(line), starts.at(line + 1) - starts.at(line));
        QCOMPARE(d.contentView()->textCursor().selection().toPlainText(), lineText);
        QTextCursor target(d.contentView()->document());
        // Without an extension the index would be -1; 0 keeps the lookup in range, and the point
        // computed from it is then not used.
        target.setPosition(starts.at(std::max(extendTo, 0)) + 4);
        const QPoint to = d.contentView()->cursorRect(target).center();
        if (drag) {
            // The event names the left button as held but no button as changed, which is how a
            // move during a drag looks to the view.
            QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        } else {
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
            if (extendTo >= 0)
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, to);
        }
        QCOMPARE(d.contentView()->textCursor().selection().toPlainText(), selected);
        // The page stays where it was under the pointer.
        QCOMPARE(d.contentView()->verticalScrollBar()->value(), scrolled);
        // Still the home page's request alone: selecting text has not followed a link.
        QCOMPARE(hole.server.requests.size(), 1);
    }

    void failures_data()
    {
        // An address that starts with a slash is a selector on the test's own server and is
        // completed there; the others are taken as they are.
        QTest::addColumn<QString>("address");
        // Values must have exactly the column's type, hence the casts and the suffix in 408L.
        QTest::addColumn<long>("code");

        // Listening lets the system pick a free port, and closing the server leaves that port with
        // no listener, so a connection to it is refused.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 closedPort = closed.serverPort();
        closed.close();
        QTest::newRow("refused") << QStringLiteral("gopher://127.0.0.1:%1/").arg(closedPort) << long(ECONNREFUSED);
        QTest::newRow("reset after data") << "/reset" << long(ECONNRESET);
        QTest::newRow("never closes") << "/hang" << 408L;
        QTest::newRow("port 0") << "gopher://127.0.0.1:/xy" << long(EINVAL);
        QTest::newRow("port too large") << "gopher://127.0.0.1:65536/x" << long(EINVAL);
        QTest::newRow("negative port") << "gopher://127.0.0.1:-70/x" << long(EINVAL);
        QTest::newRow("empty host") << "gopher://" << long(ENXIO);
    }
    void failures()
    {
        QFETCH(QString, address);
        QFETCH(long, code);
        Hole hole;
        hole.server.setReply("/reset", QByteArray(10000, 'x'), TestGopherServer::Ending::Reset);
        hole.server.setReply("/hang", "iStill here\tfake\t(NULL)\t0\r\n", TestGopherServer::Ending::KeepOpen);
        Session s(hole);
        AppDelegate &d = s.d;
        // Short, so that the row whose server never closes ends in its time-out long before
        // waitIdle gives up.
        d.transferTimeoutMs = 500;
        QVERIFY(waitIdle(d));
        const QStringList list{hole.server.address()};
        QCOMPARE(d.history(), list);

        go(d, address.startsWith(u'/') ? hole.server.address(address) : address);
        // Holds for addresses that can never be loaded too: the failure is not reported from
        // within the Go but later, so the busy state is seen first in all rows.
        QVERIFY(!d.goButton->isEnabled());
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connection..."));
        QVERIFY(!d.loadingSpinner->isHidden());
        QVERIFY(waitIdle(d));

        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error %1)").arg(code));
        QVERIFY(!d.failedImage->isHidden());
        QVERIFY(d.connectedImage->isHidden());
        QVERIFY(d.loadingSpinner->isHidden());
        QVERIFY(d.HomeButton->isEnabled());
        // What arrived before the failure is not shown or kept: "/reset" sends 10000 bytes and
        // "/hang" a whole menu line, and both end with an empty page.
        QVERIFY(pageText(d).isEmpty());
        QVERIFY(d.receivedData().isEmpty());
        QCOMPARE(d.history(), list); // a failure pushes nothing
        // The Go set the flag, and since nothing was pushed it has not been used up.
        QVERIFY(d.savetohistory());
    }

    void replacedTransferReportsNothing()
    {
        Hole hole;
        hole.server.setReply("/hang", "iStill here\tfake\t(NULL)\t0\r\n", TestGopherServer::Ending::KeepOpen);
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        d.transferTimeoutMs = 1000;

        go(d, hole.server.address(QStringLiteral("/hang")));
        // The second Go comes at about 600 ms, so its own time-out is due near 1600. After the
        // next wait it is about 1300: past the first deadline, before the second.
        QTest::qWait(600);
        go(d, hole.server.address(QStringLiteral("/hang")));
        // The first transfer's time-out falls due at 1000 ms.
        QTest::qWait(700);
        QVERIFY(!d.goButton->isEnabled());
        QVERIFY(!d.statusLabel->text().startsWith(QStringLiteral("Failed")));
        // The second one still has its own.
        QVERIFY(waitIdle(d));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error 408)"));

        // A completed transfer is left alone by its time-out.
        d.transferTimeoutMs = 300;
        go(d, hole.server.address(QStringLiteral("/docs")));
        QVERIFY(waitIdle(d));
        // Longer than the 300 ms time-out, so a timer left running after the load would have fired
        // and changed the status by now.
        QTest::qWait(500);
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB, Links: 1"));
    }

    void receivingAndSizes()
    {
        Hole hole;
        // Kept open, so the transfer stays in its receiving state with exactly 1.00 MB and the
        // status can be read; "/mib-done" sends the same bytes and ends.
        hole.server.setReply("/mib", QByteArray(1024 * 1024, 'x'), TestGopherServer::Ending::KeepOpen);
        hole.server.setReply("/mib-done", QByteArray(1024 * 1024, 'x'));
        hole.server.setReply("/empty", QByteArray());
        hole.server.setReply("/caf\xc3\xa9", "iUTF-8 selector\tfake\t(NULL)\t0\r\n");
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));

        go(d, hole.server.address(QStringLiteral("/mib")));
        QTRY_COMPARE_WITH_TIMEOUT(d.statusLabel->text(), QStringLiteral("Receiving... 1.00 MB"), TransferWaitMs);
        QCOMPARE(d.totalBytesReceived(), 1024 * 1024);

        // Replaces the transfer still open from "/mib", whose bytes must not be added to this
        // one's: the size reads 1.00 MB, not 2.00.
        go(d, hole.server.address(QStringLiteral("/mib-done")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 1.00 MB"));

        go(d, hole.server.address(QStringLiteral("/empty")));
        QVERIFY(waitIdle(d));
        // An answer without a single byte is a success, with an empty page and no link count in
        // the status.
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Connected! Size: 0.00 MB"));
        QVERIFY(pageText(d).isEmpty());
        QCOMPARE(d.linkCount(), 0);

        go(d, hole.server.address(QString::fromUtf8("/caf\u00e9")));
        QVERIFY(waitIdle(d));
        // The selector travels as UTF-8, so the one accented letter becomes two bytes in the
        // request.
        QCOMPARE(hole.server.requests.last(), QByteArray("/caf\xc3\xa9\r\n"));
    }

    // Hostile or odd responses end in a page, never a crash or a hang.
    void robustness_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("menu");
        QByteArray big;
        {
            // With its line feed a line is 1024 bytes, so 102400 of them make exactly 100 MB. The
            // reserve below spares the buffer from being copied as it grows.
            const QByteArray line = QByteArray(1023, 'y') + '\n';
            big.reserve(100 * 1024 * 1024);
            while (big.size() < 100 * 1024 * 1024)
                big += line;
        }
        QTest::newRow("100 MB of text") << big << false;
        QTest::newRow("1 MB menu line")
            << "iHuge\tfake\t(NULL)\t0\r\n1" + QByteArray(1024 * 1024, 'z') + "\t/z\th\t70\r\n" << true;
        // The length is passed because the literal contains NUL bytes, and without it the array
        // would end at the first of them.
        QTest::newRow("NUL bytes") << QByteArray("i\0a\tb\0\th\t70\r\n\0\0\0\r\n", 19) << true;
        QTest::newRow("invalid UTF-8") << QByteArray("iCaf\xe9\tfake\t(NULL)\t0\r\n1Dir\t/\th\t70\r\n") << true;
        QTest::newRow("CR-only line ends")
            << QByteArray("iOne\tfake\t(NULL)\t0\r1Two\t/two\th\t70\r3Three\t\th\t1\r") << true;
        // QTextDocument uses these two code points to mark the borders of frames, and U+2029 to
        // separate paragraphs, so in a reply they could upset the structure of the page they are
        // put into.
        QTest::newRow("frame markers") << QString::fromUtf16(u"i\ufdd0\ufdd1\u2029x\tfake\th\t0\n").toUtf8() << true;
    }
    void robustness()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, menu);
        Hole hole;
        hole.server.setReply("/odd", reply);
        Session s(hole);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, hole.server.address(QStringLiteral("/odd")));
        QVERIFY(waitIdle(d));
        QVERIFY(d.statusLabel->text().startsWith(QStringLiteral("Connected!")));
        // Counts the bytes as received, before they are decoded or split into lines, so it must
        // match the reply whatever its content.
        QCOMPARE(d.totalBytesReceived(), reply.size());
        // The link count appears for menus alone, which shows how the reply was read: even the odd
        // menus must not fall back to plain text.
        QCOMPARE(d.statusLabel->text().contains(QStringLiteral("Links:")), menu);
        QVERIFY(!pageText(d).isEmpty());
    }
};

// Makes the QApplication that widgets need and runs the slots. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(BrowsingTest)
#include "tst_browsing.moc"
