/*
 * Loads menus from a local Gopher server into a full application session and checks what assistive
 * technology is told about the page shown. Each page test sets the server's reply, then constructs
 * a Session, then waits for idle; only after that does the view hold the page that the assertions
 * describe. The page is read through Qt's accessibility interfaces, or driven with key presses
 * whose effect is read back through them or from the clipboard. Expected names, offsets and Tab
 * counts all follow from the order of lines in one shared menu, so a change to that menu must be
 * carried into the tests.
 */
#include "app/AppDelegate.h"
#include "support/ToolsSession.h"
#include "view/PageAccessible.h"
#include "view/PageView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

using namespace ToolsSession;

namespace {

// Builds the menu most tests load: twelve lines, of which seven become links (About, Docs, Find,
// Program, Photo, Web, Old system). Welcome, Oops, No host, Prose and Phone book must not show up
// as links, although Phone book has a selector and a host.
QByteArray everyKind(quint16 port)
{
    // Holds the tab before the host as well as the line end, so a menu line is just type, name,
    // tab and selector followed by this.
    const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
    return "iWelcome\t\terror.host\t1\r\n"
           "0About\t/about" + host + "1Docs\t/docs" + host + "7Find\t/find" + host
        + "3Oops\t\terror.host\t1\r\n"
          "9Program\t/p.bin" + host + "IPhoto\t/a.jpg" + host + "hWeb\tURL:https://example.org/" + host
        + "1No host\r\n"      // no target: does nothing
        + "9Prose\r\n"        // no target: unsupported
        + "2Phone book\t/ph" + host + "8Old system\t" + host + ".\r\n";
}

} // namespace

// The page view as a screen reader's document: its name, its text by lines,
// its links with their kinds, and the events of Tab and the caret.
class PageAccessibleTest : public QObject {
    Q_OBJECT

    TestGopherServer server;

private slots:
    // Qt Test runs this before each test function and again before each data row, so no row starts
    // with settings left by another.
    void init()
    {
        resetSettings();
    }

    void kindsInWords_data()
    {
        // Markers are passed with their trailing space, as they stand in the page text.
        // Information, error and unsupported lines have no words for their kind, hence the empty
        // strings.
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("words");
        QTest::newRow("text") << "[TXT] " << "text file";
        QTest::newRow("menu") << "[DIR] " << "menu";
        QTest::newRow("search") << "[SEARCH] " << "search";
        QTest::newRow("binary") << "[BIN] " << "binary file";
        QTest::newRow("picture") << "[IMG] " << "picture";
        QTest::newRow("web") << "[WEB] " << "web link";
        QTest::newRow("telnet") << "[TEL] " << "telnet session";
        QTest::newRow("information") << "  " << "";
        QTest::newRow("error") << "[ERROR] " << "";
        QTest::newRow("unsupported") << "[UNSUPPORTED] " << "";
    }

    void kindsInWords()
    {
        QFETCH(QString, marker);
        QFETCH(QString, words);
        QCOMPARE(View::kindInWords(marker), words);
    }

    void pageIsNamedDocumentOfLinks()
    {
        // The empty selector is the server's root menu. The port has to go into the menu text
        // because the links point back at this same server.
        server.setReply("", everyKind(server.port()));
        Session session(server, true);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(d.contentView());
        QVERIFY(page);
        QCOMPARE(page->role(), QAccessible::Document);
        // A root page has no selector to take a name from, so the host is expected here; the page
        // at /docs is named "docs" in pressActionOpens.
        QCOMPARE(page->text(QAccessible::Name), QStringLiteral("Page: 127.0.0.1"));
        QCOMPARE(page->text(QAccessible::Description), server.address());
        QVERIFY(page->state().readOnly);

        // In page order, since the index here is also the child index. Lines that are not links
        // leave no gap: Find is child 2 and Program child 3, with Oops between them on the page.
        const QList<std::pair<QString, QString>> expected = {
            {"About", "text file"}, {"Docs", "menu"},          {"Find", "search"},
            {"Program", "binary file"}, {"Photo", "picture"}, {"Web", "web link"},
            {"Old system", "telnet session"},
        };
        // Checked before the loop, because a failed comparison leaves the test and so keeps
        // expected.at(i) within range.
        QCOMPARE(page->childCount(), int(expected.size()));
        for (int i = 0; i < page->childCount(); ++i) {
            QAccessibleInterface *link = page->child(i);
            QVERIFY(link);
            QCOMPARE(link->role(), QAccessible::Link);
            QCOMPARE(link->text(QAccessible::Name), expected.at(i).first);
            QCOMPARE(link->text(QAccessible::Description), expected.at(i).second);
            // Parent and index must lead back to where the child came from, or a reader could not
            // move from a link to its neighbours.
            QCOMPARE(link->parent(), page);
            QCOMPARE(page->indexOfChild(link), i);
            QVERIFY(link->actionInterface());
            QVERIFY(link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            // Asked again, the same object.
            QCOMPARE(page->child(i), link);
        }

        QAccessibleTextInterface *text = page->textInterface();
        QVERIFY(text);
        int start = -1, end = -1;
        // Offsets count the marker and the line feed: "  Welcome\n" is 2 + 7 + 1 = 10 characters,
        // so it spans 0 to 10 with the end exclusive. "[TXT] About\n" then starts at 10, its name
        // at 16, and its line feed is at 21.
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), QStringLiteral("  Welcome\n"));
        QCOMPARE(start, 0);
        QCOMPARE(end, 10);
        QCOMPARE(text->textAtOffset(12, QAccessible::LineBoundary, &start, &end), QStringLiteral("[TXT] About\n"));
        QCOMPARE(start, 10);
        QCOMPARE(text->textAfterOffset(12, QAccessible::LineBoundary, &start, &end), QStringLiteral("[DIR] Docs\n"));
        QCOMPARE(text->textBeforeOffset(12, QAccessible::LineBoundary, &start, &end), QStringLiteral("  Welcome\n"));
        QCOMPARE(text->textAtOffset(17, QAccessible::WordBoundary, &start, &end), QStringLiteral("About"));
        QCOMPARE(start, 16);
        QCOMPARE(text->textAtOffset(16, QAccessible::CharBoundary, &start, &end), QStringLiteral("A"));
        QCOMPARE(text->text(10, 21), QStringLiteral("[TXT] About"));
        // QTextDocument counts the paragraph separator that ends its last block, which is not part
        // of the readable text.
        QCOMPARE(text->characterCount(), d.contentView()->document()->characterCount() - 1);
        // Attributes come by runs, each at least the character asked about:
        // a reader puts a line together from them.
        for (const int offset : {0, 12, 20, 21}) {
            // Only the range matters here. The end must lie past the offset, or a reader stepping
            // from run to run would stay in place. Offsets 20 and 21 are the last letter of
            // "About" and its line feed.
            text->attributes(offset, &start, &end);
            QVERIFY2(start <= offset && offset < end, qPrintable(QString::number(offset)));
        }

        // A failure's words in place of the page: the old links are gone.
        QAccessibleInterface *first = page->child(0);
        QVERIFY(first->isValid());
        d.contentView()->setPlainText(QStringLiteral("Nothing here"));
        QVERIFY(!first->isValid() || page->childCount() == 0);
        QCOMPARE(page->childCount(), 0);
    }

    // Each Tab and Shift+Tab focuses the link it reaches, whatever its kind
    // (the events that tell a reader so are read from the bus in
    // tst_screenreader); the caret keys move a caret by lines.
    void tabFocusesLinksCaretMovesByLines()
    {
        server.setReply("", everyKind(server.port()));
        Session session(server, true);
        QVERIFY(session.active);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        d.contentView()->setFocus();
        // Focus may arrive only after the window system's events are handled, so the test runs the
        // event loop until the view has it.
        QVERIFY(QTest::qWaitFor([&] { return d.contentView()->hasFocus(); }));
        d.contentView()->moveCursor(QTextCursor::Start);
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(d.contentView());
        QVERIFY(!page->focusChild());
        const QStringList order = {"About", "Docs", "Find", "Program", "Photo", "Web", "Old system"};
        // Gives a null string unless a child is both returned as the focus child and reports the
        // focused state, so a link with only one of the two fails the comparison.
        const auto focusedName = [&] {
            QAccessibleInterface *focused = page->focusChild();
            return focused && focused->state().focused ? focused->text(QAccessible::Name) : QString();
        };
        for (const QString &name : order) {
            QTest::keyClick(d.contentView(), Qt::Key_Tab);
            QCOMPARE(focusedName(), name);
        }
        // The loop above ended on the last link, index 6, so the first step back reaches index 5,
        // "Web". The signed index lets the loop end at -1.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(d.contentView(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focusedName(), order.at(i));
        }

        // On "About": Down goes to the next line, Up back.
        QAccessibleTextInterface *text = page->textInterface();
        int start = -1, end = -1;
        QTest::keyClick(d.contentView(), Qt::Key_Down);
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("[DIR] Docs\n"));
        // Moving the caret by a line takes the focus off the link.
        QVERIFY(!page->focusChild());
        QTest::keyClick(d.contentView(), Qt::Key_Down);
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("[SEARCH] Find\n"));
        QTest::keyClick(d.contentView(), Qt::Key_Up);
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("[DIR] Docs\n"));

        // From a link Tab reached going forward, Down reads the line after
        // it (the selection ends on that line's start), Up the one before;
        // Tab goes on from the caret.
        d.contentView()->moveCursor(QTextCursor::Start);
        QTest::keyClick(d.contentView(), Qt::Key_Tab);
        QTest::keyClick(d.contentView(), Qt::Key_Tab);
        QCOMPARE(page->focusChild()->text(QAccessible::Name), QStringLiteral("Docs"));
        // After a forward Tab the caret already stands at the start of the Find line, so a plain
        // move down would skip that line and read "[ERROR] Oops".
        QTest::keyClick(d.contentView(), Qt::Key_Down);
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("[SEARCH] Find\n"));
        // Tab goes on from the caret: the link of its line, then the next.
        QTest::keyClick(d.contentView(), Qt::Key_Tab);
        QCOMPARE(page->focusChild()->text(QAccessible::Name), QStringLiteral("Find"));
        QTest::keyClick(d.contentView(), Qt::Key_Tab);
        QCOMPARE(page->focusChild()->text(QAccessible::Name), QStringLiteral("Program"));
        // Up from Program stops on the error line, which Tab passes over: the caret visits lines
        // without links too.
        QTest::keyClick(d.contentView(), Qt::Key_Up);
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("[ERROR] Oops\n"));
    }

    // The Menu key and Shift+F10 open the menu of the item Tab reached, not
    // of the line after it.
    void menuKeyOpensTheFocusedItemsMenu_data()
    {
        // The number of Tab presses from the top picks the link: 1 is About, 2 is Docs, 4 is
        // Program. The selector shows whose menu opened; the line after Docs would give /find.
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<bool>("shiftF10");
        QTest::newRow("menu link, Menu key") << 2 << "/docs" << false;
        QTest::newRow("text link, Shift+F10") << 1 << "/about" << true;
        QTest::newRow("binary file, Menu key") << 4 << "/p.bin" << false;
    }

    void menuKeyOpensTheFocusedItemsMenu()
    {
        QFETCH(int, tabs);
        QFETCH(QString, selector);
        QFETCH(bool, shiftF10);
        server.setReply("", everyKind(server.port()));
        Session session(server, true);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        d.contentView()->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return d.contentView()->hasFocus(); }));
        d.contentView()->moveCursor(QTextCursor::Start);
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(d.contentView(), Qt::Key_Tab);
        // An address left by an earlier row must not pass for the one copied below.
        QApplication::clipboard()->clear();
        if (shiftF10)
            QTest::keyClick(d.contentView(), Qt::Key_F10, Qt::ShiftModifier);
        else
            QTest::keyClick(d.contentView(), Qt::Key_Menu);
        QMenu *menu = nullptr;
        // The menu may open only once events run. The predicate stores the popup as it tests it,
        // and the cast stays null until the active popup is a QMenu.
        QVERIFY(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
        QAction *copy = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == u"Copy Address")
                copy = action;
        }
        QVERIFY(copy);
        copy->trigger();
        // An open popup would otherwise still be the active one when the next row looks for its
        // menu.
        menu->close();
        // The selector brings its own leading slash, so it follows the port directly, with no item
        // type between them.
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("gopher://127.0.0.1:%1%2").arg(server.port()).arg(selector));
    }

    // A link's press action opens it the way Return does.
    void pressActionOpens()
    {
        server.setReply("", everyKind(server.port()));
        // Replies are kept by selector, so this one is served only once the link is opened.
        server.setReply("/docs", "iInside\t\terror.host\t1\r\n.\r\n");
        Session session(server, true);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(d.contentView());
        QAccessibleInterface *docs = page->child(1);
        QCOMPARE(docs->text(QAccessible::Name), QStringLiteral("Docs"));
        docs->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Waiting for the request comes first: the application may still be idle just after the
        // press, and waitIdle alone could return before the load began.
        QVERIFY(QTest::qWaitFor([&] { return server.requests.contains("/docs\r\n"); }, TransferWaitMs));
        QVERIFY(waitIdle(d));
        // The interface fetched before the press now answers for the new page.
        QCOMPARE(page->text(QAccessible::Name), QStringLiteral("Page: docs"));
    }

    // A link is found at an offset of a large page without the page's links
    // being listed.
    void linkAtOffsetOfLargePage()
    {
        QByteArray menu;
        const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n";
        for (int i = 0; i < 20000; ++i)
            menu += "0Item " + QByteArray::number(i) + "\t/i" + QByteArray::number(i) + host;
        server.setReply("", menu + ".\r\n");
        Session session(server, true);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        QTextDocument *document = d.contentView()->document();
        // No other item's text contains "Item 19999", so the match is the last item. A failed
        // search gives no position above zero.
        const int last = document->find(QStringLiteral("Item 19999")).selectionStart();
        QVERIFY(last > 0);
        // Three characters into the name, so the item must be found from inside its line and not
        // just from its start.
        const std::optional<View::PageItem> item = View::pageItemAt(document, last + 3);
        QVERIFY(item);
        QCOMPARE(item->name, QStringLiteral("Item 19999"));
        QCOMPARE(item->marker, QStringLiteral("[TXT] "));
        QVERIFY(d.contentView()->accessibility()->linkAt(item->line.start));
        // Comes last because it asks for the starts of all links, while the two lookups above
        // concern a single line.
        QCOMPARE(d.contentView()->accessibility()->linkStarts().size(), 20000);
    }
};

QTEST_MAIN(PageAccessibleTest)
#include "tst_pageaccessible.moc"
