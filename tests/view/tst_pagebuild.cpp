/*
 * Checks how raw Gopher responses become documents and how those documents are laid out, measured
 * and hit-tested. The first tests compare two routes to the same result: a page built in pieces
 * against one rendered whole, a test on bytes against one on decoded text, a first screen against
 * the full page, a count against the rendering. Documents are reduced to lists of runs, so text,
 * colour, underline and link targets are compared together. The later tests work out pixel
 * positions from row height and character width and check that the layout finds the right
 * character or link there, some of them in a real view.
 */
#include "view/MenuDetection.h"
#include "view/PageBuilder.h"
#include "view/PageLayout.h"
#include "view/PageRendering.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>

#include <cmath>
#include <QTextDocument>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// The runs of a document: text with its colour, underline and link target,
// one entry per stretch of one format, merged across fragments and blocks.
struct Run {
    QString text;
    QColor color;
    // True for a single underline only; other underline styles count as none.
    bool underline = false;
    // Empty when the text is not an anchor, which is how the count test tells links from other
    // runs.
    QString href;
    bool operator==(const Run &) const = default;
};

// Flattens a document so that two of them can be compared whatever their division into blocks and
// fragments. Two blocks "a" and "b" of one format give a single run "a\nb".
QList<Run> runsOf(const QTextDocument &document)
{
    QList<Run> runs;
    const auto add = [&](QString text, const QTextCharFormat &format) {
        // The text starts empty and is appended below, so a new run and a continued one are filled
        // by the same line.
        const Run run{{}, format.foreground().color(), format.underlineStyle() == QTextCharFormat::SingleUnderline,
                      format.isAnchor() ? format.anchorHref() : QString()};
        if (runs.isEmpty() || runs.last().color != run.color || runs.last().underline != run.underline
            || runs.last().href != run.href)
            runs.append(run);
        // A line separator inside a block becomes the same line feed as a block end, so it makes
        // no difference which of the two a document uses to break a line.
        runs.last().text += text.replace(QChar::LineSeparator, u'\n');
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Starts afresh for each block, so the line feed of an empty block carries a default
        // format and not that of the block before.
        QTextCharFormat last;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            add(it.fragment().text(), it.fragment().charFormat());
            last = it.fragment().charFormat();
        }
        // The line feed takes the format of the block's last fragment, which keeps it in that run.
        // The last block adds none.
        if (block.next().isValid())
            add(QStringLiteral("\n"), last);
    }
    return runs;
}

// Derived from the application's palette at each call, so it needs a running QApplication.
// Documents compared with each other must share this style, or their colours would differ.
View::PageStyle style()
{
    return View::pageStyle(QApplication::palette());
}

// The caller owns the returned document. When result is given, its document member is a bare
// pointer to that same object: it must not be deleted, and it dangles once the returned pointer is
// gone.
std::unique_ptr<QTextDocument> build(const QByteArray &bytes, View::BuiltPage *result = nullptr)
{
    const std::atomic<bool> cancelled{false};
    View::BuiltPage page = View::buildPage(bytes, style(), View::pageMetrics(style()), cancelled, nullptr);
    if (result)
        *result = page;
    return std::unique_ptr<QTextDocument>(page.document);
}

// One line for each case a menu has to cope with: an error, a line without tabs, an empty line, a
// port that is not a number, an extra field, bars in a selector. The dot line is not the last one,
// and repeating the fixture puts dots all through the page.
const QByteArray FixtureMenu = "iWelcome\tfake\t(NULL)\t0\r\n"
                               "0Readme\t/readme.txt\texample.org\t70\r\n"
                               "1Docs\t/docs\texample.org\t7070\r\n"
                               "7Search\t/search\texample.org\t70\r\n"
                               "3Oops\t\terror.host\t1\r\n"
                               "9Binary\t/bin\texample.org\t70\r\n"
                               "1No tabs\r\n"
                               "\r\n"
                               ".\r\n"
                               "1Port junk\t/x\th\tabc\tgopher+\r\n"
                               "7Bars\t/s||x\th\t70\r\n";

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data.
class PageBuildTest : public QObject {
    Q_OBJECT
private slots:
    // A page built piece by piece, far larger than one piece, renders as the
    // same text rendered whole does: the same runs and link targets.
    void hugePageRendersAsSmallOne_data()
    {
        // The unit is repeated up to the size wanted, so a row names only the smallest piece of
        // its content.
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<bool>("menu");
        QTest::newRow("menu") << FixtureMenu << true;
        // Mixes CR LF, a lone CR, a lone LF, an empty line, a tab and a two-byte character.
        QTest::newRow("text, every line end") << QByteArray("Line one\r\nline two\rline three\n\n\ttabbed \xc3\xa9\n")
                                              << false;
        // A lone E9 byte before a space is not valid UTF-8, so this text has to be read as
        // Latin-1.
        QTest::newRow("text, Latin-1") << QByteArray("caf\xe9 au lait\r\n") << false;
        // Has no line end at all: 45 repeats make a single line of 3,150,000 characters that goes
        // on across the pieces.
        QTest::newRow("text, one long line") << QByteArray(70000, 'w') << false;
    }
    void hugePageRendersAsSmallOne()
    {
        QFETCH(QByteArray, unit);
        QFETCH(bool, menu);
        // Over 3 MB: several pieces, cut inside CR LF pairs and characters.
        QByteArray bytes;
        // Whole units are added until the limit is reached or passed, so the content never ends
        // inside a unit.
        while (bytes.size() < 3 * 1024 * 1024 + 7)
            bytes += unit;

        View::BuiltPage page;
        const auto built = build(bytes, &page);
        QVERIFY(built);
        QCOMPARE(page.menu, menu);

        // The reference is rendered in a single call from the fully decoded text, with no piece
        // boundaries.
        QTextDocument whole;
        const QString text = View::decodeResponse(bytes);
        std::int64_t links = 0;
        if (menu)
            links = View::renderMenu(whole, text, style());
        else
            View::renderPlainText(whole, text, style());
        // Plain text has no links, so the count stays at zero for those rows.
        QCOMPARE(page.links, links);
        QCOMPARE(built->toPlainText(), whole.toPlainText());
        const QList<Run> runs = runsOf(*built);
        const QList<Run> expected = runsOf(whole);
        // Equal lengths are needed before the loop, which indexes both lists.
        QCOMPARE(runs.size(), expected.size());
        for (qsizetype i = 0; i < runs.size(); ++i)
            QVERIFY2(runs[i] == expected[i], qPrintable(QString::number(i) + u' ' + runs[i].text.left(40)));
        QCOMPARE(built->defaultFont(), style().font);
        // The cast gives null if the document has a layout of another class; the tests of tall and
        // long pages below rely on this one.
        QVERIFY(qobject_cast<PageLayout *>(built->documentLayout()));
    }

    // The menu test on the raw response gives what it gives on the whole
    // decoded text.
    void menuTestOnBytes_data()
    {
        // Rows hold no expected answer, since the test compares two functions with each other.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("terminator") << QByteArray(".\r\n");
        QTest::newRow("info line") << QByteArray("iHello\n");
        QTest::newRow("blank lines, then a menu") << QByteArray(100000, '\n') + FixtureMenu;
        QTest::newRow("fifteen prose lines, then a menu") << QByteArray("prose\n").repeated(15) + FixtureMenu;
        QTest::newRow("no-break spaces count as blank (UTF-8)")
            << QByteArray("\xc2\xa0\n").repeated(20) + "iA\n";
        // In Latin-1 the byte A0 alone is a no-break space, while in UTF-8 it is only part of a
        // character. Such bytes also make the whole response invalid as UTF-8.
        QTest::newRow("no-break spaces count as blank (Latin-1)")
            << QByteArray("\xa0\n").repeated(20) + "x\xff\n" + "iA\n";
        QTest::newRow("dots and blanks") << QByteArray(" . \n\t\r\n.\n").repeated(30) + "0A\tb\thost\t70\n";
        // 100,003 is not a multiple of eight, so a scan that skips line feeds by words would have
        // to stop inside one. The runs of 13 and 21 in the next row are uneven in the same way.
        QTest::newRow("line feeds, then prose") << QByteArray(100003, '\n') + "prose\n" + FixtureMenu;
        QTest::newRow("line feeds, a dot, line feeds") << QByteArray(13, '\n') + " .\n" + QByteArray(21, '\n') + "iA\n";
        QTest::newRow("two dots are a line") << QByteArray(" .\n").repeated(20) + "..\n" + "iA\n";
        QTest::newRow("blank lines only, no final line feed") << QByteArray(" \n\n").repeated(1000) + " . ";
        QTest::newRow("menu line without line feed after blanks") << QByteArray("\n").repeated(1000) + "iA\tb\th\t70";
    }
    void menuTestOnBytes()
    {
        QFETCH(QByteArray, bytes);
        // The function on bytes has to be told the encoding, because the same byte can be blank in
        // one and not in the other.
        QCOMPARE(View::responseLooksLikeMenu(bytes, bytes.isValidUtf8()),
                 View::looksLikeGopherMenu(View::decodeResponse(bytes)));
    }

    // A large page's first screen is rendered as the start of the whole page
    // is, run for run, so the whole page can take its place.
    void firstScreenIsTheStartOfThePage_data()
    {
        // The second column says whether a first screen is handed over before the full page is.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("firstScreen");
        QTest::newRow("menu") << FixtureMenu.repeated(2000) << true;
        QTest::newRow("text, CR LF cut between CR and LF") << QByteArray("a\r\n").repeated(100000) << true;
        // Each unit is a two-byte and a three-byte character, so a cut at a fixed byte count can
        // fall inside either. The page is a single line of 200,000 characters.
        QTest::newRow("one line of multi-byte characters") << QByteArray("\xc3\xa9\xe2\x82\xac").repeated(100000)
                                                            << true;
        QTest::newRow("Latin-1 text") << QByteArray("caf\xe9 au lait\n").repeated(30000) << true;
        // The name alone fills the first screen's bytes. A name is shown on the page, so even its
        // beginning makes a screen; in the row with the long selector those bytes hold almost
        // nothing to show, and no first screen is expected.
        QTest::newRow("menu whose first item has a long name")
            << "1Long" + QByteArray(View::FirstScreenBytes, 'x') + "\t/long\texample.org\t70\r\n" + FixtureMenu.repeated(2000)
            << true;
        QTest::newRow("menu whose first line is long text")
            << "Long" + QByteArray(3 * View::FirstScreenBytes, 'x') + "\n" + FixtureMenu.repeated(2000) << true;
        QTest::newRow("menu whose first item has a long selector")
            << "1Long\t/" + QByteArray(View::FirstScreenBytes, 'x') + "\texample.org\t70\r\n" + FixtureMenu.repeated(2000)
            << false;
        QTest::newRow("small page") << FixtureMenu << false;
    }
    void firstScreenIsTheStartOfThePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, firstScreen);
        const std::atomic<bool> cancelled{false};
        std::unique_ptr<QTextDocument> first;
        bool firstMenu = false;
        const View::BuiltPage page =
            View::buildPage(bytes, style(), View::pageMetrics(style()), cancelled, nullptr,
                            [&](QTextDocument *document, bool menu) {
                                // The callback receives ownership of the document, and this is
                                // what frees it.
                                first.reset(document);
                                firstMenu = menu;
                            });
        const std::unique_ptr<QTextDocument> whole(page.document);
        QVERIFY(whole);
        QCOMPARE(bool(first), firstScreen);
        // Rows without a first screen end here; the code below takes the last run of a list that
        // must not be empty.
        if (!first)
            return;
        QCOMPARE(firstMenu, page.menu);
        // An almost empty document would match the start of any page, so the first screen must
        // hold a real amount of text.
        QVERIFY(first->characterCount() > 100);
        const QList<Run> start = runsOf(*first);
        const QList<Run> all = runsOf(*whole);
        QVERIFY(start.size() <= all.size());
        // Stops before the last run, which may be cut short and is compared on its own below.
        for (qsizetype i = 0; i + 1 < start.size(); ++i)
            QCOMPARE(start[i], all[i]);
        // The first screen ends its last line, which may go on in the page.
        Run shown = start.last();
        if (shown.text.endsWith(u'\n'))
            shown.text.chop(1);
        Run last = all[start.size() - 1];
        // The cut may fall inside a run: "[DIR] Do" is accepted where the page has "[DIR] Docs".
        QVERIFY(last.text.startsWith(shown.text));
        // With the texts made equal, the comparison below is left to check colour, underline and
        // target.
        last.text = shown.text;
        QCOMPARE(shown, last);
    }

    // Every line of a menu reads left to right from its marker on, whatever
    // the names around it hold: a right-to-left override, or right-to-left
    // letters whose bidi resolution would run on over the lines after them.
    void linesReadLeftToRight_data()
    {
        // The first column is a menu whose right-to-left text stands before the line to check; the
        // second is that line as rendered, marker included. An information line starts with two
        // spaces of its own, so "i  2024 report" gives four before the digits.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("line"); // of ASCII characters
        QTest::newRow("override in the line before")
            << QString::fromUtf16(u"9file \u202egnp.exe\t/f\th\t70\n9ctrl\t/c\th\t70\n") << "[BIN] ctrl";
        QTest::newRow("a paragraph that starts right to left")
            << QString::fromUtf16(u"i\u05e9\u05dc\u05d5\u05dd\n1Docs\t/d\th\t70\n") << "[DIR] Docs";
        QTest::newRow("digits after Arabic letters")
            << QString::fromUtf16(u"i\u0639\u0631\u0628\u064a\ni  2024 report\n") << "    2024 report";
        QTest::newRow("digits after a Hebrew link")
            << QString::fromUtf16(u"1\u05e9\u05dc\u05d5\u05dd\t/h\th\t70\ni 1. first\n") << "   1. first";
    }
    void linesReadLeftToRight()
    {
        QFETCH(QString, menu);
        QFETCH(QString, line);
        auto document = build(menu.toUtf8());
        QVERIFY(document);
        // toPlainText keeps one character for each position in the document, so an index into it
        // is also a document position.
        const int at = int(document->toPlainText().indexOf(line));
        QVERIFY(at >= 0);
        const QTextBlock block = document->findBlock(at);
        QAbstractTextDocumentLayout *layout = document->documentLayout();
        layout->hitTest(layout->blockBoundingRect(block).center(), Qt::FuzzyHit); // lays the block out
        QTextLayout *lines = block.layout();
        QVERIFY(lines->lineCount() > 0);
        // Below zero, so that a first character at x = 0 passes the strict comparison.
        qreal last = -1;
        for (int i = 0; i < line.size(); ++i) {
            // A block can hold several lines of the page, and its QTextLayout counts positions
            // from the start of the block.
            const int position = at + i - block.position();
            const qreal x = lines->lineForTextPosition(position).cursorToX(position);
            QVERIFY2(x > last, qPrintable(QStringLiteral("character %1 of \"%2\" at %3").arg(i).arg(line).arg(x)));
            last = x;
        }
        // Rising positions alone would also fit a line pushed to the right, so the marker must
        // begin at the left edge.
        QCOMPARE(lines->lineForTextPosition(at - block.position()).cursorToX(at - block.position()), 0);
    }

    // The count a menu is refused by before it is built (too many items) or
    // estimated by (its links): never more items than the menu renders, never
    // fewer links; exact for ASCII menus.
    void menuCountAgainstTheRendering_data()
    {
        // Where exact is false only the bounds are checked, not that the item counts are equal.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exact");
        QTest::newRow("items of each kind") << QByteArray("1a\tb\th\t70\r\niinfo\r\n0t\t/t\th\t70\n7s\t/s\th\t70\n3e\n") << true;
        QTest::newRow("blank and dot lines") << QByteArray("\n   \n.\n  .  \r\n1a\tb\th\t70\n..\n. x\n\t\r\n") << true;
        QTest::newRow("indented, unended") << QByteArray("   1a\tb\th\t70\n\t0t\t/t\th\t70\n 7s\t/s\th") << true;
        QTest::newRow("prose") << QByteArray("Hello there.\n1 is a number\n") << true;
        // The literal is split before "1a" because a hex escape takes in all hex digits that
        // follow it, and would swallow them.
        QTest::newRow("Unicode blanks") << QByteArray("\xc2\xa0\n\xe3\x80\x80\n\xc2\xa0.\n\xc2\xa0" "1a\tb\th\t70\n") << true;
        QTest::newRow("names not in ASCII") << QByteArray("\xc3\xa9\n1\xc3\xa9\tb\th\t70\n\xc3\xa9" "1\tb\th\t70\n") << false;
        // The byte 85 is a control character in ISO 8859-1 and makes the response invalid as
        // UTF-8, so the renderer is set to Latin-1 below.
        QTest::newRow("ISO 8859-1 next-line") << QByteArray("\x85\n\x85.\n1\xe9\tb\th\t70\n") << true;
    }
    void menuCountAgainstTheRendering()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exact);
        QTextDocument document;
        View::MenuRenderer renderer(document, style());
        // Set before any text is fed. The item count is read only after finish(), when the last
        // line has been ended even if it had no line feed.
        renderer.latin1 = !bytes.isValidUtf8();
        renderer.feed(View::decodeResponse(bytes));
        renderer.finish();
        // Counts runs that have a target. Neighbouring links of equal format and target would
        // merge into one run and count once.
        qsizetype targets = 0;
        for (const Run &run : runsOf(document))
            targets += run.href.isEmpty() ? 0 : 1;

        const View::MenuCount count = View::countMenu(bytes);
        // Too high a count would refuse a menu that fits, so it may only err downwards.
        QVERIFY(count.items <= renderer.items());
        if (exact)
            QCOMPARE(count.items, renderer.items());
        // The estimate of links errs the other way, so that the cost worked out from it is not too
        // low.
        QVERIFY(count.links >= targets);
        QVERIFY(View::pageCost(bytes, true) >= count.links * View::MenuItemCost + bytes.size() * View::ByteCost);
    }

    void cancelledBuildGivesNothing()
    {
        // The flag is set before the build starts, so the 5 MB of text must give no document.
        // outOfMemory must stay false, which lets a caller tell a cancelled build from a failed
        // one.
        const std::atomic<bool> cancelled{true};
        const View::BuiltPage page = View::buildPage(QByteArray("text\n").repeated(1 << 20), style(),
                                                     View::pageMetrics(style()), cancelled, nullptr);
        QVERIFY(!page.document);
        QVERIFY(!page.outOfMemory);
    }

    // Far taller than Qt's own layout goes (8,388,607 pixels): the view shows
    // the end of it, and clicks far down hit the right item.
    void tallPageInTheView()
    {
        // Item i stands on row i, so a row number below is also the number of the item expected
        // there.
        QByteArray bytes;
        for (int i = 0; i < 700000; ++i)
            bytes += "1Item " + QByteArray::number(i) + "\t/item/" + QByteArray::number(i) + "\th\t70\n";
        auto document = build(bytes);
        QVERIFY(document);
        auto *layout = qobject_cast<PageLayout *>(document->documentLayout());
        QVERIFY(layout);
        QCOMPARE(layout->rowCount(), 700001); // with the empty last line
        const View::PageMetrics metrics = View::pageMetrics(style());
        QVERIFY(layout->documentSize().height() > 8388607);
        // Height is the margin above and below plus one fixed row height for each row; the
        // positions used below rest on the same sum.
        QCOMPARE(layout->documentSize().height(), 2 * document->documentMargin() + 700001 * metrics.rowHeight);

        // Declared after the document, so it is destroyed first. setDocument does not take
        // ownership.
        QTextBrowser view;
        view.resize(600, 400);
        view.setDocument(document.get());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = view.verticalScrollBar();
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        // Grabbing paints the view, which exercises drawing at the far end of the page.
        QVERIFY(!view.grab().isNull());

        // The middle of row 654,321 (item 654,321).
        const qreal y = document->documentMargin() + 654321.5 * metrics.rowHeight;
        // The marker "[DIR] " takes six columns, so eight columns in is within the name.
        const QPointF inItem(document->documentMargin() + 8 * metrics.charWidth, y);
        QCOMPARE(layout->anchorAt(inItem), QStringLiteral("gopher://h/item/654321"));
        // The line is only 17 characters long, so column 500 on the same row lies past the link.
        QVERIFY(layout->anchorAt(QPointF(500 * metrics.charWidth, y)).isEmpty());
        const int position = layout->hitTest(inItem, Qt::FuzzyHit);
        QTextCursor cursor(document.get());
        cursor.setPosition(position);
        // Selects one laid-out line, not the block, which holds more than one line here.
        cursor.select(QTextCursor::LineUnderCursor);
        QCOMPARE(cursor.selectedText(), QStringLiteral("[DIR] Item 654321"));
        const QRectF block = layout->blockBoundingRect(cursor.block());
        QVERIFY(block.top() <= y && block.bottom() >= y);

        // A larger font (zooming) keeps every line on a row of its own.
        QFont larger = document->defaultFont();
        larger.setPointSize(24);
        document->setDefaultFont(larger);
        // Rows are whole pixels high, so the font's line spacing is rounded up.
        const qreal pitch = std::ceil(QFontMetricsF(larger).lineSpacing());
        QCOMPARE(layout->documentSize().height(), 2 * document->documentMargin() + 700001 * pitch);
        // Characters are wider in the larger font, so x is doubled to stay within the name. Only
        // the row has to be exact.
        QCOMPARE(layout->anchorAt(QPointF(inItem.x() * 2, document->documentMargin() + 654321.5 * pitch)),
                 QStringLiteral("gopher://h/item/654321"));
        const QRectF zoomed = layout->blockBoundingRect(cursor.block());
        QTextLayout *lines = cursor.block().layout();
        QVERIFY(lines->lineCount() > 1);
        // Lines within a block are one row height apart, so the second begins at exactly one
        // pitch.
        QCOMPARE(lines->lineAt(1).y(), pitch);
        QVERIFY(zoomed.top() > block.top());

        // Find scrolls the match into view.
        bar->setValue(0);
        QVERIFY(view.find(QStringLiteral("Item 654321")));
        QCOMPARE(view.textCursor().selectedText(), QStringLiteral("Item 654321"));
        const qreal found = document->documentMargin() + 654321.5 * pitch;
        // The scroll bar counts pixels from the top of the page, so the visible part runs from its
        // value to that value plus the viewport's height.
        QVERIFY(bar->value() <= found && found <= bar->value() + view.viewport()->height());
    }

    // A line too long to lay out whole is drawn and hit around the visible
    // part, by column.
    // Several long lines on one screen: each is hit-tested on its own text.
    void longLinesSideBySide()
    {
        // Three lines of different lengths and letters, so both the character and the block show
        // which line was hit.
        const QByteArray bytes = QByteArray(100000, 'a') + '\n' + QByteArray(120000, 'b') + '\n'
                                 + QByteArray(140000, 'c') + '\n';
        auto document = build(bytes);
        auto *layout = qobject_cast<PageLayout *>(document->documentLayout());
        QCOMPARE(layout->rowCount(), 4);
        const View::PageMetrics metrics = View::pageMetrics(style());
        const qreal margin = document->documentMargin();
        // Jumps between the rows and comes back to earlier ones, so anything the layout kept from
        // the line hit before would give the wrong letter.
        for (const int row : {0, 2, 1, 0, 2}) {
            // Half a column and half a row are added to aim at the middle of a character cell,
            // where rounding cannot tip the hit into a neighbour.
            const int hit = layout->hitTest(
                QPointF(margin + 50000.5 * metrics.charWidth, margin + (row + 0.5) * metrics.rowHeight), Qt::ExactHit);
            QCOMPARE(document->characterAt(hit), QChar(u'a' + row));
            QCOMPARE(document->findBlock(hit).blockNumber(), row);
        }
    }

    void longLine()
    {
        // X, Y and Z stand at columns 200,000 to 200,002, so one exact character can be looked for
        // in the middle of the line.
        QByteArray bytes = QByteArray(200000, 'a') + "XYZ" + QByteArray(100000, 'b') + "\nshort\n";
        auto document = build(bytes);
        QVERIFY(document);
        auto *layout = qobject_cast<PageLayout *>(document->documentLayout());
        QCOMPARE(layout->rowCount(), 3);
        const View::PageMetrics metrics = View::pageMetrics(style());
        const qreal margin = document->documentMargin();
        const int hit = layout->hitTest(QPointF(margin + 200001.5 * metrics.charWidth, margin + 0.5 * metrics.rowHeight),
                                        Qt::ExactHit);
        QCOMPARE(document->characterAt(hit), QChar(u'Y'));
        // The line has 300,003 characters, so column 400,000 is beyond its end and an exact hit
        // finds nothing.
        QCOMPARE(layout->hitTest(QPointF(margin + 400000 * metrics.charWidth, margin + 0.5 * metrics.rowHeight),
                                 Qt::ExactHit),
                 -1);
        QVERIFY(layout->documentSize().width() >= 300003 * metrics.charWidth);

        QTextBrowser view;
        view.resize(600, 400);
        view.setDocument(document.get());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Scrolls to the marked columns, so the grab below paints the middle of the long line and
        // not its start.
        view.horizontalScrollBar()->setValue(int(200000 * metrics.charWidth));
        QVERIFY(!view.grab().isNull());
    }
};

// Creates the QApplication that style() and the views need, so neither may be used while static
// objects are being set up.
QTEST_MAIN(PageBuildTest)
#include "tst_pagebuild.moc"
