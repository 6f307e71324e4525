#include "bookmarks/Bookmarks.h"
#include "history/HistoryStore.h"
#include "history/HistoryWindow.h"
#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "support/StreamingGopherServer.h"
#include "support/ToolsSession.h"
#include "zoom/PageZoom.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>

using namespace ToolsSession;

namespace {

constexpr int MenuLines = 300;     // a page several screens long
constexpr int LargeLines = 8000;   // a page shown first screen first
constexpr int WideLine = 5;        // a line wider than the window

// A menu of links, one of them on a line wider than the window.
QByteArray longMenu(quint16 port, int lines)
{
    const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
    QByteArray menu;
    for (int line = 0; line < lines; ++line) {
        if (line == WideLine)
            menu += "i" + QByteArray(600, 'w') + "\tfake\t(NULL)\t0\r\n";
        else
            menu += "1Item " + QByteArray::number(line) + "\t/item/" + QByteArray::number(line) + host;
    }
    return menu;
}

void setUpServer(TestGopherServer &server)
{
    server.setReply("", "iHome\tfake\t(NULL)\t0\r\n");
    server.setReply("/page-a", "iPage A\tfake\t(NULL)\t0\r\n");
    server.setReply("/page-b", "iPage B\tfake\t(NULL)\t0\r\n");
    server.setReply("/page-c", "iPage C\tfake\t(NULL)\t0\r\n");
    server.setReply("/find\tgopher", "iFound it\tfake\t(NULL)\t0\r\n");
    server.setReply("/long", longMenu(server.port(), MenuLines));
    server.setReply("/large", longMenu(server.port(), LargeLines));
}

// The address of the newest visit in the history file.
QString lastVisit(Session &s)
{
    s.d.historyPrunePool->waitForDone();
    const QStringList days = s.d.historyStore->historyDates();
    if (days.isEmpty())
        return QString();
    const QString entry = s.d.historyStore->entriesForDate(days.first()).value(0);
    return entry.mid(entry.indexOf(QStringLiteral(" - ")) + 3);
}

// The user starts typing the next address over the bar.
void typeInBar(AppDelegate &d, const QString &text)
{
    d.addressBar->selectAll();
    QTest::keyClicks(d.addressBar, text);
}

// Document position of the start of each line of the page.
QList<int> lineStarts(const AppDelegate &d)
{
    const QString text = d.contentView()->toPlainText();
    QList<int> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n')
            starts.append(int(i) + 1);
    }
    return starts;
}

// How far the top of the line at position is from the top of the view.
int lineTopInView(const AppDelegate &d, int position)
{
    QTextCursor cursor(d.contentView()->document());
    cursor.setPosition(position);
    return d.contentView()->cursorRect(cursor).top();
}

} // namespace

// What a load records, and where a page shown again opens.
class RecordingTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    // The address recorded in the visit history and on the back/forward list
    // is the one the load was started for, whatever has been typed into the
    // bar by the time its page is shown.
    void recordsTheAddressTheLoadStartedWith_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<bool>("onList");
        QTest::newRow("Go") << "go" << "/page-c" << true;
        QTest::newRow("link") << "link" << "/page-c" << true;
        QTest::newRow("history entry") << "history" << "/page-c" << true;
        QTest::newRow("Back") << "back" << "/page-a" << true;
        QTest::newRow("Forward") << "forward" << "/page-b" << true;
        QTest::newRow("Reload") << "reload" << "/page-b" << true;
        QTest::newRow("Home") << "home" << "" << false;
        QTest::newRow("search") << "search" << "/find" << false;
    }
    void recordsTheAddressTheLoadStartedWith()
    {
        QFETCH(QString, how);
        QFETCH(QString, selector);
        QFETCH(bool, onList);
        TestGopherServer server;
        setUpServer(server);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        for (const char *page : {"/page-a", "/page-b"}) {
            go(d, server.address(QString::fromLatin1(page)));
            QVERIFY(waitIdle(d));
        }
        if (how == QLatin1String("forward")) {
            d.backClicked();
            QVERIFY(waitIdle(d));
        }
        const QString started = server.address(selector);
        const QString other = server.address(QStringLiteral("/page-c"));

        if (how == QLatin1String("go")) {
            go(d, started);
        } else if (how == QLatin1String("link")) {
            d.textViewClickedOnLink(d.contentView(), started, 0);
        } else if (how == QLatin1String("history")) {
            d.historyWindow->openEntry(QStringLiteral("09:00 - ") + started);
        } else if (how == QLatin1String("back")) {
            d.backClicked();
        } else if (how == QLatin1String("forward")) {
            d.forwardClicked();
        } else if (how == QLatin1String("reload")) {
            d.loadControl->reloadAction->trigger();
        } else if (how == QLatin1String("home")) {
            d.homeClicked();
        } else {
            d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
            d.SearchTermField->setText(QStringLiteral("gopher"));
            d.SendSearchButton->click();
        }
        QVERIFY(!d.goButton->isEnabled());
        const QString typed = QStringLiteral("gopher://12");
        typeInBar(d, typed);
        QVERIFY(waitIdle(d));

        QCOMPARE(d.statusLabel->text().left(10), QStringLiteral("Connected!"));
        QCOMPARE(d.addressBar->text(), typed); // the typing stays
        QCOMPARE(lastVisit(s), started);
        QVERIFY(!d.history().contains(typed));
        QCOMPARE(d.history().at(d.historyIndex()) == started, onList);

        // The next Go pushes after it; Back leads to what was loaded.
        go(d, other);
        QVERIFY(waitIdle(d));
        d.backClicked();
        QVERIFY(waitIdle(d));
        if (onList)
            QCOMPARE(server.requests.last(), selector.toUtf8() + "\r\n");
        QCOMPARE(d.addressBar->text(), d.history().at(d.historyIndex()));
    }

    // A load is not read back from the bar: text that lands in it right as
    // the program puts the address there (the user typing on) neither
    // changes what is asked for nor what is recorded. What the load pushes
    // is decided before it starts.
    void barIsNotTheLoadsParameter_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("onList"); // the current back/forward entry
        QTest::addColumn<bool>("push");   // owed a push as it starts
        QTest::newRow("link") << "link" << "/page-c" << QByteArray() << true << true;
        QTest::newRow("history entry") << "history" << "/page-c" << QByteArray() << true << true;
        QTest::newRow("bookmark") << "bookmark" << "/page-c" << QByteArray() << true << true;
        QTest::newRow("bookmarked search") << "bookmark" << "/find" << QByteArray("gopher") << true << true;
        QTest::newRow("handed-over address") << "handed" << "/page-c" << QByteArray() << true << true;
        QTest::newRow("Root") << "root" << "" << QByteArray() << true << true;
        QTest::newRow("Back") << "back" << "/page-a" << QByteArray() << true << false;
        QTest::newRow("Reload") << "reload" << "/page-b" << QByteArray() << true << false;
        QTest::newRow("Home") << "home" << "" << QByteArray() << false << false;
        QTest::newRow("search") << "search" << "/find" << QByteArray("gopher") << false << false;
    }
    void barIsNotTheLoadsParameter()
    {
        QFETCH(QString, how);
        QFETCH(QString, selector);
        QFETCH(QByteArray, query);
        QFETCH(bool, onList);
        QFETCH(bool, push);
        TestGopherServer server;
        setUpServer(server);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        for (const char *page : {"/page-a", "/page-b"}) {
            go(d, server.address(QString::fromLatin1(page)));
            QVERIFY(waitIdle(d));
        }
        QVERIFY(!d.savetohistory());
        const QString started = server.address(selector);
        const QString typed = server.address(QStringLiteral("/page-c/typed"));
        if (how == QLatin1String("search"))
            d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
        typeInBar(d, QStringLiteral("gopher://1"));

        // The next change of the bar's text is followed at once by more typing.
        auto firstChange = std::make_shared<QMetaObject::Connection>();
        auto overTyped = std::make_shared<bool>(false);
        *firstChange = connect(d.addressBar, &QLineEdit::textChanged, this, [&d, firstChange, overTyped, typed] {
            disconnect(*firstChange);
            *overTyped = true;
            d.addressBar->setText(typed);
            d.addressBar->setModified(true);
        });
        std::optional<bool> owed;
        std::int64_t indexAtStart = -2;
        connect(&d, &AppDelegate::loadStarted, this, [&] {
            owed = d.savetohistory();
            indexAtStart = d.historyIndex();
        });

        if (how == QLatin1String("link")) {
            d.textViewClickedOnLink(d.contentView(), started, 0);
        } else if (how == QLatin1String("history")) {
            d.historyWindow->openEntry(QStringLiteral("09:00 - ") + started);
        } else if (how == QLatin1String("bookmark")) {
            d.bookmarks->open(Bookmark{QString(), started, QStringLiteral("Mark"),
                                       query.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(query))});
        } else if (how == QLatin1String("handed")) {
            QVERIFY(d.itemActions->openAddress(started));
        } else if (how == QLatin1String("root")) {
            d.rootClicked();
        } else if (how == QLatin1String("back")) {
            d.backClicked();
        } else if (how == QLatin1String("reload")) {
            d.loadControl->reloadAction->trigger();
        } else if (how == QLatin1String("home")) {
            d.homeClicked();
        } else {
            d.SearchTermField->setText(QString::fromUtf8(query));
            d.SendSearchButton->click();
        }
        QVERIFY(*overTyped);
        QCOMPARE(owed, std::optional(push));
        QCOMPARE(indexAtStart, how == QLatin1String("back") ? 1 : 2);
        QVERIFY(waitIdle(d));

        QCOMPARE(d.statusLabel->text().left(10), QStringLiteral("Connected!"));
        QCOMPARE(server.requests.last(), selector.toUtf8() + (query.isEmpty() ? QByteArray() : "\t" + query) + "\r\n");
        QCOMPARE(d.addressBar->text(), typed);
        QCOMPARE(d.loadAddress(), started);
        QCOMPARE(lastVisit(s), started);
        QVERIFY(!d.history().contains(typed));
        QCOMPARE(d.history().at(d.historyIndex()) == started, onList);
        QVERIFY(!d.savetohistory());
    }

    // Start-up loads what it was given, whatever lands in the bar as it is
    // put there; its page is pushed, not recorded.
    void startUpIsNotReadFromTheBar_data()
    {
        QTest::addColumn<QString>("start"); // the address handed over; empty: Home
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("shown"); // what the bar shows and the list holds, %1 the port
        QTest::newRow("home") << "" << "" << "gopher://127.0.0.1:%1";
        QTest::newRow("standard URL") << "gopher://127.0.0.1:%1/0/page-a" << "/page-a"
                                      << "gopher://127.0.0.1:%1/page-a";
        QTest::newRow("without a scheme") << "127.0.0.1:%1/page-a" << "/page-a" << "127.0.0.1:%1/page-a";
    }
    void startUpIsNotReadFromTheBar()
    {
        QFETCH(QString, start);
        QFETCH(QString, selector);
        QFETCH(QString, shown);
        TestGopherServer server;
        setUpServer(server);
        QTemporaryDir historyDir;
        AppDelegate d;
        d.homeAddress = server.address();
        d.historyStore = std::make_shared<HistoryStore>(historyDir.path());
        if (!start.isEmpty())
            d.startAddress = start.arg(server.port());
        const QString typed = server.address(QStringLiteral("/page-c"));
        auto firstChange = std::make_shared<QMetaObject::Connection>();
        *firstChange = connect(d.addressBar, &QLineEdit::textChanged, this, [&d, firstChange, typed] {
            disconnect(*firstChange);
            d.addressBar->setText(typed);
            d.addressBar->setModified(true);
        });
        d.window->show();
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));

        QCOMPARE(d.statusLabel->text().left(10), QStringLiteral("Connected!"));
        QCOMPARE(server.requests, QList<QByteArray>{selector.toUtf8() + "\r\n"});
        QCOMPARE(d.addressBar->text(), typed);
        QCOMPARE(d.loadAddress(), shown.arg(server.port()));
        QCOMPARE(d.history(), QStringList{shown.arg(server.port())});
        QVERIFY(!d.savetohistory());
        d.historyPrunePool->waitForDone();
        QVERIFY(d.historyStore->historyDates().isEmpty());
    }

    // Typing while a slow page streams in changes nothing its load records:
    // the visit history, the back/forward list and Reload keep the address
    // the load was started for, however it was started.
    void typingWhileAPageStreamsIn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Go") << "go";
        QTest::newRow("bookmark") << "bookmark";
        QTest::newRow("handed-over address") << "handed";
    }
    void typingWhileAPageStreamsIn()
    {
        QFETCH(QString, how);
        StreamingGopherServer::Script script;
        script.fill = StreamingGopherServer::textLines(64);
        script.size = 64 * 1024;
        // The response ends with the connection, held open well past the typing.
        script.hold = std::chrono::milliseconds(700);
        StreamingGopherServer slow(script);
        TestGopherServer server;
        setUpServer(server);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        const QString pageA = server.address(QStringLiteral("/page-a"));
        go(d, pageA);
        QVERIFY(waitIdle(d));

        const QString started = slow.address(QStringLiteral("/slow"));
        if (how == QLatin1String("go"))
            go(d, started);
        else if (how == QLatin1String("bookmark"))
            d.bookmarks->open(Bookmark{QString(), started, QStringLiteral("Slow"), std::nullopt});
        else
            QVERIFY(d.itemActions->openAddress(started));
        QTRY_VERIFY_WITH_TIMEOUT(d.statusLabel->text().startsWith(QLatin1String("Receiving...")), TransferWaitMs);
        const QString typed = server.address(QStringLiteral("/page-c"));
        typeInBar(d, typed);
        QVERIFY(!d.goButton->isEnabled()); // still streaming in
        QVERIFY(waitIdle(d));

        QCOMPARE(d.statusLabel->text().left(10), QStringLiteral("Connected!"));
        QCOMPARE(d.totalBytesReceived(), script.size);
        QCOMPARE(d.addressBar->text(), typed);
        const QStringList list{server.address(), pageA, started};
        QCOMPARE(d.history(), list);
        QCOMPARE(d.historyIndex(), 2);
        QCOMPARE(lastVisit(s), started);

        // Reload asks for the page again, not for what was typed.
        d.loadControl->reloadAction->trigger();
        QCOMPARE(d.addressBar->text(), started);
        QVERIFY(waitIdle(d));
        QCOMPARE(slow.requests(), QList<QByteArray>(2, "/slow\r\n"));
        QCOMPARE(d.history(), list);
        d.backClicked();
        QVERIFY(waitIdle(d));
        d.forwardClicked();
        QCOMPARE(d.addressBar->text(), started);
        QVERIFY(waitIdle(d));
        QCOMPARE(slow.requests().size(), 3);
        QCOMPARE(server.requests.count("/page-c\r\n"), 0);
    }

    // The first page after start-up goes onto the back/forward list like any
    // other, so that Back returns to it; it never goes into the visit history.
    void backReturnsToTheFirstPage_data()
    {
        QTest::addColumn<int>("links"); // followed one after another from it
        QTest::newRow("one link") << 1;
        QTest::newRow("two links") << 2;
    }
    void backReturnsToTheFirstPage()
    {
        QFETCH(int, links);
        TestGopherServer server;
        setUpServer(server);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(!d.BackButton->isEnabled());
        const QString home = server.address();
        const QStringList pages{server.address(QStringLiteral("/page-a")), server.address(QStringLiteral("/page-b"))};
        for (int i = 0; i < links; ++i) {
            d.textViewClickedOnLink(d.contentView(), pages.at(i), 0);
            QVERIFY(waitIdle(d));
            QVERIFY(d.BackButton->isEnabled());
        }
        QCOMPARE(d.history(), QStringList{home} + pages.first(links));
        for (int i = 0; i < links; ++i) {
            d.BackButton->click();
            QVERIFY(waitIdle(d));
        }
        QCOMPARE(d.addressBar->text(), home);
        QCOMPARE(server.requests.last(), QByteArray("\r\n"));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Home\n"));
        QCOMPARE(d.historyIndex(), 0);
        QVERIFY(!d.BackButton->isEnabled());
        QVERIFY(d.ForwardButton->isEnabled());

        // Recorded: every page shown since, oldest first, the home page only
        // when Back showed it again.
        d.historyPrunePool->waitForDone();
        QStringList visited;
        for (const QString &day : d.historyStore->historyDates()) {
            for (const QString &entry : d.historyStore->entriesForDate(day))
                visited.prepend(entry.mid(entry.indexOf(QStringLiteral(" - ")) + 3));
        }
        QStringList expected = pages.first(links);
        for (int i = links - 2; i >= 0; --i)
            expected.append(pages.at(i));
        expected.append(home);
        QCOMPARE(visited, expected);
    }

    // Back, Forward and Reload load the page again and show it from the line
    // the reader was on, scrolled as it was, with the same link focused. A
    // page that has changed shows the nearest line.
    void returnsToTheReadersPlace_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("topLine");
        QTest::addColumn<int>("linkLine");
        QTest::newRow("Back") << "back" << "/long" << 120 << 130;
        QTest::newRow("Forward") << "forward" << "/long" << 120 << 130;
        QTest::newRow("Reload") << "reload" << "/long" << 120 << 130;
        QTest::newRow("Reload after Back") << "back, reload" << "/long" << 120 << 130;
        QTest::newRow("Back, zoomed in meanwhile") << "zoom, back" << "/long" << 120 << 130;
        QTest::newRow("Back to a page grown shorter") << "shorten, back" << "/long" << 120 << 130;
        QTest::newRow("Back to a large page") << "back" << "/large" << 6000 << 6010;
    }
    void returnsToTheReadersPlace()
    {
        QFETCH(QString, how);
        QFETCH(QString, page);
        QFETCH(int, topLine);
        QFETCH(int, linkLine);
        TestGopherServer server;
        setUpServer(server);
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(800, 600);
        QVERIFY(waitIdle(d));
        if (how == QLatin1String("forward")) {
            go(d, server.address(QStringLiteral("/page-a")));
            QVERIFY(waitIdle(d));
        }
        go(d, server.address(page));
        QVERIFY(waitIdle(d));

        // The reader has a link focused and a line near it at the top, a few
        // pixels scrolled past, and looks at the right of the wide line.
        const QList<int> starts = lineStarts(d);
        QTextCursor link(d.contentView()->document());
        link.setPosition(starts.at(linkLine));
        link.setPosition(starts.at(linkLine + 1) - 1, QTextCursor::KeepAnchor);
        d.contentView()->setTextCursor(link);
        const int anchor = link.anchor();
        const int position = link.position();
        QScrollBar *vertical = d.contentView()->verticalScrollBar();
        QScrollBar *horizontal = d.contentView()->horizontalScrollBar();
        vertical->setValue(vertical->value() + lineTopInView(d, starts.at(topLine)) + 3);
        QCOMPARE(lineTopInView(d, starts.at(topLine)), -3);
        horizontal->setValue(std::min(40, horizontal->maximum()));
        const int top = vertical->value();
        const int left = horizontal->value();
        QVERIFY(top > 0);

        const auto loadWell = [&](auto action) {
            action();
            return waitIdle(d) && d.statusLabel->text().startsWith(QLatin1String("Connected!"));
        };
        const auto toOther = [&] { go(d, server.address(QStringLiteral("/page-b"))); };
        const auto back = [&] { d.backClicked(); };
        const auto reload = [&] { d.loadControl->reloadAction->trigger(); };
        if (how == QLatin1String("back")) {
            QVERIFY(loadWell(toOther));
            QVERIFY(loadWell(back));
        } else if (how == QLatin1String("forward")) {
            QVERIFY(loadWell(back));
            QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Page A\n"));
            QVERIFY(loadWell([&] { d.forwardClicked(); }));
        } else if (how == QLatin1String("reload")) {
            QVERIFY(loadWell(reload));
        } else if (how == QLatin1String("back, reload")) {
            QVERIFY(loadWell(toOther));
            QVERIFY(loadWell(back));
            QCOMPARE(vertical->value(), top);
            // Moved on before the Reload: it keeps the new place.
            vertical->setValue(top - 50);
            QVERIFY(loadWell(reload));
            QCOMPARE(vertical->value(), top - 50);
            vertical->setValue(top);
        } else if (how == QLatin1String("zoom, back")) {
            QVERIFY(loadWell(toOther));
            d.pageZoom->zoomIn();
            QVERIFY(loadWell(back));
        } else {
            QVERIFY(loadWell(toOther));
            server.setReply(page.toUtf8(), longMenu(server.port(), 100));
            QVERIFY(loadWell(back));
        }

        const QTextCursor cursor = d.contentView()->textCursor();
        if (how.startsWith(QLatin1String("shorten"))) {
            // The page ends before the line: it shows its end, the cursor there.
            QVERIFY(vertical->maximum() > 0);
            QCOMPARE(vertical->value(), vertical->maximum());
            const int end = d.contentView()->document()->characterCount() - 1;
            QCOMPARE(cursor.position(), end);
            return;
        }
        QCOMPARE(cursor.anchor(), anchor);
        QCOMPARE(cursor.position(), position);
        QCOMPARE(horizontal->value(), left);
        if (how.startsWith(QLatin1String("zoom"))) {
            // Another pitch: the same line, not the same pixel.
            QVERIFY(std::abs(lineTopInView(d, starts.at(topLine)) + 3) <= 1);
            QVERIFY(vertical->value() > top);
        } else {
            QCOMPARE(vertical->value(), top);
            QCOMPARE(lineTopInView(d, starts.at(topLine)), -3);
        }
    }
};

QTEST_MAIN(RecordingTest)
#include "tst_recording.moc"
