#include "page/Page.h"
#include "support/ToolsSession.h"
#include "title/WindowTitle.h"
#include "window/BrowserWindow.h"

using namespace ToolsSession;

namespace {

// Opens `address` in `page` as a link is, and waits for the load's end.
bool load(Page *page, const QString &address)
{
    return page->open(address, std::nullopt, {Page::Reading::Stored, Page::Record::Push})
        && QTest::qWaitFor([&] { return !page->status().busy; }, TransferWaitMs);
}

QString titled(const QString &address)
{
    return address + QStringLiteral(" \u2014 Quillmere");
}

} // namespace

// The window title names the page: its address, then " — Quillmere".
class WindowTitleTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void followsThePage()
    {
        TestGopherServer server;
        server.setReply("", "1Docs\t/docs\t127.0.0.1\t70\r\n");
        AppDelegate d;
        QCOMPARE(d.window->windowTitle(), QStringLiteral("Quillmere"));
        d.homeAddress = server.address();
        d.window->show();
        d.applicationDidFinishLaunching();
        // Compared before waitIdle: the title must name the address as soon as the load starts,
        // not when it ends.
        QCOMPARE(d.window->windowTitle(), server.address() + QStringLiteral(" \u2014 Quillmere"));
        QVERIFY(waitIdle(d));

        go(d, server.address(QStringLiteral("/docs")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.window->windowTitle(), server.address(QStringLiteral("/docs")) + QStringLiteral(" \u2014 Quillmere"));

        // A failed page keeps its address in the title: it is what is on show.
        go(d, QStringLiteral("gopher://127.0.0.1:0/"));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.window->windowTitle(), QStringLiteral("gopher://127.0.0.1:0/ \u2014 Quillmere"));
    }

    // The title is the current page's: a page in the background loads
    // without changing it, and a switch shows the chosen page's.
    void followsTheCurrentPage()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        Page *first = d.page();
        Page *second = d.mainWindow->newPage();
        QVERIFY(load(second, server.address(QStringLiteral("/b"))));
        QCOMPARE(d.window->windowTitle(), titled(server.address()));

        d.mainWindow->showPage(second);
        QCOMPARE(d.window->windowTitle(), titled(server.address(QStringLiteral("/b"))));
        // A page that has loaded nothing yet has no address to show.
        Page *empty = d.mainWindow->newPage();
        d.mainWindow->showPage(empty);
        QCOMPARE(d.window->windowTitle(), QStringLiteral("Quillmere"));
        d.mainWindow->showPage(first);
        QCOMPARE(d.window->windowTitle(), titled(server.address()));
        // The loads of the current page go on showing.
        goStored(d, server.address(QStringLiteral("/a")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.window->windowTitle(), titled(server.address(QStringLiteral("/a"))));
    }

    // Every window has its own title, after its own current page.
    void onePerWindow()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        BrowserWindow *other = d.browser->newWindow();
        QCOMPARE(other->windowTitle(), QStringLiteral("Quillmere"));
        QVERIFY(load(other->currentPage(), server.address(QStringLiteral("/other"))));
        QCOMPARE(other->windowTitle(), titled(server.address(QStringLiteral("/other"))));
        QCOMPARE(d.window->windowTitle(), titled(server.address()));
        goStored(d, server.address(QStringLiteral("/a")));
        QVERIFY(waitIdle(d));
        QCOMPARE(other->windowTitle(), titled(server.address(QStringLiteral("/other"))));
    }

    void oddAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("title");
        const QString dash = QStringLiteral(" \u2014 Quillmere");
        // Each control character becomes one space, so CR LF leaves two and the tab one.
        QTest::newRow("line ends and tabs") << "gopher://h/a\r\nb\tc" << "gopher://h/a  b c" + dash;
        // 40,014 characters in all. The title keeps 99 from either end around an ellipsis, 199
        // together, and the suffix adds 12.
        const QString longAddress = QStringLiteral("gopher://h/") + QString(40000, u'x') + QStringLiteral("END");
        QTest::newRow("40,000 characters") << longAddress
                                           << longAddress.first(99) + QChar(0x2026) + longAddress.last(99) + dash;
    }
    void longAddressKeepsWholeCharacters()
    {
        // Emoji (two UTF-16 units each) all the way: no half of one is shown.
        QString address = QStringLiteral("gopher://h/");
        // The 11 units of the prefix matter: the first 99 units end between two emoji, while the
        // last 99 would begin in the middle of one.
        while (address.size() < 1000)
            address += QStringLiteral("\U0001F600");
        const QString title = WindowTitle::titleFor(address);
        QVERIFY(title.size() < 260);
        for (qsizetype i = 0; i < title.size(); ++i) {
            // Steps over the low half too, so a low surrogate met by the other branch has lost its
            // partner.
            if (title.at(i).isHighSurrogate())
                QVERIFY(i + 1 < title.size() && title.at(++i).isLowSurrogate());
            else
                QVERIFY(!title.at(i).isLowSurrogate());
        }
    }

    void oddAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, title);
        QCOMPARE(WindowTitle::titleFor(address), title);
    }
};

QTEST_MAIN(WindowTitleTest)
#include "tst_windowtitle.moc"
