/*
 * Checks upward navigation at three depths: the selector cutting alone, the whole program driven
 * against a test server, and two pages that share one window's actions. Data functions supply
 * rows, and the test of the same name runs once for each. The requests the server records are the
 * main evidence, backed by the address bar, history, title and enabled state of the actions. Loads
 * finish asynchronously, so a test waits for idle or for a finished count before it checks their
 * outcome.
 */
#include "gopher/GopherAddress.h"
#include "gopher/SelectorAbove.h"
#include "navigation/UpActions.h"
#include "page/Page.h"
#include "support/RunUntil.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTextBrowser>

#include <memory>
#include <optional>

using namespace ToolsSession;

namespace {

// Looks the action up by object name, and findChild gives null when nothing matches. Callers
// dereference the result directly, so the names must stay equal to those set on the window's
// actions.
QAction *action(AppDelegate &d, const char *name)
{
    return d.window->findChild<QAction *>(QLatin1String(name));
}

} // namespace

// Go > Up and Go > Root: the menu one level above the page, and its server's
// root menu, opened as a link is.
class GoUpTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so settings
    // don't carry over from row to row.
    void init() { resetSettings(); }

    void selectorAbove_data()
    {
        QTest::addColumn<QString>("selector");
        // An empty optional means there is nothing above; an optional holding an empty string
        // means the root menu is above. The two must not be merged.
        QTest::addColumn<std::optional<QString>>("above");
        QTest::newRow("root") << "" << std::optional<QString>();
        QTest::newRow("root as /") << "/" << std::optional<QString>();
        QTest::newRow("slashes only") << "//" << std::optional<QString>();
        QTest::newRow("/a") << "/a" << std::optional<QString>("");
        QTest::newRow("/a/") << "/a/" << std::optional<QString>("");
        QTest::newRow("/a/b/") << "/a/b/" << std::optional<QString>("/a/");
        QTest::newRow("/a/b/c.txt") << "/a/b/c.txt" << std::optional<QString>("/a/b/");
        // The whole run of trailing slashes is dropped before the last part is cut: "/a/b//"
        // becomes "/a/b", then "/a/". Dropping just one slash would lead to "/a/b/", the same menu
        // again.
        QTest::newRow("/a/b//") << "/a/b//" << std::optional<QString>("/a/");
        QTest::newRow("no leading slash") << "docs/x" << std::optional<QString>("docs/");
        QTest::newRow("no slash at all") << "about.txt" << std::optional<QString>("");
        QTest::newRow("no leading slash, menu") << "docs/" << std::optional<QString>("");
        QTest::newRow("type-like parts stay parts") << "/1/docs" << std::optional<QString>("/1/");
        // A question mark has no special meaning here: the cut falls at the last slash, even one
        // inside the query-like text.
        QTest::newRow("query-like text") << "/cgi/find?q=a/b" << std::optional<QString>("/cgi/find?q=a/");
    }
    void selectorAbove()
    {
        QFETCH(QString, selector);
        QFETCH(std::optional<QString>, above);
        QCOMPARE(Gopher::selectorAbove(selector), above);
        // Ties the two functions together: a selector is a root exactly when nothing is above it,
        // so "//" counts as root too.
        QCOMPARE(Gopher::isRootSelector(selector), !above.has_value());
    }

    // Up and Root from pages of every shape: what they ask the server for,
    // what the bar shows, and that they are pushed as a link is.
    void upAndRoot_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("query");           // a search page's query; empty: none
        QTest::addColumn<std::optional<QString>>("up"); // the selector Up asks for; none: Up and Root are off
        QTest::newRow("root") << "" << "" << std::optional<QString>();
        QTest::newRow("root as /") << "/" << "" << std::optional<QString>();
        QTest::newRow("/a") << "/a" << "" << std::optional<QString>("");
        QTest::newRow("/a/b/") << "/a/b/" << "" << std::optional<QString>("/a/");
        QTest::newRow("/a/b/c.txt") << "/a/b/c.txt" << "" << std::optional<QString>("/a/b/");
        QTest::newRow("no leading slash") << "docs/x" << "" << std::optional<QString>("docs/");
        // Up leaves the query behind: from "/dir/find" with its search words it asks for plain
        // "/dir/".
        QTest::newRow("search page") << "/dir/find" << "gopher holes" << std::optional<QString>("/dir/");
    }
    void upAndRoot()
    {
        QFETCH(QString, selector);
        QFETCH(QString, query);
        QFETCH(std::optional<QString>, up);

        TestGopherServer server;
        // Every selector gets the same menu, so rows are told apart by the request sent, not by
        // the text shown.
        server.setDefaultReply("iA menu\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        const auto addressOf = [&](const QString &sel) { return Gopher::buildURLForHost(u"127.0.0.1", server.port(), sel); };
        const QString page = addressOf(selector);
        const auto open = [&] {
            if (query.isEmpty()) {
                // As a link or a history entry opens it: in the program's own form.
                d.addressBar->setText(page);
                d.goClicked();
            } else {
                d.pendingSearchHost() = QStringLiteral("127.0.0.1");
                d.pendingSearchPort() = server.port();
                d.pendingSearchSelector() = selector;
                d.SearchTermField->setText(query);
                d.SendSearchClicked();
            }
            return waitIdle(d);
        };
        QVERIFY(open());
        // A search sends the selector, a tab and the query, as in "/dir/find\tgopher holes\r\n"; a
        // plain page sends the selector alone.
        QCOMPARE(server.requests.last(),
                 (selector + (query.isEmpty() ? QString() : u'\t' + query)).toLatin1() + "\r\n");
        QCOMPARE(action(d, "actionUp")->isEnabled(), up.has_value());
        QCOMPARE(action(d, "actionRoot")->isEnabled(), up.has_value());
        // Counted after the page has loaded, so that any later growth comes from Up or Root.
        const qsizetype asked = server.requests.size();
        if (!up) {
            action(d, "actionUp")->trigger();
            action(d, "actionRoot")->trigger();
            QCOMPARE(server.requests.size(), asked);
            QCOMPARE(d.addressBar->text(), page);
            return;
        }

        action(d, "actionUp")->trigger();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.size(), asked + 1);
        // For "/a" the expected selector is empty, so the request is a bare line ending, which
        // asks for the root menu.
        QCOMPARE(server.requests.last(), up->toLatin1() + "\r\n");
        QCOMPARE(d.addressBar->text(), addressOf(*up));
        QCOMPARE(d.history().last(), addressOf(*up));
        QCOMPARE(d.window->windowTitle(), addressOf(*up) + QStringLiteral(" \u2014 Quillmere"));

        // Up has moved away, so the starting page is opened again. Without this, the "/a" row
        // would already be at the root, where Root is disabled.
        QVERIFY(open());
        action(d, "actionRoot")->trigger();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("\r\n"));
        QCOMPARE(d.history().last(), addressOf(QString()));
        // At the root, there is nothing above.
        QVERIFY(!action(d, "actionUp")->isEnabled());
        QVERIFY(!action(d, "actionRoot")->isEnabled());
    }

    // Before any page, and for a failed one: Up follows the address the
    // window is titled after, so a missing item still leads up to its menu.
    void beforeAnyPageAndAfterAFailure()
    {
        AppDelegate fresh;
        QVERIFY(!action(fresh, "actionUp")->isEnabled());
        QVERIFY(!action(fresh, "actionRoot")->isEnabled());

        TestGopherServer server;
        server.setReply("", "iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/docs/", "iDocs\tfake\t(NULL)\t0\r\n");
        // An empty reply ended by a reset makes the load fail, yet the address still gives Up its
        // target, "/docs/".
        server.setReply("/docs/gone.txt", "", TestGopherServer::Ending::Reset);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, server.address(QStringLiteral("/docs/gone.txt")));
        QVERIFY(waitIdle(d));
        QVERIFY(action(d, "actionUp")->isEnabled());
        action(d, "actionUp")->trigger();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/docs/\r\n"));
        // The menu's text has replaced what the failed load left in the view.
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Docs\n"));
    }

    // One Up and one Root for the window: they follow and open the current
    // page's last load, whatever another page loads.
    void onePerWindow()
    {
        TestGopherServer server;
        server.setReply("/a/b/", "iB\tfake\t(NULL)\t0\r\n");
        server.setReply("/a/", "iA\tfake\t(NULL)\t0\r\n");
        server.setReply("", "iRoot\tfake\t(NULL)\t0\r\n");
        // Declared before the window because locals are destroyed in reverse order: the window and
        // its views go first, while both pages still exist.
        std::unique_ptr<Page> pageA;
        std::unique_ptr<Page> pageB;
        auto window = std::make_unique<QMainWindow>();
        // UpActions is handed just the window, so it must find these two there by object name;
        // they have to exist and be named before it is built.
        auto *up = new QAction(QStringLiteral("Up"), window.get());
        up->setObjectName(QStringLiteral("actionUp"));
        auto *root = new QAction(QStringLiteral("Root"), window.get());
        root->setObjectName(QStringLiteral("actionRoot"));
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        auto *viewA = new PageView;
        auto *viewB = new PageView;
        row->addWidget(viewA);
        row->addWidget(viewB);
        window->setCentralWidget(central);
        pageA = std::make_unique<Page>(viewA, window.get());
        pageB = std::make_unique<Page>(viewB, window.get());
        Page *current = pageA.get();
        // The lambda reads the variable by reference, so assigning another page to it changes the
        // answer without UpActions being told.
        UpActions actions(window.get(), [&] { return current; });
        actions.attachPage(pageA.get());
        actions.attachPage(pageB.get());
        // The spies are attached before either page opens, so no finished signal can be missed.
        QSignalSpy finishedA(pageA.get(), &Page::loadFinished);
        QSignalSpy finishedB(pageB.get(), &Page::loadFinished);

        const Page::Opening opening(Page::Reading::Stored, Page::Record::Push);
        QVERIFY(pageA->open(server.address(QStringLiteral("")), std::nullopt, opening));
        QVERIFY(!up->isEnabled());
        QVERIFY(pageB->open(server.address(QStringLiteral("/a/b/")), std::nullopt, opening));
        // Page B has a menu above it, but page A is current and at the root, so the actions stay
        // off.
        QVERIFY(!up->isEnabled());
        QVERIFY(!root->isEnabled());
        QVERIFY(runUntil([&] { return finishedA.size() == 1 && finishedB.size() == 1; }, TransferWaitMs));

        current = pageB.get();
        // Needed after the switch, since the assignment itself sends no signal that would refresh
        // the enabled state.
        actions.showCurrentPage();
        QVERIFY(up->isEnabled());
        QVERIFY(root->isEnabled());
        up->trigger();
        // Checked before the load finishes: the page takes its new address as soon as Up is
        // triggered, and page A keeps its own.
        QCOMPARE(pageB->loadAddress(), server.address(QStringLiteral("/a/")));
        QCOMPARE(pageA->loadAddress(), server.address(QStringLiteral("")));
        // The spy's count is cumulative: one for the first open, two after Up, three after Root.
        QVERIFY(runUntil([&] { return finishedB.size() == 2; }, TransferWaitMs));
        root->trigger();
        QCOMPARE(pageB->loadAddress(), server.address(QStringLiteral("")));
        QVERIFY(runUntil([&] { return finishedB.size() == 3; }, TransferWaitMs));
        QVERIFY(!up->isEnabled());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(GoUpTest)
#include "tst_goup.moc"
