#include "app/AppDelegate.h"
#include "downloads/DownloadManager.h"
#include "integration/ItemHole.h"
#include "items/ItemActions.h"
#include "page/Page.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"
#include "view/SearchSheetWindow.h"
#include "window/BrowserWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace ToolsSession;

namespace {

QByteArray item(char type, const QByteArray &name, const QByteArray &selector, quint16 port)
{
    return type + name + "\t" + selector + "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
}

// A first page with a link of each kind, and a second page reached from it
// so that the first tab has a list to keep.
void serve(TestGopherServer &server)
{
    const quint16 port = server.port();
    server.setDefaultReply("iStart\tfake\t(NULL)\t0\r\n" + item('1', "Menu link", "/menu", port)
                            + item('0', "Text link", "/text.txt", port) + item('7', "Search link", "/find", port)
                            + item('9', "File link", "/file.bin", port)
                            + item('h', "Web link", "URL:https://example.org/", port)
                            + item('h', "Gopher URL link", "URL:gopher://127.0.0.1:" + QByteArray::number(port) + "/1/viaurl", port)
                            );
    server.setReply("/menu", "iA menu\tfake\t(NULL)\t0\r\n");
    server.setReply("/viaurl", "iBy a URL link\tfake\t(NULL)\t0\r\n");
    server.setReply("/text.txt", "Some text\r\n");
    server.setReply("/file.bin", QByteArray("\x00\x01\x02 binary", 10));
}

// The state of the window that a background tab must leave alone.
struct Shown {
    QString bar, status, title;
    bool back = false, forward = false, go = false;
    QStringList list;
    qint64 index = -1;
    bool operator==(const Shown &) const = default;
};

Shown shownBy(AppDelegate &d)
{
    return {d.addressBar->text(), d.statusLabel->text(), d.window->windowTitle(), d.BackButton->isEnabled(),
            d.ForwardButton->isEnabled(), d.goButton->isEnabled(), d.history(), d.historyIndex()};
}

// Selects the link of the shown text as Tab does, from the top of the page.
bool tabTo(QTextBrowser *view, const QString &shown)
{
    view->setFocus();
    view->setTextCursor(QTextCursor(view->document()));
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(view, Qt::Key_Tab);
        if (view->textCursor().selectedText().contains(shown))
            return true;
    }
    return false;
}

QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *each : menu->actions()) {
        if (each->text() == text)
            return each;
    }
    return nullptr;
}

} // namespace

// Links opened in new tabs: a middle click, Ctrl+click, the context menu's
// "Open in New Tab" and Ctrl+Return open a page's link in a background tab
// that loads it as a click would, leaving the window as it was; a search
// opens a tab on show for its prompt; what is not a page does what a click
// does, with no tab.
class NewTabsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetSettings(); }

    void linkOpensInNewTab_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");   // the link's text on the page
        QTest::addColumn<QString>("outcome"); // "background", "search", "download", "desktop"
        QTest::addColumn<QString>("loads");   // the selector the new tab loads
        const QStringList ways{"middle click", "ctrl+click", "context menu", "ctrl+return"};
        for (const QString &how : ways) {
            const QByteArray way = how.toLatin1();
            QTest::newRow(way + ", menu link") << how << "Menu link" << "background" << "/menu";
            QTest::newRow(way + ", text link") << how << "Text link" << "background" << "/text.txt";
            QTest::newRow(way + ", search link") << how << "Search link" << "search" << "/find";
            QTest::newRow(way + ", file link") << how << "File link" << "download" << "";
        }
        // The caret moved onto the line (a screen reader's user), no link selected.
        QTest::newRow("ctrl+return at the caret, menu link") << "caret" << "Menu link" << "background" << "/menu";
        QTest::newRow("ctrl+return at the caret, search link") << "caret" << "Search link" << "search" << "/find";
        QTest::newRow("middle click, gopher URL link") << "middle click" << "Gopher URL link" << "background" << "/viaurl";
        QTest::newRow("context menu, gopher URL link") << "context menu" << "Gopher URL link" << "background" << "/viaurl";
        QTest::newRow("middle click, web link") << "middle click" << "Web link" << "desktop" << "";
        QTest::newRow("ctrl+click, web link") << "ctrl+click" << "Web link" << "desktop" << "";
    }
    void linkOpensInNewTab()
    {
        QFETCH(QString, how);
        QFETCH(QString, shown);
        QFETCH(QString, outcome);
        QFETCH(QString, loads);

        TestGopherServer server;
        serve(server);
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(900, 600);
        QList<QUrl> handed;
        d.itemActions->openExternally = [&handed](const QUrl &url) {
            handed.append(url);
            return true;
        };
        QStringList proposed;
        d.itemActions->downloads()->chooseFile = [&proposed](const QString &path, std::function<void(const QString &)>) {
            proposed.append(path); // and saved nowhere
        };
        QVERIFY(waitIdle(d));
        // A second page, so that the first tab has Back to keep.
        goStored(d, server.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QTRY_COMPARE(s.visits(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        BrowserWindow *window = d.mainWindow;
        Page *first = d.page();
        const Shown before = shownBy(d);
        QVERIFY(before.back);
        const qsizetype requests = server.requests.size();

        QTextBrowser *view = d.contentView();
        const QPoint at = pointOfText(view, shown);
        QVERIFY(at.x() >= 0);
        if (how == u"middle click") {
            QTest::mouseClick(view->viewport(), Qt::MiddleButton, {}, at);
        } else if (how == u"ctrl+click") {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        } else if (how == u"context menu") {
            QMenu *menu = d.itemActions->contextMenuAt(at);
            QAction *open = menuAction(menu, QStringLiteral("Open in New Tab"));
            if (outcome == u"download" || outcome == u"desktop") {
                // Not a page: no such entry; Open is what it offers.
                QVERIFY(!open);
                open = menuAction(menu, QStringLiteral("Open"));
            } else {
                QVERIFY(open);
                QCOMPARE(menu->actions().first(), open);
            }
            QVERIFY(open);
            open->trigger();
            delete menu;
        } else if (how == u"caret") {
            // pointOfText left the caret in the link's text.
            QVERIFY(!view->textCursor().hasSelection());
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
        } else {
            QVERIFY(tabTo(view, shown));
            QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
        }

        if (outcome == u"background") {
            QTRY_COMPARE(window->pages().size(), 2);
            Page *tab = window->pages().last();
            QVERIFY(tab != first);
            QTRY_VERIFY(!tab->status().busy);
            QCOMPARE(tab->status().text.left(10), QStringLiteral("Connected!"));
            QCOMPARE(tab->loadAddress(), server.address(loads));
            QCOMPARE(server.requests.size(), requests + 1);
            QCOMPARE(server.requests.last(), loads.toLatin1() + "\r\n");
            // A Go in its own list, recorded as a visit.
            QCOMPARE(tab->backForward().addresses(), QStringList{server.address(loads)});
            QTRY_COMPARE(s.visits(), 2);
            QCOMPARE(window->currentPage(), first);
            QVERIFY(first->view()->isVisible());
            QVERIFY(!tab->view()->isVisible());
        } else if (outcome == u"search") {
            QTRY_COMPARE(window->pages().size(), 2);
            Page *tab = window->pages().last();
            QCOMPARE(window->currentPage(), tab);
            QTRY_VERIFY(tab->searchPrompt().sheet()->isVisible());
            QCOMPARE(tab->searchPrompt().pending().selector, loads);
            QCOMPARE(tab->searchPrompt().pending().port, qint64(server.port()));
            QVERIFY(!first->searchPrompt().sheet()->isVisible());
            // The first tab keeps its list.
            QCOMPARE(first->backForward().addresses(), before.list);
            QTest::qWait(50);
            QCOMPARE(server.requests.size(), requests);
            return;
        } else if (outcome == u"download") {
            QTRY_COMPARE(proposed.size(), 1);
            QVERIFY(proposed.first().endsWith(QStringLiteral("file.bin")));
            QCOMPARE(window->pages().size(), 1);
        } else {
            QTRY_COMPARE(handed.size(), 1);
            QCOMPARE(handed.first(), QUrl(QStringLiteral("https://example.org/")));
            QCOMPARE(window->pages().size(), 1);
        }
        QTest::qWait(50);
        QCOMPARE(window->currentPage(), first);
        QCOMPARE(shownBy(d), before);
        QCOMPARE(s.visits(), outcome == u"background" ? 2 : 1);
    }

    // A plain click still opens the link in the page, and a press on one
    // link released on another opens nothing.
    void plainClickStaysInThePage()
    {
        TestGopherServer server;
        serve(server);
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(900, 600);
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QTextBrowser *view = d.contentView();
        const qsizetype requests = server.requests.size();

        QTest::mousePress(view->viewport(), Qt::MiddleButton, {}, pointOfText(view, QStringLiteral("Menu link")));
        QTest::mouseRelease(view->viewport(), Qt::MiddleButton, {}, pointOfText(view, QStringLiteral("Text link")));
        QTest::qWait(50);
        QCOMPARE(d.mainWindow->pages().size(), 1);
        QCOMPARE(server.requests.size(), requests);

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointOfText(view, QStringLiteral("Menu link")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.mainWindow->pages().size(), 1);
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/menu")));
        QCOMPARE(server.requests.size(), requests + 1);
    }
};

QTEST_MAIN(NewTabsTest)
#include "tst_newtabs.moc"
