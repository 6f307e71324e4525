#include "app/AppDelegate.h"
#include "support/ToolsSession.h"
#include "wrap/LineWrap.h"

#include <QMainWindow>
#include <QScrollBar>
#include <QTextBrowser>

using namespace ToolsSession;

namespace {

QByteArray info(const QByteArray &text)
{
    return "i" + text + "\tfake\t(NULL)\t0\r\n";
}

QByteArray link(const QByteArray &name)
{
    return "1" + name + "\t/x\t127.0.0.1\t70\r\n";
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
        QTextBrowser *view = d.contentView;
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
};

QTEST_MAIN(LinkFocusTest)
#include "tst_linkfocus.moc"
