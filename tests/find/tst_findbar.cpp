/*
 * Tests in-page search at two levels. At the lower one, PageSearch runs directly on a
 * QTextDocument: start() sets the query and the anchor, scan() is called until it returns true,
 * and the lookups are compared with a list built by plain QString searching. At the upper one,
 * FindBar is driven by key presses and clicks in a session fed by a local Gopher server. Those
 * tests wait for the load, type a query, wait until isSearching() turns false and then check the
 * label, the matches and the highlights. The order matters, because both the load and the scan go
 * on after the call that starts them.
 */
#include "find/FindActions.h"
#include "find/FindBar.h"
#include "find/PageSearch.h"
#include "window/Announcer.h"

#include <QTextBlock>
#include "support/StreamingGopherServer.h"
#include "support/ToolsSession.h"
#include "loading/LoadControl.h"
#include "page/Page.h"
#include "view/PageView.h"

#include <QAction>
#include <QTimer>
#include <QCheckBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <limits>
#include <memory>

using namespace ToolsSession;

namespace {

// 300 items; "Apple" in several spellings on every tenth line, and a last
// match far below the first screen.
QByteArray fixtureMenu()
{
    // With 300 lines, i % 10 == 3 gives 30 link lines holding one match each, and i % 10 == 7
    // gives 30 text lines holding two. With the closing line that makes 30 + 60 + 1 = 61 matches
    // of "apple" in any case. countsAndSteps checks this sum, so a change here must be carried
    // over there.
    QByteArray menu;
    for (int i = 0; i < 300; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 10 == 3)
            menu += "1Apple pie " + n + "\t/apple/" + n + "\t127.0.0.1\t70\r\n";
        else if (i % 10 == 7)
            menu += "iapple and APPLE " + n + "\tfake\t(NULL)\t0\r\n";
        else
            menu += "iLine " + n + " of the menu\tfake\t(NULL)\t0\r\n";
    }
    return menu + "0Last apple\t/last\t127.0.0.1\t70\r\n";
}

// Counts matches that don't overlap: after a hit the search resumes behind it, so "aaaa" holds
// "aa" twice and not three times. The query must not be empty, since the step would then be zero
// and the loop would not end.
int countOf(const QString &text, const QString &query, Qt::CaseSensitivity cs)
{
    int count = 0;
    for (qsizetype at = text.indexOf(query, 0, cs); at >= 0; at = text.indexOf(query, at + query.size(), cs))
        ++count;
    return count;
}

// Every highlight covers a match and lies on screen.
void checkHighlights(const AppDelegate &d, const QString &query, Qt::CaseSensitivity cs)
{
    // The QVERIFY and QCOMPARE macros return from this helper alone. A failure is recorded against
    // the running test, but the caller goes on with its next line.
    const QList<QTextEdit::ExtraSelection> selections = d.contentView()->extraSelections();
    QVERIFY(!selections.isEmpty());
    QVERIFY(selections.size() <= qsizetype(FindBar::MaxHighlights));
    const int height = d.contentView()->viewport()->height();
    for (const QTextEdit::ExtraSelection &selection : selections) {
        // A comparison with the case rule of the search gives 0 for "APPLE" against "apple" when
        // case is ignored, so the selected text needn't be spelt as the query is.
        QCOMPARE(selection.cursor.selectedText().compare(query, cs), 0);
        // cursorRect() answers in viewport coordinates, so the screen runs from 0 to height. The
        // check asks for an overlap, which lets a line cut by the top or bottom edge pass.
        const QRect at = d.contentView()->cursorRect(selection.cursor);
        QVERIFY2(at.bottom() >= 0 && at.top() < height, qPrintable(QStringLiteral("%1 %2").arg(at.top()).arg(height)));
    }
}

} // namespace

// Find in page: counts, stepping, case, highlights on screen, Escape.
class FindBarTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, and again before each data row of the tests
    // that have a _data function.
    void init() { resetSettings(); }

    void pageSearch_data()
    {
        // The anchor is where the scan begins. It must not change the result, so the expected
        // positions are listed in page order whatever the anchor is.
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QList<int>>("positions");
        // "one two\u2028one\nTWO one" : positions 0..7 "one two", 7 LS, 8 "one", 11 PS, 12 "TWO one"
        QTest::newRow("top, any case") << 0 << "one" << false << QList<int>{0, 8, 16};
        // Position 13 lies inside "TWO", in the second block. The matches at 0 and 8 stand before
        // it, so they are found only if the scan goes round to the top.
        QTest::newRow("from the second block") << 13 << "one" << false << QList<int>{0, 8, 16};
        QTest::newRow("match case") << 0 << "TWO" << true << QList<int>{12};
        // The anchor falls inside the match at 4, which must be neither lost nor cut by starting
        // there.
        QTest::newRow("any case") << 5 << "two" << false << QList<int>{4, 12};
        // At position 4 "two" and "one" are parted by a line separator, which must not count as
        // the space in the query. That leaves the match at 12, where a real space stands.
        QTest::newRow("not across lines") << 0 << "two one" << false << QList<int>{12};
        QTest::newRow("nothing") << 0 << "three" << false << QList<int>{};
        // An empty query must finish with no matches rather than match at each position.
        QTest::newRow("empty") << 0 << "" << false << QList<int>{};
    }
    void pageSearch()
    {
        QFETCH(int, anchor);
        QFETCH(QString, query);
        QFETCH(bool, matchCase);
        QFETCH(QList<int>, positions);
        // The document is declared before the search that reads it, so it is destroyed after that
        // search.
        QTextDocument document;
        QTextCursor(&document).insertText(QStringLiteral("one two\u2028one\nTWO one"));
        PageSearch search;
        search.start(&document, query, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive, anchor);
        while (!search.scan(0)) {
        }
        QCOMPARE(search.count(), positions.size());
        for (int i = 0; i < positions.size(); ++i) {
            // position() and indexOf() are inverse to each other: with matches at 0, 8 and 16,
            // position(1) is 8 and indexOf(8) is 1.
            QCOMPARE(search.position(i), positions[i]);
            QCOMPARE(search.indexOf(positions[i]), i);
        }
        if (positions.isEmpty()) {
            // known tells a settled answer from one that the scan can't give yet. After a full
            // scan with no match the answer is settled, and its position is -1.
            QVERIFY(search.nextFrom(0).known);
            QCOMPARE(search.nextFrom(0).position, -1);
            return;
        }
        // Round the page both ways.
        QCOMPARE(search.nextFrom(positions.last() + 1).position, positions.first());
        // previousFrom() looks strictly before the given position, so asking from the first match
        // goes round to the last one. nextFrom() also accepts a match at the position itself.
        QCOMPARE(search.previousFrom(positions.first()).position, positions.last());
        // Starting one past the first match drops just that one: for 0, 8 and 16 the result is 8
        // and 16. The last argument caps the number of results, as the next check shows with a cap
        // of 1.
        QCOMPARE(search.matchesIn(positions.first() + 1, 1000, 10), std::vector<int>(positions.begin() + 1, positions.end()));
        QCOMPARE(search.matchesIn(0, 1000, 1).size(), std::size_t(1));

        // The page going away ends the search with nothing.
        search.start(&document, query, Qt::CaseInsensitive, anchor);
        // This search outlives its document, which is destroyed at the end of the inner block
        // before any scan has run.
        PageSearch gone;
        {
            QTextDocument temporary;
            QTextCursor(&temporary).insertText(QStringLiteral("one"));
            gone.start(&temporary, QStringLiteral("one"), Qt::CaseInsensitive);
        }
        // scan() must report that it is done, since a caller looping until it returns true would
        // otherwise not end once the document has gone.
        QVERIFY(gone.scan(10));
        QCOMPARE(gone.count(), 0);
    }

    // A line of megabytes is searched a piece at a time; matches across the
    // pieces' edges are found once, as in a short line.
    void longLineSearchedInPieces_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matchCase");
        QTest::newRow("across an edge") << "needle" << true;
        QTest::newRow("any case") << "NEEDLE" << false;
        QTest::newRow("runs of one letter") << "aaa" << true;
        QTest::newRow("one character") << "n" << true;
    }
    void longLineSearchedInPieces()
    {
        QFETCH(QString, query);
        QFETCH(bool, matchCase);
        const qsizetype piece = PageSearch::PieceChars;
        // The line is three whole pieces and a remainder of 77 characters, so both full and partly
        // filled pieces are searched.
        QString line(3 * piece + 77, u'x');
        // The offset 2 * piece - 1 leaves just the "n" in front of a multiple of the piece size.
        // The one at 3 * piece + 70 lies in the remainder, with a single character behind it.
        for (const qsizetype at : {piece - 3, 2 * piece - 1, 2 * piece + 10, 3 * piece + 70})
            line.replace(at, 6, QStringLiteral("needle"));
        // The run of "a" reaches 20 characters to either side of the first multiple of the piece
        // size. Searched for "aaa", it matches at piece - 20, piece - 17 and so on; the match at
        // piece - 2 lies across the edge, and the next must start at piece + 1, not overlap it.
        line.replace(piece - 20, 40, QString(40, u'a'));
        QTextDocument document;
        QTextCursor(&document).insertText(QStringLiteral("needle aaaa\n") + line + QStringLiteral("\nneedle"));

        const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // The expected list comes from searching each block's whole text at once, so no piece
        // edges enter into it. Adding the block's position turns an offset in the line into one in
        // the document.
        std::vector<int> expected;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            for (qsizetype at = text.indexOf(query, 0, sensitivity); at >= 0;
                 at = text.indexOf(query, at + query.size(), sensitivity))
                expected.push_back(block.position() + int(at));
        }
        // Guards the fixture: with an empty expected list the comparisons below would prove
        // nothing.
        QVERIFY(expected.size() >= 4);

        // From the last line: the long line is scanned last.
        PageSearch search;
        // Anchored in the last block, the scan takes that block first and goes round to the top,
        // which leaves the long line for the end.
        search.start(&document, query, sensitivity, document.lastBlock().position());
        // The first call must come back unfinished. If it returned true here, the page would have
        // been searched in one go and the test would not cover the pieces.
        QVERIFY(!search.scan(0));
        while (!search.scan(0)) {
        }
        // The limit is one more than the expected number, so a match found twice at an edge would
        // show up as an extra entry instead of being cut off.
        QCOMPARE(search.matchesIn(0, document.characterCount(), expected.size() + 1), expected);
        QCOMPARE(search.count(), qsizetype(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i)
            QCOMPARE(search.position(qsizetype(i)), expected[i]);

        // Another page of the same shape: nothing of the first one's text stays.
        QTextDocument other;
        // The long line has the same length as before but holds only "y", a letter that none of
        // the queries contains. A match in it could come only from text kept from the first page.
        QTextCursor(&other).insertText(QStringLiteral("needle aaaa\n") + QString(line.size(), u'y')
                                       + QStringLiteral("\nneedle"));
        // The same search object is started again, and this time right at the long line, so that
        // line is the first thing read after the change of page.
        search.start(&other, query, sensitivity, int(other.begin().next().position()));
        while (!search.scan(0)) {
        }
        // Without the long line only the first and last lines can match: for "needle" 2 matches
        // remain of 5.
        QVERIFY(search.count() < qsizetype(expected.size()));
        for (qsizetype i = 0; i < search.count(); ++i)
            QVERIFY(other.findBlock(search.position(i)).blockNumber() != 1);
    }

    // Matches are counted, not kept: every one of them, its number and its
    // neighbours are found again as a full list would give them, during the
    // scan (when the scan can tell) and after it.
    void lookupsAgreeWithAFullList_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matchCase");
        // This letter lies outside the basic plane and takes two UTF-16 units, as does its small
        // form used in the page. With 35 letters "b" the query is 37 units long.
        const QString deseret = QString::fromUcs4(U"\U00010400");
        QTest::newRow("word, any case") << "apple" << false;
        QTest::newRow("one letter") << "a" << true;
        QTest::newRow("overlapping") << "aa" << true;
        QTest::newRow("long, any case") << "Quite a long query, forty characters  ok" << false;
        // Forty characters that repeat every two: a match can be found at each second offset
        // inside a longer run, so the result depends on resuming behind the last match. The run of
        // 100 characters in the page holds two, with 20 characters left over.
        QTest::newRow("long, overlapping") << QString(QStringLiteral("ab")).repeated(20) << true;
        QTest::newRow("long, folded pairs") << deseret + QString(35, u'b') << false;
        QTest::newRow("nowhere") << QString(40, u'z') << false;
    }
    void lookupsAgreeWithAFullList()
    {
        QFETCH(QString, query);
        QFETCH(bool, matchCase);
        const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // Many short lines, a line of several pieces, and short lines again.
        QString page;
        // The page holds the small form and the query the capital one, so this row matches only
        // through case folding of a surrogate pair.
        const QString deseretSmall = QString::fromUcs4(U"\U00010428");
        for (int i = 0; i < 1500; ++i)
            page += QStringLiteral("line %1 aaa%2 Apple\n").arg(i).arg(i % 7 == 0 ? QStringLiteral("aa") : QString());
        QString line(5 * PageSearch::PieceChars, u'x');
        for (qsizetype at = 100; at + 200 < line.size(); at += 3001) {
            // The four inserts start at 0, 50, 160 and 300 from the spot and are 40, 100, 37 and 9
            // characters long, so none overwrites another. Each replaces as many characters as it
            // inserts.
            line.replace(at, 40, QStringLiteral("QUITE A LONG QUERY, FORTY CHARACTERS  OK"));
            line.replace(at + 50, 100, QString(QStringLiteral("ab")).repeated(50));
            line.replace(at + 160, 37, deseretSmall + QString(35, u'B'));
            line.replace(at + 300, 9, QStringLiteral("aaaaapple"));
        }
        page += line + u'\n';
        for (int i = 0; i < 800; ++i)
            page += QStringLiteral("more aaaaa apple %1 quite a long query, forty characters  ok\n").arg(i);
        QTextDocument document;
        QTextCursor(&document).insertText(page);

        std::vector<int> expected;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            for (qsizetype at = text.indexOf(query, 0, sensitivity); at >= 0;
                 at = text.indexOf(query, at + query.size(), sensitivity))
                expected.push_back(block.position() + int(at));
        }
        const auto n = qsizetype(expected.size());
        // Guards the fixture again: each query but the one of "z" must have enough matches for the
        // lookups to mean something.
        QVERIFY(n > 10 || query.startsWith(u'z'));
        // The model for nextFrom(): the first match at or after the position, round to the first
        // of the page when there is none, and -1 on an empty list. With 0, 8 and 16, asking from 9
        // gives 16 and from 17 gives 0.
        const auto nextOf = [&](int at) {
            const auto it = std::lower_bound(expected.begin(), expected.end(), at);
            return expected.empty() ? -1 : it == expected.end() ? expected.front() : *it;
        };
        // The model for previousFrom(): lower_bound finds the first match at or after the
        // position, so the entry before it is strictly earlier. With 0, 8 and 16, asking from 8
        // gives 0 and from 0 goes round to 16.
        const auto previousOf = [&](int at) {
            const auto it = std::lower_bound(expected.begin(), expected.end(), at);
            return expected.empty() ? -1 : it == expected.begin() ? expected.back() : *(it - 1);
        };
        // Blocks 0 to 1499 are the short lines added first, so number 1500 is the long one.
        const int longLine = document.findBlockByNumber(1500).position();
        const QList<int> probes{0, 5000, longLine + 7, longLine + 40000, document.characterCount() - 100};

        // The scan starts at the top, inside the long line and close to the end, so the parts of
        // the page are finished in a different order each time.
        for (const int anchor : {0, longLine + 30000, document.characterCount() - 50}) {
            PageSearch search;
            search.start(&document, query, sensitivity, anchor);
            // While the scan runs, what it can tell is right.
            for (int slice = 0; !search.scan(0); ++slice) {
                // Lookups are tried after slices 0, 97, 194 and so on, which samples the whole
                // course of the scan without probing after each slice.
                if (slice % 97 != 0)
                    continue;
                for (const int at : probes) {
                    // An answer that isn't known yet is passed over, because the unscanned part
                    // may still hold a nearer match. One that claims to be known must already
                    // agree with the full list.
                    if (const PageSearch::Lookup next = search.nextFrom(at); next.known)
                        QCOMPARE(next.position, nextOf(at));
                    if (const PageSearch::Lookup previous = search.previousFrom(at); previous.known)
                        QCOMPARE(previous.position, previousOf(at));
                }
            }
            QCOMPARE(search.count(), n);
            // One past the last index gives -1. For the query without matches this is position(0).
            QCOMPARE(search.position(n), -1);
            // Keeps the sample to at most 599 matches: 3000 matches give a stride of 10 and 300
            // samples, while 599 give a stride of 1. The lower bound of 1 keeps the loop moving
            // when there are fewer than 300.
            const qsizetype stride = std::max<qsizetype>(1, n / 300);
            for (qsizetype i = 0; i < n; i += stride) {
                const int at = expected[std::size_t(i)];
                QCOMPARE(search.position(i), at);
                QCOMPARE(search.indexOf(at), i);
                // For a one-letter query the next match may start right at at + 1, where indexOf()
                // rightly gives a number. Only where no match starts there must it give -1.
                if (nextOf(at + 1) != at + 1)
                    QCOMPARE(search.indexOf(at + 1), -1);
                QCOMPARE(search.nextFrom(at + 1).position, nextOf(at + 1));
                QCOMPARE(search.previousFrom(at).position, previousOf(at));
            }
            for (const int at : probes) {
                // Once the scan is done each lookup must be settled, the one for the query without
                // matches included; its position is then -1.
                QVERIFY(search.nextFrom(at).known);
                QCOMPARE(search.nextFrom(at).position, nextOf(at));
                QCOMPARE(search.previousFrom(at).position, previousOf(at));
                // What is on screen, from anywhere in a line.
                std::vector<int> inside;
                // The range is half open: a match at at + 20000 is left out. Past 50 matches the
                // list is cut, and the ones kept are the earliest.
                for (const int position : expected) {
                    if (position >= at && position < at + 20000 && inside.size() < 50)
                        inside.push_back(position);
                }
                QCOMPARE(search.matchesIn(at, at + 20000, 50), inside);
            }
        }
    }

    // Return never finishes a long scan on the spot: the step is taken once
    // the scan has got there, and typing goes on meanwhile.
    void returnWaitsForTheScan()
    {
        // The text is one needle, filler lines of 80 bytes up to 16 MiB and a second needle, so
        // the second match can't be known until the scan has crossed the whole page.
        const QByteArray needle = "a query of forty characters, or near it.";
        QByteArray text = needle + '\n';
        const QByteArray line = QByteArray(79, 'x') + '\n';
        while (text.size() < 16 * 1024 * 1024)
            text += line;
        text += needle + '\n';
        TestGopherServer server;
        server.setReply("", "iHome\tfake\t(NULL)\t0\r\n");
        server.setReply("/text", text);
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        // The limit is raised before the page is requested, so that it can't apply to the 16 MiB
        // text.
        d.pageSizeLimit = std::numeric_limits<std::int64_t>::max();
        go(d, server.address(QStringLiteral("/text")));
        QVERIFY(QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 120000));

        FindBar *bar = d.findBar;
        bar->openBar();
        bar->field->setText(QString::fromLatin1(needle));
        // Checked without waiting: the match at the top is already current when setText() returns.
        QCOMPARE(bar->currentPosition(), 0);
        // On a machine that searches the page in one slice there is no waiting to observe, so the
        // test is skipped instead of failing.
        if (!bar->isSearching())
            QSKIP("The whole page was searched in the first slice");
        // The key press must return with the scan still going and the current match unmoved. The
        // step it asked for is remembered and shows up in the position checked after the wait.
        QTest::keyClick(bar->field, Qt::Key_Return);
        QVERIFY(bar->isSearching());
        QCOMPARE(bar->currentPosition(), 0);
        QCOMPARE(bar->countLabel->text(), QStringLiteral("Searching..."));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isSearching(), 60000);
        // The text is plain ASCII with one-byte line ends, so byte offsets equal document
        // positions. The last needle starts its own length plus the final newline before the end.
        QCOMPARE(bar->currentPosition(), int(text.size() - needle.size() - 1));
        QCOMPARE(bar->countLabel->text(), QStringLiteral("2 of 2"));
    }

    // Searched on a large page's first screen, the search goes on in the
    // whole page from the match on show.
    void searchOnAFirstScreenGoesOn()
    {
        TestGopherServer home;
        Session s(home, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));

        // 400,000 items; item n reads "Item number " and seven times its last digit.
        static const char item[] = "1Item number 0000000\t/items/0000000\t127.0.0.1\t70\r\n";
        // sizeof counts the terminating zero, which must not become part of an item.
        const qint64 length = sizeof item - 1;
        StreamingGopherServer::Script script;
        script.size = 400000 * length;
        script.chunk = 1024 * 1024;
        // Each byte is worked out from its offset alone, so a chunk may begin in the middle of an
        // item. at / length is the item's number and at % length the place within it; item 13 thus
        // reads "Item number 3333333".
        script.fill = [length](qint64 offset, char *out, qint64 count) {
            for (qint64 i = 0; i < count; ++i) {
                const qint64 at = offset + i;
                out[i] = item[at % length] == '0' ? char('0' + (at / length) % 10) : item[at % length];
            }
        };
        StreamingGopherServer huge(script);
        go(d, huge.address(QStringLiteral("/huge")));
        // Waits for the state between the two ends of a load: all bytes are in, something is on
        // show, and goButton is still disabled because the load hasn't finished.
        QVERIFY(QTest::qWaitFor([&] {
            return d.totalBytesReceived() == script.size && !d.goButton->isEnabled()
                   && !d.contentView()->document()->isEmpty();
        }, TransferWaitMs));

        FindBar *bar = d.findBar;
        d.contentView()->setFocus();
        QTest::keyClick(d.window, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(bar->field, QStringLiteral("number 3333333"));
        QTRY_VERIFY(!bar->isSearching());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(bar->field, Qt::Key_Return);
        // The first match is item 3, and three steps lead over 13 and 23 to item 33, which has
        // index 3.
        const int position = bar->currentPosition();
        QVERIFY(position > 0);
        // Confirms that the steps were taken while the page was still loading; otherwise the
        // checks below would not cover the change to the whole page.
        QVERIFY(!d.goButton->isEnabled());

        QVERIFY(waitIdle(d));
        QCOMPARE(d.linkCount(), 400000);
        QTRY_VERIFY(!bar->isSearching());
        // The position must be the same after the rest has been added, and the index still 3. The
        // count now covers the whole page: one item in ten of 400,000 ends in 3, which makes
        // 40,000.
        QCOMPARE(bar->currentPosition(), position);
        QCOMPARE(bar->currentIndex(), 3);
        QCOMPARE(bar->matchCount(), 40000);
    }

    // Loads started, stopped and replaced in every order while the matches
    // of the page on show are highlighted: no highlight outlives its page,
    // and the bar still counts the page that ends up on show.
    void survivesLoadsInAnyOrder()
    {
        QByteArray large;
        for (int i = 0; i < 30000; ++i)
            large += "1Apple " + QByteArray::number(i) + " in a large menu\t/apple/" + QByteArray::number(i)
                     + "\t127.0.0.1\t70\r\n";
        QByteArray text;
        while (text.size() < 400 * 1024)
            text += "An apple a day, and the text goes on for a while.\n";
        TestGopherServer server;
        server.setReply("", fixtureMenu());
        server.setReply("/large", large);
        server.setReply("/text", text);
        server.setReply("/one", "iOne apple\tfake\t(NULL)\t0\r\n");
        // Pages that fit the window: nothing scrolls when they go.
        QByteArray shortMenu;
        for (int i = 0; i < 12; ++i)
            shortMenu += "iApple, apple, apple and apple " + QByteArray::number(i) + "\tfake\t(NULL)\t0\r\n";
        server.setReply("/short", shortMenu);
        server.setReply("/wide", "apple one\napple two\n" + QByteArray(200000, 'x') + "\napple three\n");
        // The connection stays open after the reply, so this load doesn't end by the server
        // closing it and can be caught under way by the later rounds.
        server.setReply("/endless", fixtureMenu(), TestGopherServer::Ending::KeepOpen);
        const QStringList selectors{QString(), QStringLiteral("/large"), QStringLiteral("/text"),
                                    QStringLiteral("/one"),   QStringLiteral("/endless"),
                                    QStringLiteral("/short"), QStringLiteral("/wide")};
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        FindBar *bar = d.findBar;
        bar->openBar();
        QTest::keyClicks(bar->field, QStringLiteral("apple"));
        QTRY_VERIFY(!bar->isSearching());

        // A fixed seed gives the same run of choices each time. The timing of the loads still
        // varies.
        QRandomGenerator random(1905);
        for (int round = 0; round < 60; ++round) {
            switch (random.bounded(7)) {
            case 0:
                go(d, server.address(selectors[random.bounded(int(selectors.size()))]));
                break;
            case 1:
                d.loadControl->reloadAction->trigger();
                break;
            case 2:
                d.loadControl->stopAction->trigger();
                break;
            case 3:
                d.BackButton->click();
                break;
            case 4:
                d.ForwardButton->click();
                break;
            case 5:
                QTest::keyClick(bar->field, Qt::Key_Return,
                                random.bounded(2) ? Qt::ShiftModifier : Qt::NoModifier);
                break;
            // Reached for 6 alone, as bounded(7) gives 0 to 6. The result of the wait is dropped,
            // because running out of time is an accepted outcome on a load that is kept open.
            default:
                // Let the load run on, as far as it gets.
                if (random.bounded(2))
                    (void)QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 3000);
                break;
            }
            // A pause of 0 to 39 ms lets the next action meet the load at different stages, and
            // lets the event loop run so that the load and the scan can proceed.
            QTest::qWait(random.bounded(40));
            // The document is asked for anew in each round, since a load may have given the view
            // another one. A selection left from an earlier page would still point to its old
            // document.
            const QTextDocument *page = d.contentView()->document();
            for (const QTextEdit::ExtraSelection &selection : d.contentView()->extraSelections())
                QCOMPARE(selection.cursor.document(), page);
        }

        // The bar still finds what the page it ends on holds.
        d.loadControl->stopAction->trigger();
        // No round edits the field, so "apple" is still the query. This page holds it once, and a
        // count of 1 shows that nothing of the larger pages is left in it.
        go(d, server.address(QStringLiteral("/one")));
        QVERIFY(waitIdle(d));
        QTRY_VERIFY(!bar->isSearching());
        QCOMPARE(bar->matchCount(), 1);
        checkHighlights(d, QStringLiteral("apple"), Qt::CaseInsensitive);
    }

    // A screen reader is told the count as it settles: each step's, and
    // no match; never the search under way.
    void countIsSaid()
    {
        TestGopherServer server;
        server.setReply("", fixtureMenu());
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QWidget *notice = d.announcer->notice();
        QStringList said;
        // Notes a text when it differs from the last one noted, so a notice that stays up for many
        // ticks is listed once.
        const auto listen = [&] {
            if (notice->isVisible() && (said.isEmpty() || said.constLast() != notice->accessibleName()))
                said.append(notice->accessibleName());
        };
        // Declared after the list it fills, the timer is destroyed first, also when a failed check
        // leaves the function early.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, listen);
        poll.start(1);
        FindBar *bar = d.findBar;
        bar->openBar();
        QTest::keyClicks(bar->field, QStringLiteral("apple"));
        QTRY_VERIFY(!bar->isSearching());
        const QString all = QString::number(bar->matchCount());
        QTRY_COMPARE(notice->accessibleName(), QStringLiteral("1 of ") + all);
        QTest::keyClick(bar->field, Qt::Key_Return);
        QTRY_COMPARE(notice->accessibleName(), QStringLiteral("2 of ") + all);
        // The letters are added to the field, which makes the query "applezzz".
        QTest::keyClicks(bar->field, QStringLiteral("zzz"));
        QTRY_COMPARE(notice->accessibleName(), QStringLiteral("No matches"));
        // One more look by hand, in case the notice changed after the last tick of the timer.
        listen();
        QVERIFY2(!said.contains(QStringLiteral("Searching...")), qPrintable(said.join(u'|')));
        QVERIFY(notice->isVisible());
        // The notice must appear without taking the focus from the field, or the next key would go
        // elsewhere.
        QVERIFY(bar->field->hasFocus());
    }

    void countsAndSteps()
    {
        TestGopherServer server;
        server.setReply("", fixtureMenu());
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        FindBar *bar = d.findBar;
        QVERIFY(bar->isHidden());
        const QString page = d.contentView()->toPlainText();
        const int all = countOf(page, QStringLiteral("apple"), Qt::CaseInsensitive);
        QCOMPARE(all, 30 + 30 * 2 + 1);

        d.contentView()->setFocus();
        QTest::keyClick(d.window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field->hasFocus());
        QTest::keyClicks(bar->field, QStringLiteral("apple"));
        QTRY_VERIFY(!bar->isSearching());
        QCOMPARE(bar->matchCount(), all);
        QCOMPARE(bar->countLabel->text(), QStringLiteral("1 of %1").arg(all));
        checkHighlights(d, QStringLiteral("apple"), Qt::CaseInsensitive);

        // The label counts from 1 and currentIndex() from 0. A failed comparison leaves the lambda
        // only, and the steps after it still run.
        const auto expect = [&](int n) {
            QCOMPARE(bar->countLabel->text(), QStringLiteral("%1 of %2").arg(n).arg(all));
            QCOMPARE(bar->currentIndex(), n - 1);
        };
        QTest::keyClick(bar->field, Qt::Key_Return);
        expect(2);
        QTest::keyClick(bar->field, Qt::Key_F3);
        expect(3);
        QTest::keyClick(bar->field, Qt::Key_Return, Qt::ShiftModifier);
        expect(2);
        QTest::keyClick(bar->field, Qt::Key_F3, Qt::ShiftModifier);
        expect(1);
        // Round the end of the page, with the match brought into view.
        QTest::keyClick(bar->field, Qt::Key_F3, Qt::ShiftModifier);
        expect(all);
        QVERIFY(d.contentView()->verticalScrollBar()->value() > 0);
        QTextCursor last(d.contentView()->document());
        last.setPosition(bar->currentPosition());
        // Stricter than checkHighlights(): the whole cursor rectangle must lie in the viewport,
        // not just overlap it.
        QVERIFY(d.contentView()->viewport()->rect().contains(d.contentView()->cursorRect(last)));
        checkHighlights(d, QStringLiteral("apple"), Qt::CaseInsensitive);
        bar->nextButton->click();
        expect(1);

        // Match case: only the exact spelling.
        QTest::mouseClick(bar->caseBox, Qt::LeftButton);
        QTRY_VERIFY(!bar->isSearching());
        // The lower-case spelling stands once in each of the 30 lines with i % 10 == 7 and once in
        // the last line, which makes 31.
        const int exact = countOf(page, QStringLiteral("apple"), Qt::CaseSensitive);
        QCOMPARE(bar->matchCount(), exact);
        QCOMPARE(bar->countLabel->text(), QStringLiteral("1 of %1").arg(exact));
        checkHighlights(d, QStringLiteral("apple"), Qt::CaseSensitive);
        bar->caseBox->setChecked(false);

        // Typing on narrows the search from where it stands.
        bar->field->setFocus();
        // End drops a selection and moves the caret behind "apple", so the next keys extend the
        // query instead of replacing it.
        QTest::keyClick(bar->field, Qt::Key_End);
        QTest::keyClicks(bar->field, QStringLiteral(" pie 2"));
        QTRY_VERIFY(!bar->isSearching());
        const int pies = countOf(page, QStringLiteral("apple pie 2"), Qt::CaseInsensitive);
        QCOMPARE(pies, 11); // 23 and 203 to 293
        QCOMPARE(bar->countLabel->text(), QStringLiteral("1 of %1").arg(pies));
        QTest::keyClicks(bar->field, QStringLiteral("x"));
        QTRY_VERIFY(!bar->isSearching());
        QCOMPARE(bar->countLabel->text(), QStringLiteral("No matches"));
        QVERIFY(d.contentView()->extraSelections().isEmpty());
        bar->field->clear();
        // An empty field must leave the label empty; "No matches" is for a query that was searched
        // and not found.
        QVERIFY(bar->countLabel->text().isEmpty());
        QVERIFY(d.contentView()->extraSelections().isEmpty());

        // Escape closes the bar, clears the highlights, keeps the match selected.
        QTest::keyClicks(bar->field, QStringLiteral("Last"));
        QTRY_VERIFY(!bar->isSearching());
        QTest::keyClick(bar->field, Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(d.contentView()->extraSelections().isEmpty());
        // The selection belongs to the view's text cursor and not to the extra selections, so it
        // stays when the highlights go.
        QCOMPARE(d.contentView()->textCursor().selectedText(), QStringLiteral("Last"));
        QVERIFY(d.contentView()->hasFocus());
        QVERIFY(d.goButton->isEnabled()); // Escape in the bar is not Stop

        // F3 with the bar closed opens it again on the same text.
        QTest::keyClick(d.contentView(), Qt::Key_F3);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY(!bar->isSearching());
        // The field still holds "Last". With a single match, a step forward comes back to the same
        // one.
        QCOMPARE(bar->countLabel->text(), QStringLiteral("1 of 1"));
    }

    void followsANewPage()
    {
        TestGopherServer server;
        server.setReply("", fixtureMenu());
        server.setReply("/other", "iOne apple here\tfake\t(NULL)\t0\r\n");
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        d.findActions->findAction->trigger();
        QTest::keyClicks(d.findBar->field, QStringLiteral("apple"));
        QTRY_VERIFY(!d.findBar->isSearching());
        go(d, server.address(QStringLiteral("/other")));
        // Checked right after the request, before waiting: the old highlights must go at once and
        // not when the new page arrives.
        QVERIFY(d.contentView()->extraSelections().isEmpty());
        QVERIFY(waitIdle(d));
        QTRY_VERIFY(!d.findBar->isSearching());
        // Nothing was typed since the page changed, so the bar has searched the new page with the
        // query it already had.
        QCOMPARE(d.findBar->countLabel->text(), QStringLiteral("1 of 1"));
        checkHighlights(d, QStringLiteral("apple"), Qt::CaseInsensitive);
    }

    void highlightsOnlyWhatIsOnScreen()
    {
        // Thousands of matches: the highlights stay with the screen.
        QByteArray menu;
        for (int i = 0; i < 5000; ++i)
            menu += "iaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\tfake\t(NULL)\t0\r\n";
        TestGopherServer server;
        server.setReply("", menu);
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        d.findBar->openBar();
        QTest::keyClicks(d.findBar->field, QStringLiteral("a"));
        QTRY_VERIFY(!d.findBar->isSearching());
        QCOMPARE(d.findBar->matchCount(), countOf(d.contentView()->toPlainText(), QStringLiteral("a"), Qt::CaseInsensitive));
        QVERIFY(d.findBar->matchCount() > 100000);
        checkHighlights(d, QStringLiteral("a"), Qt::CaseInsensitive);
        d.contentView()->verticalScrollBar()->setValue(d.contentView()->verticalScrollBar()->maximum() / 2);
        // Checked with no wait after scrolling. Highlights left from the top would now lie above
        // the viewport and fail.
        checkHighlights(d, QStringLiteral("a"), Qt::CaseInsensitive);
    }

    // One bar for each page, under its own view; the window's Find actions
    // act on the current page's bar only.
    void onePerPage()
    {
        // Declared before the window, the pages are destroyed after it, so pageA still exists
        // while the window takes its views down.
        std::unique_ptr<Page> pageA;
        std::unique_ptr<Page> pageB;
        auto window = std::make_unique<QMainWindow>();
        // The plain pointers pass to Qt's parent ownership: the layouts adopt the panes and views,
        // and setCentralWidget() hands the whole tree to the window.
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        PageView *views[2];
        QVBoxLayout *columns[2];
        for (int i = 0; i < 2; ++i) {
            auto *pane = new QWidget;
            columns[i] = new QVBoxLayout(pane);
            views[i] = new PageView;
            columns[i]->addWidget(views[i]);
            row->addWidget(pane);
        }
        window->setCentralWidget(central);
        window->resize(800, 400);
        window->show();
        pageA = std::make_unique<Page>(views[0], window.get());
        pageB = std::make_unique<Page>(views[1], window.get());
        views[0]->setPlainText(QStringLiteral("apple pear apple"));
        views[1]->setPlainText(QStringLiteral("pear apple"));
        Page *current = pageA.get();
        // The lambda captures current by reference, so assigning to that variable is all it takes
        // to send the actions to another page. It must outlive the actions, which being declared
        // above them ensures.
        FindActions actions(window.get(), [&] { return current; });
        FindBar *barA = actions.attachPage(pageA.get());
        FindBar *barB = actions.attachPage(pageB.get());
        QCOMPARE(actions.barOf(pageB.get()), barB);
        QVERIFY(barA != barB);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(columns[i]->indexOf(i == 0 ? barA : barB), columns[i]->indexOf(views[i]) + 1);

        actions.findAction->trigger();
        QVERIFY(barA->isVisible());
        QVERIFY(barB->isHidden());
        barA->field->setText(QStringLiteral("apple"));
        QTRY_VERIFY(!barA->isSearching());
        QCOMPARE(barA->matchCount(), 2);
        QCOMPARE(barA->countLabel->text(), QStringLiteral("1 of 2"));

        // The other page's bar has its own query and matches.
        current = pageB.get();
        // On a page whose bar has no query yet, Find Next opens the bar.
        actions.findNextAction->trigger();
        QVERIFY(barB->isVisible());
        barB->field->setText(QStringLiteral("pear"));
        QTRY_VERIFY(!barB->isSearching());
        QCOMPARE(barB->matchCount(), 1);
        // The search on the second page must leave the first one's count, label and highlights as
        // they were.
        QCOMPARE(barA->matchCount(), 2);
        QCOMPARE(barA->countLabel->text(), QStringLiteral("1 of 2"));
        QVERIFY(views[0]->extraSelections().size() == 2);

        // A bar goes with its page.
        pageB.reset();
        // current still holds the address of the deleted page, so barOf() must answer null without
        // following the pointer.
        QVERIFY(!actions.barOf(current));
        // With no current page the action must do nothing, and the remaining bar keeps its
        // matches.
        current = nullptr;
        actions.findAction->trigger();
        QCOMPARE(barA->matchCount(), 2);
    }
};

// Supplies main() with an application object, which the widgets need. As the class with Q_OBJECT
// is defined in this source file, its generated moc code is included below it.
QTEST_MAIN(FindBarTest)
#include "tst_findbar.moc"
