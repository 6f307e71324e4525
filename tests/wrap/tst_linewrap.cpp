/*
 * Checks line wrapping at three levels. The row counter is first given plain strings with fixed
 * pixel sizes, then its counts are compared with the lines a built document really lays out, and
 * last the menu action is driven in running browser windows. The document tests share the helpers
 * below, which build a page at a width worked out from a number of columns and fetch its layout.
 * The window tests run sessions against a local Gopher server and read the wrap mode back from the
 * views and the stored setting.
 */
#include "page/Page.h"
#include "support/FixedWidth.h"
#include "support/ToolsSession.h"
#include "view/PageBuilder.h"
#include "view/PageLayout.h"
#include "view/PageRendering.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"
#include "wrap/LineWrap.h"

#include <QAction>
#include <QMainWindow>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include <atomic>
#include <cmath>
#include <memory>

using namespace ToolsSession;

namespace {

// A line of prose of 330 characters.
const QString Prose = QStringLiteral(
    "Gopher servers answer with plain text, and a long paragraph written without line breaks is a single "
    "line that runs on far past the right edge of any window; a reader expects it to wrap at the spaces "
    "between words, as every text view does, and not to scroll sideways for each line of it, which makes "
    "reading it slow and hard.");

// Needs a running application, since the style comes from its palette. Builder and expected values
// both start from this style, so character width and row height agree between them.
View::PageStyle pageStyle()
{
    return View::pageStyle(QApplication::palette());
}

// A page built as the program builds it, wrapped at pageWidth pixels.
std::unique_ptr<QTextDocument> build(const QByteArray &bytes, qreal pageWidth)
{
    View::PageStyle style = pageStyle();
    style.pageWidth = pageWidth;
    // Stays false for the whole call, so the build is not cut short.
    const std::atomic<bool> cancelled{false};
    // The caller owns the document. A layout taken from it is valid only while this pointer lives.
    return std::unique_ptr<QTextDocument>(
        View::buildPage(bytes, style, View::pageMetrics(style), cancelled, nullptr).document);
}

// The page width that gives a row of this many columns.
qreal widthFor(int columns, const QTextDocument &document)
{
    // Whole pixels, as a view has them.
    return std::ceil(2 * document.documentMargin() + 1 + columns * View::pageMetrics(pageStyle()).charWidth);
}

PageLayout *layoutOf(const QTextDocument &document)
{
    // Gives null when the document carries some other kind of layout.
    return qobject_cast<PageLayout *>(document.documentLayout());
}

} // namespace

// Long lines wrap at word boundaries at the view's width; rows are counted
// from the text, at a fixed pitch, without laying the page out.
class LineWrapTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before each test function and each data row, so a wrap choice stored by one
    // test does not reach the next.
    void init() { resetSettings(); }

    // Counted at 10 pixels a column, tab stops every 80 pixels.
    void rowsOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("fits") << "short line" << 10 << qint64(1);
        QTest::newRow("empty") << "" << 10 << qint64(1);
        QTest::newRow("word to the next row") << "aaaa bbbb cccc" << 10 << qint64(2);
        QTest::newRow("fills the row exactly") << "aaaaa bbbb" << 10 << qint64(1);
        QTest::newRow("one column over") << "aaaaa bbbbb" << 10 << qint64(2);
        QTest::newRow("spaces past the end hang") << "aaaaaaaaaa        " << 10 << qint64(1);
        // A word is not broken: 25 columns in a row of 10 still count as one row, which sticks
        // out.
        QTest::newRow("word wider than a row") << QString(25, u'x') << 10 << qint64(1);
        // The wide word neither shares a row nor is split: "ab", the 25 letters and "cd" take a
        // row each.
        QTest::newRow("wide word after another") << "ab " + QString(25, u'x') + " cd" << 10 << qint64(3);
        // Each separator starts a new line, also at the very end: "aaaa", then "bbbb cccc" and
        // "dddd", then an empty line make 4 rows from 3 lines.
        QTest::newRow("line separators") << "aaaa\u2028bbbb cccc dddd\u2028" << 10 << qint64(4);
        QTest::newRow("no-break space joins") << "aaaa bbbb\u00a0cc" << 10 << qint64(2);
        // The tab reaches column 8, so "aaaa" would end at column 12 and moves down. On the second
        // row "aaaa bbbb" takes 9 columns and fits.
        QTest::newRow("tab counts from its row") << "\taaaa bbbb" << 10 << qint64(2);
        // Eight letters end at pixel 80, so the tab runs on to 160, past the row's 100. It hangs
        // there as spaces do, and "bb" starts the second row.
        QTest::newRow("tab past the end") << "aaaaaaaa\tbb" << 10 << qint64(2);
        QTest::newRow("prose at 80") << Prose << 80 << qint64(5);
        QTest::newRow("prose at 200") << Prose << 200 << qint64(2);
        // Zero columns gives a width of 0, which means no wrapping.
        QTest::newRow("unwrapped") << Prose << 0 << qint64(1);
    }
    void rowsOfText()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(qint64, rows);
        const PageLayout::Rows count = PageLayout::measure(text, 10, 80, columns * 10);
        QCOMPARE(count.rows, rows);
        // Lines are counted apart from rows: wrapping adds rows but leaves this number alone.
        QCOMPARE(count.lines, text.count(QChar::LineSeparator) + 1);
        // The texts with "x" hold a word wider than the row, so their widest row may pass the
        // limit. For the others the limit holds even with hanging spaces, which therefore add
        // nothing to the widest row.
        if (columns > 0 && !text.contains(u'x'))
            QVERIFY(count.widestRow <= columns * 10);
    }

    // The rows counted from the text are the rows the text layout makes
    // when it lays the lines out, and the next line starts below them.
    void countMatchesTheLayout_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("columns");
        QTest::newRow("prose at 40") << Prose.toUtf8() << 40;
        QTest::newRow("prose at 97") << Prose.toUtf8() << 97;
        QTest::newRow("tabs") << "Tabs ahead:\nno menu\nhere\n" + QByteArray("col\tumn\tafter\ttabs and more words ").repeated(6) << 45;
        QTest::newRow("long word") << "see " + QByteArray(150, 'u') + " for more" << 50;
        QTest::newRow("menu") << QByteArray("iinfo " + QByteArray("words of a long info line ").repeated(8)
                                            + "\tfake\t(NULL)\t0\r\n1Next\t/n\th\t70\r\n")
                              << 60;
    }
    void countMatchesTheLayout()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, columns);
        // Counting from the text multiplies characters by one width, so it can match the layout
        // only if the font gives its characters equal advances.
        QVERIFY2(TestFonts::unequalAdvances(pageStyle().font).isEmpty(),
                 qPrintable(TestFonts::unequalAdvances(pageStyle().font)));
        // The width is needed before the page exists, so an empty document lends its margin.
        QTextDocument probe;
        auto document = build(text + "\nnext line\n", widthFor(columns, probe));
        QVERIFY(document);
        PageLayout *layout = layoutOf(*document);
        QVERIFY(layout);
        QVERIFY(layout->wrapWidth() > 0);
        // Taken before any block is laid out, so this is the number worked out from the text
        // alone.
        const qint64 counted = layout->rowCount();
        // The prose rows have three lines unwrapped: the paragraph, "next line" and the empty last
        // one. More than 3 shows that wrapping took place.
        QVERIFY(counted > 3);
        QTextBlock first = document->begin();
        while (first.length() < 20)
            first = first.next();
        const QRectF rect = layout->blockBoundingRect(first); // lays the block out
        // Laying out a block must not change the total, or the page would shift as it is scrolled
        // into view.
        QCOMPARE(layout->rowCount(), counted);
        const qreal rowHeight = View::pageMetrics(pageStyle()).rowHeight;
        QCOMPARE(rect.height(), first.layout()->lineCount() * rowHeight);
        for (int i = 0; i < first.layout()->lineCount(); ++i)
            QCOMPARE(first.layout()->lineAt(i).y(), i * rowHeight);
        // Only the unbroken run of 150 letters may make the page wider than asked.
        QVERIFY2(layout->documentSize().width() <= widthFor(columns, *document) || text.contains("uuuu"),
                 qPrintable(QStringLiteral("%1 > %2").arg(layout->documentSize().width()).arg(widthFor(columns, *document))));
    }

    // Clicks, the caret and selections go by the wrapped rows.
    void hitTestFollowsRows()
    {
        QTextDocument probe;
        auto document = build(Prose.toUtf8() + "\nafter\n", widthFor(40, probe));
        PageLayout *layout = layoutOf(*document);
        const View::PageMetrics metrics = View::pageMetrics(pageStyle());
        const qreal margin = document->documentMargin();
        const QTextBlock block = document->begin();
        layout->blockBoundingRect(block);
        QTextLayout *lines = block.layout();
        // At 40 columns the prose takes nine rows, so rows 0, 3 and 8 used below all exist.
        QVERIFY(lines->lineCount() >= 9);
        for (const int row : {0, 3, 8}) {
            const QTextLine line = lines->lineAt(row);
            // Aims at the middle of a cell: 2.5 characters in is the third character, hence the
            // row's start plus 2, and half a row down keeps clear of the row edges.
            const QPointF at(margin + 2.5 * metrics.charWidth, margin + (row + 0.5) * metrics.rowHeight);
            QCOMPARE(layout->hitTest(at, Qt::FuzzyHit), block.position() + line.textStart() + 2);
            QCOMPARE(line.y(), row * metrics.rowHeight);
        }
        // Past the end of a row's text: no character there.
        QCOMPARE(layout->hitTest(QPointF(margin + 39.9 * metrics.charWidth, margin + 8.5 * metrics.rowHeight),
                                 Qt::ExactHit),
                 -1);
        // The line after the paragraph.
        const int afterRow = lines->lineForTextPosition(block.text().indexOf(QLatin1String("after"))).lineNumber();
        // Nine prose rows are 0 to 8, "after" is row 9 and the empty line row 10, so 11 lines less
        // 2 gives 9.
        QCOMPARE(afterRow, lines->lineCount() - 2); // then the empty last line
        const int after = layout->hitTest(
            QPointF(margin + 1.5 * metrics.charWidth, margin + (afterRow + 0.5) * metrics.rowHeight), Qt::FuzzyHit);
        // At 1.5 characters the point lies in the second letter of "after".
        QCOMPARE(document->characterAt(after), QChar(u'f'));
    }

    // A new width counts the rows again, without laying the page out; the
    // rows come out as a page built at that width has them.
    void resizeCountsAgain()
    {
        QByteArray text;
        for (int i = 0; i < 3000; ++i)
            text += Prose.toUtf8() + "\n\nshort line " + QByteArray::number(i) + "\n";
        QTextDocument probe;
        auto document = build(text, widthFor(100, probe));
        PageLayout *layout = layoutOf(*document);
        QVERIFY(layout->rowsExact());
        const qint64 wide = layout->rowCount();
        document->setPageSize(QSizeF(widthFor(37, *document), -1));
        // The count may finish in later turns of the event loop, so the test waits for it to be
        // exact before reading it.
        QTRY_VERIFY(layout->rowsExact());
        const qint64 narrow = layout->rowCount();
        // A page built afresh at 37 columns gives the expected number, so nothing may be left over
        // from the count at 100.
        QCOMPARE(narrow, layoutOf(*build(text, widthFor(37, probe)))->rowCount());
        QVERIFY(narrow > wide);
        // No page width, or a view that does not wrap: one row a line.
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        document->setDefaultTextOption(option);
        // Each of the 3000 rounds adds the prose, an empty line and a short line, and the final
        // newline leaves one more empty line. There is no wait here: the unwrapped count is exact
        // at once.
        QCOMPARE(layout->rowCount(), 3000 * 3 + 1);
        QVERIFY(layout->rowsExact());
        option.setWrapMode(QTextOption::WordWrap);
        document->setDefaultTextOption(option);
        QTRY_VERIFY(layout->rowsExact());
        // The page size was not touched meanwhile, so wrapping again must bring back the count for
        // 37 columns.
        QCOMPARE(layout->rowCount(), narrow);
    }

    // In the window: a 330-character line reads without scrolling sideways;
    // View > Wrap Long Lines turns wrapping off, and the choice is kept.
    void wrapLongLinesInTheWindow()
    {
        TestGopherServer server;
        // The replies are in place before the session starts, because its first page is already
        // fetched from this server.
        server.setReply("", "iA menu\tfake\t(NULL)\t0\r\n");
        server.setReply("/prose", Prose.toUtf8() + "\n");
        {
            Session s(server);
            AppDelegate &d = s.d;
            d.window->resize(900, 600);
            QVERIFY(waitIdle(d));
            auto *action = d.window->findChild<QAction *>(QStringLiteral("actionWrapLongLines"));
            QVERIFY(action);
            QVERIFY(action->isCheckable());
            QVERIFY(action->isChecked());
            go(d, server.address(QStringLiteral("/prose")));
            QVERIFY(waitIdle(d));
            QVERIFY(d.contentView()->toPlainText().startsWith(QLatin1String("Gopher servers")));
            QScrollBar *sideways = d.contentView()->horizontalScrollBar();
            QTRY_COMPARE(sideways->maximum(), 0);
            const qreal rowHeight = View::pageMetrics(View::pageStyle(d.contentView()->palette())).rowHeight;
            // Unwrapped, this page would be two lines high: the prose and the empty line after its
            // newline.
            QVERIFY(d.contentView()->document()->documentLayout()->documentSize().height() > 3 * rowHeight);

            action->trigger();
            QVERIFY(!action->isChecked());
            QCOMPARE(d.contentView()->lineWrapMode(), QTextEdit::NoWrap);
            QTRY_VERIFY(sideways->maximum() > 0);
            // Read from the settings store and not from the window, as the second session has only
            // the store to go by.
            QCOMPARE(Settings::open()->value(LineWrap::SettingKey).toBool(), false);
        }
        {
            // The next run starts without wrapping, and turns it on again.
            Session s(server);
            AppDelegate &d = s.d;
            QVERIFY(waitIdle(d));
            auto *action = d.window->findChild<QAction *>(QStringLiteral("actionWrapLongLines"));
            QVERIFY(!action->isChecked());
            QCOMPARE(d.contentView()->lineWrapMode(), QTextEdit::NoWrap);
            action->trigger();
            QCOMPARE(d.contentView()->lineWrapMode(), QTextEdit::WidgetWidth);
            QCOMPARE(Settings::open()->value(LineWrap::SettingKey).toBool(), true);
        }
    }

    // The choice holds for every page of every window: those there, those
    // made later, and a change in any window.
    void everyPageOfEveryWindow()
    {
        TestGopherServer server;
        server.setReply("", "iA menu\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        auto *action = d.window->findChild<QAction *>(QStringLiteral("actionWrapLongLines"));
        // Made before the change and left out of view, to show that the action reaches more than
        // the current page.
        Page *before = d.mainWindow->newPage();
        action->trigger();
        QCOMPARE(d.contentView()->lineWrapMode(), QTextEdit::NoWrap);
        QCOMPARE(before->view()->lineWrapMode(), QTextEdit::NoWrap);
        QCOMPARE(d.mainWindow->newPage()->view()->lineWrapMode(), QTextEdit::NoWrap);

        BrowserWindow *other = d.browser->newWindow();
        auto *otherAction = other->findChild<QAction *>(QStringLiteral("actionWrapLongLines"));
        // Each window has its own action, so their check marks must be kept in step.
        QVERIFY(otherAction && otherAction != action);
        QVERIFY(!otherAction->isChecked());
        QCOMPARE(other->currentPage()->view()->lineWrapMode(), QTextEdit::NoWrap);
        // Now the change starts in the second window, and the first window's check mark and pages
        // must follow.
        otherAction->trigger();
        QCOMPARE(other->currentPage()->view()->lineWrapMode(), QTextEdit::WidgetWidth);
        QVERIFY(action->isChecked());
        for (Page *page : d.mainWindow->pages())
            QCOMPARE(page->view()->lineWrapMode(), QTextEdit::WidgetWidth);
    }
};

// Supplies main with the application object that the palette, fonts and windows need. The moc
// output is included below because the test class is declared in a source file.
QTEST_MAIN(LineWrapTest)
#include "tst_linewrap.moc"
