#include "app/AppDelegate.h"
#include "gopher/GopherAddress.h"
#include "support/ToolsSession.h"
#include "wrap/LineWrap.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QTextBrowser>

using namespace ToolsSession;

namespace {

QByteArray info(const QByteArray &text)
{
    return "i" + text + "\tfake\t(NULL)\t0\r\n";
}

QByteArray link(const QByteArray &name, const QByteArray &selector = "/x", quint16 port = 70)
{
    return "1" + name + "\t" + selector + "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
}

// Items "Same 1" to "Same <count>", all of one target on a server, between
// an information line and a link elsewhere.
QByteArray rowOfOneTarget(int count, quint16 port)
{
    QByteArray page = info("Top");
    for (int i = 1; i <= count; ++i)
        page += link("Same " + QByteArray::number(i), "/x", port);
    return page + link("Other", "/y", port) + ".\r\n";
}

// The address of an item on the server, as the page's links give it.
QString addressOn(const TestGopherServer &server, const QString &selector)
{
    return Gopher::buildURLForHost(u"127.0.0.1", server.port(), selector);
}

// The selected text without its line end.
QString selectedLine(const QTextBrowser *view)
{
    QString text = view->textCursor().selectedText();
    while (text.endsWith(QChar::LineSeparator) || text.endsWith(QChar::ParagraphSeparator))
        text.chop(1);
    return text;
}

} // namespace

// Tab and Shift+Tab move between the links of a page and scroll only as far
// as it takes to show the link reached: a line wider than the window must
// not send the view to the far right (a white page), nor a link in sight
// move the page at all.
class LinkFocusTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        resetSettings();
        // Lines as wide as they are: the page is wider than the window.
        Settings::open()->setValue(LineWrap::SettingKey, false);
    }

    void tabScrollsOnlyToTheLink_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("fromEnd");   // the view starts scrolled to the bottom right, the cursor at the end
        QTest::addColumn<bool>("backwards"); // Shift+Tab
        QTest::addColumn<QString>("expected"); // the link reached
        QTest::addColumn<bool>("staysPut");  // no scrolling at all

        const QByteArray wide = info(QByteArray(400, 'W'));
        QByteArray above, below;
        for (int i = 0; i < 120; ++i) {
            above += info("filler " + QByteArray::number(i));
            below += info("filler " + QByteArray::number(i));
        }
        QTest::newRow("link in sight, wide line below")
            << (link("First") + link("Second") + wide + ".\r\n") << false << false << QStringLiteral("First") << true;
        QTest::newRow("link below the window")
            << (wide + above + link("Far") + ".\r\n") << false << false << QStringLiteral("Far") << false;
        QTest::newRow("link above the window, scrolled right")
            << (link("Near") + wide + below + ".\r\n") << true << true << QStringLiteral("Near") << false;
    }

    void tabScrollsOnlyToTheLink()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, fromEnd);
        QFETCH(bool, backwards);
        QFETCH(QString, expected);
        QFETCH(bool, staysPut);

        TestGopherServer server;
        server.setDefaultReply(page);
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(700, 500);
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QTextBrowser *view = d.contentView();
        QScrollBar *horizontal = view->horizontalScrollBar();
        QScrollBar *vertical = view->verticalScrollBar();
        QTRY_VERIFY(horizontal->maximum() > view->viewport()->width());
        view->setFocus();
        if (fromEnd) {
            QTextCursor end(view->document());
            end.movePosition(QTextCursor::End);
            view->setTextCursor(end);
            horizontal->setValue(horizontal->maximum());
            vertical->setValue(vertical->maximum());
        }
        const int x = horizontal->value();
        const int y = vertical->value();

        if (backwards)
            QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(view->hasFocus());
        const QTextCursor selection = view->textCursor();
        QVERIFY2(selection.selectedText().contains(expected), qPrintable(selection.selectedText()));

        if (staysPut) {
            QCOMPARE(horizontal->value(), x);
            QCOMPARE(vertical->value(), y);
            return;
        }
        // The whole link is in sight, its start at the left, and the view
        // moved no further than that: the link is at the edge it came in by.
        QTextCursor start = selection;
        start.setPosition(selection.selectionStart());
        QTextCursor end = selection;
        end.setPosition(selection.selectionEnd());
        const QRect first = view->cursorRect(start);
        const QRect last = view->cursorRect(end);
        const QRect shown = view->viewport()->rect();
        QVERIFY(shown.contains(first));
        QVERIFY(shown.contains(last));
        QCOMPARE(horizontal->value(), 0);
        const int row = first.height();
        if (backwards)
            QVERIFY2(first.top() < row, qPrintable(QString::number(first.top())));
        else
            QVERIFY2(last.bottom() > shown.bottom() - row, qPrintable(QString::number(last.bottom())));
    }

    // Neighbouring items with one target are links of their own: Tab and
    // Shift+Tab stop at each, the selection (the focus ring) covers that one
    // item, and Return or a click loads its target.
    void eachItemIsItsOwnLink_data()
    {
        QTest::addColumn<int>("count");      // items of one target
        QTest::addColumn<int>("tabs");       // Tab presses from the top; < 0: Shift+Tab from the end
        QTest::addColumn<QString>("reached");
        QTest::addColumn<QString>("target"); // selector loaded by Return
        QTest::newRow("first") << 5 << 1 << "[DIR] Same 1" << "/x";
        QTest::newRow("second") << 5 << 2 << "[DIR] Same 2" << "/x";
        QTest::newRow("third") << 5 << 3 << "[DIR] Same 3" << "/x";
        QTest::newRow("past the row") << 5 << 6 << "[DIR] Other" << "/y";
        QTest::newRow("back into the row") << 5 << -2 << "[DIR] Same 5" << "/x";
        QTest::newRow("back within the row") << 5 << -4 << "[DIR] Same 3" << "/x";
        QTest::newRow("across a paragraph end") << 70 << 65 << "[DIR] Same 65" << "/x";
    }
    void eachItemIsItsOwnLink()
    {
        QFETCH(int, count);
        QFETCH(int, tabs);
        QFETCH(QString, reached);
        QFETCH(QString, target);

        Settings::open()->setValue(LineWrap::SettingKey, true);
        TestGopherServer server;
        server.setDefaultReply(rowOfOneTarget(count, server.port()));
        server.setReply("/y", info("Elsewhere") + ".\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QTextBrowser *view = d.contentView();
        view->setFocus();
        if (tabs < 0) {
            QTextCursor end(view->document());
            end.movePosition(QTextCursor::End);
            view->setTextCursor(end);
        }
        for (int i = 0; i < std::abs(tabs); ++i) {
            if (tabs > 0)
                QTest::keyClick(view, Qt::Key_Tab);
            else
                QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        }
        QCOMPARE(selectedLine(view), reached);

        const qsizetype before = server.requests.size();
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(server.requests.size(), before + 1);
        QCOMPARE(server.requests.last(), target.toLatin1() + "\r\n");
        QCOMPARE(d.addressBar->text(), addressOn(server, target));
    }

    // Return on the line the caret was moved to (Down, no link selected)
    // opens that line's item; on an info line it opens nothing.
    void returnOpensTheCaretsLine()
    {
        TestGopherServer server;
        server.setDefaultReply(info("Welcome") + "0About\t/about\t127.0.0.1\t" + QByteArray::number(server.port())
                               + "\r\n1Docs\t/docs\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n.\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QTextBrowser *view = d.contentView();
        view->setFocus();
        view->setTextCursor(QTextCursor(view->document()));
        const qsizetype before = server.requests.size();
        QTest::keyClick(view, Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(server.requests.size(), before);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(!view->textCursor().hasSelection());
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(server.requests.size(), before + 1);
        QCOMPARE(server.requests.last(), QByteArray("/docs\r\n"));
    }

    // A click on any one of them loads its target as it is.
    void clickOnANeighbourOfOneTarget()
    {
        TestGopherServer server;
        server.setDefaultReply(rowOfOneTarget(4, server.port()));
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        QTextBrowser *view = d.contentView();
        for (const char *name : {"Same 2", "Same 3"}) {
            const int at = int(view->document()->toPlainText().indexOf(QLatin1String(name)));
            QTextCursor cursor(view->document());
            cursor.setPosition(at + 2);
            const QPoint point = view->cursorRect(cursor).center();
            const qsizetype before = server.requests.size();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
            QTRY_COMPARE(server.requests.size(), before + 1);
            QCOMPARE(server.requests.last(), QByteArray("/x\r\n"));
            QCOMPARE(d.addressBar->text(), addressOn(server, QStringLiteral("/x")));
            QVERIFY(waitIdle(d));
        }
    }

    // Back opens the page with the one item that was focused, and Ctrl+C
    // copies that line alone.
    void backKeepsTheOneFocusedItem()
    {
        TestGopherServer server;
        server.setDefaultReply(info("Home") + ".\r\n");
        server.setReply("/row", rowOfOneTarget(62, server.port()));
        server.setReply("/y", info("Elsewhere") + ".\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        go(d, addressOn(server, QStringLiteral("/row")));
        QVERIFY(waitIdle(d));
        QTextBrowser *view = d.contentView();
        QTRY_VERIFY(view->toPlainText().contains(QLatin1String("Same 62")));
        view->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(selectedLine(view), QStringLiteral("[DIR] Same 3"));

        goStored(d, addressOn(server, QStringLiteral("/y")));
        QVERIFY(waitIdle(d));
        QTRY_VERIFY(view->toPlainText().contains(QLatin1String("Elsewhere")));
        d.backClicked();
        QVERIFY(waitIdle(d));
        QTRY_VERIFY(view->toPlainText().contains(QLatin1String("Same 62")));
        QCOMPARE(selectedLine(view), QStringLiteral("[DIR] Same 3"));
        view->setFocus();
        QApplication::clipboard()->clear();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text().trimmed(), QStringLiteral("[DIR] Same 3"));
        // The next Tab goes on from there.
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(selectedLine(view), QStringLiteral("[DIR] Same 4"));
    }
};

QTEST_MAIN(LinkFocusTest)
#include "tst_linkfocus.moc"
