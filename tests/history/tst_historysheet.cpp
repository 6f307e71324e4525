/*
 * Drives the history sheet as a user would, through menu action, clicks, keys and typed searches,
 * and compares what the two text views show with the bytes of a history file in a temporary
 * folder. Before each test a fresh AppDelegate gets a store in that folder and two clocks the test
 * controls, one for recorded visits and one for telling double clicks. Small files are drawn
 * before control returns to the test. Files above the quick-read size are read in the background,
 * so those tests wait until the sheet's loader is no longer busy before they look at its results.
 * Entry and day positions count from the newest, while the views may hold only a window of the
 * full lists.
 */
#include "app/AppDelegate.h"
#include "history/HistoryLabels.h"
#include "history/HistorySheetLoader.h"
#include "history/HistoryStore.h"
#include "HistoryFiles.h"
#include "support/FixedWidth.h"
#include "support/TestGopherServer.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThreadPool>

#include <unicode/locid.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using HistoryFiles::fixture;

const QString emptyMessage = QStringLiteral("\n\nThere is no links in the history at the moment");

// Gives the lines a view has drawn, without the blank one at its end. A drawn list ends each line
// with a line break, so "a\nb\n" splits into "a", "b" and "", and only that last empty piece is
// taken off. An empty view gives an empty list.
QStringList lines(const QTextEdit *view)
{
    QStringList result = view->toPlainText().split(u'\n');
    // Splitting gives at least one piece even for an empty text, so last() has something to look
    // at.
    if (result.last().isEmpty())
        result.removeLast();
    return result;
}

// Reads the format of a line's first character, which stands for the whole line in these tests.
// The line must exist and hold text, or the step to the right would land in the next block.
QTextCharFormat formatOfLine(const QTextEdit *view, int line)
{
    QTextCursor cursor(view->document()->findBlockByNumber(line));
    // charFormat() describes the character before the cursor, so the cursor first steps over one
    // character of the line.
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat();
}

// The last line of a view (the empty message) is drawn centred in the view,
// whole.
void verifyDrawnCentred(const QTextEdit *view)
{
    // Only the last block is measured, which leaves out the blank lines before the message.
    QTextCursor start(view->document()->lastBlock());
    QTextCursor end = start;
    end.movePosition(QTextCursor::EndOfBlock);
    const int left = view->cursorRect(start).left();
    const int right = view->cursorRect(end).right();
    const int width = view->viewport()->width();
    const QString drawn = QStringLiteral("drawn from x %1 to %2 in a width of %3").arg(left).arg(right).arg(width);
    // First the text must lie inside the viewport: a line that is too wide could otherwise have
    // equal overhangs on both sides and still count as centred.
    QVERIFY2(left >= 0 && right <= width, qPrintable(drawn));
    // Equal margins make left + right equal to the width. With left 100 and right 399 in a width
    // of 500 the sum is off by 1, within the 4 pixels allowed for rounding. A failed check here
    // ends only this helper, so the calling test runs on but is marked as failed.
    QVERIFY2(std::abs(left + right - width) <= 4, qPrintable(drawn));
}

} // namespace

// The private base supplies the temporary folder and the helpers that set and read the history
// file. Each test gets its own delegate from init, so no selection or search text carries over
// between tests.
class HistorySheetTest : public QObject, private HistoryFiles::Folder {
    Q_OBJECT

    std::unique_ptr<AppDelegate> d;
    // What the store takes for the present time. The store's clock reads this member at each call,
    // so visits recorded by a test are written as 10:00 on 2024-05-02.
    QDateTime current;
    // Seconds shown by the click clock. Only click() moves it and init does not reset it, so
    // between two key presses no time passes at all.
    double clickTime = 1000;
    // How often the sheet has asked for the click time. This shows whether a handler ran once,
    // twice or not at all, which the selection alone would not reveal.
    int clockReads = 0;

    // Opens the sheet through the window's own menu action. The sheet must be visible as soon as
    // the action returns, even when its file is still being read.
    void open()
    {
        d->window->findChild<QAction *>(QStringLiteral("actionShowHistory"))->trigger();
        QVERIFY(d->HistorySheetWindow->isVisible());
    }
    // A click a little way into the given line, as a user makes it.
    void click(QTextEdit *view, int line, double at, int x = 20)
    {
        // The time is set before the mouse event because the sheet reads the clock while it
        // handles that event.
        clickTime = at;
        // The blank block after the last entry counts as a line too, which lets tests click just
        // below a list.
        const QTextBlock block = view->document()->findBlockByNumber(line);
        QVERIFY(block.isValid());
        // cursorRect gives viewport coordinates, so the event goes to the viewport and not to the
        // text edit itself. With x = 0 the click falls on the very start of the line.
        const QRect rect = view->cursorRect(QTextCursor(block));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + x, rect.center().y()));
    }
    // Calls a delete slot directly and accepts the confirmation. No delete button is pressed, so
    // the caller has to check for itself whether that button is enabled. The confirmation must
    // close before the click on OK returns, while the deletion itself may still be running.
    void confirm(void (AppDelegate::*deleteAction)())
    {
        (d.get()->*deleteAction)();
        QVERIFY(d->ConfirmationWindow->isVisible());
        QTest::mouseClick(d->OKSelButton, Qt::LeftButton);
        QVERIFY(!d->ConfirmationWindow->isVisible());
    }

private slots:
    // The expected day labels, such as "May 2, 2024", are in US English form, so ICU's default
    // locale is fixed once before the first test.
    void initTestCase()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    // Builds the program anew for a test. The store and the click clock are replaced before any
    // test can open the sheet, so its reads and writes go to the temporary folder.
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        current = QDateTime(QDate(2024, 5, 2), QTime(10, 0));
        d = std::make_unique<AppDelegate>();
        d->historyStore = std::make_shared<HistoryStore>(tmp->path() + QStringLiteral("/Quillmere"), [this] { return current; });
        clockReads = 0;
        // Each reading is counted before the time is returned, and the count starts at zero for
        // every test.
        d->historyClickClock = [this] {
            ++clockReads;
            return clickTime;
        };
        d->window->resize(900, 640);
        d->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(d->window));
    }
    // The delegate goes first. The next init replaces the temporary folder in its first line, and
    // would otherwise delete it under a program that still uses it.
    void cleanup()
    {
        d.reset();
    }

    void openingShowsTheNewestDay()
    {
        setFile(fixture("example.history"));
        open();
        // The selected day is kept in the file's form, "2024-05-02", while the view shows it as a
        // label. An index of -1 means that no entry is selected.
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-02"));
        QCOMPARE(d->_hSelIdx(), -1);
        QCOMPARE(lines(d->HistoryDatecontentView), QStringList({"May 2, 2024", "May 1, 2024"}));
        QCOMPARE(lines(d->HistorycontentView), QStringList({"08:05 - gopher://host-a/readme.txt"}));
        QVERIFY(d->DeleteAllButton->isEnabled());
        QVERIFY(!d->DeleteSelButton->isEnabled());

        // The chosen day stands out by bold type and the palette's highlight colours. Other lines
        // have no background brush at all, so a colour left over from an earlier selection would
        // be noticed.
        const QPalette palette = d->HistoryDatecontentView->palette();
        const QTextCharFormat selectedDay = formatOfLine(d->HistoryDatecontentView, 0);
        QVERIFY(selectedDay.font().bold());
        QCOMPARE(selectedDay.background().color(), palette.color(QPalette::Highlight));
        QCOMPARE(selectedDay.foreground().color(), palette.color(QPalette::HighlightedText));
        QVERIFY(!formatOfLine(d->HistoryDatecontentView, 1).font().bold());
        QCOMPARE(formatOfLine(d->HistoryDatecontentView, 1).background().style(), Qt::NoBrush);
        const QFont entryFont = formatOfLine(d->HistorycontentView, 0).font();
        QCOMPARE(TestFonts::unequalAdvances(entryFont), QString());
        QCOMPARE(entryFont.pointSize(), 11);

        // Every opening starts again from the newest day, with no entry chosen.
        click(d->HistoryDatecontentView, 1, 10);
        // Now an older day and one of its entries are chosen, so that the reopening below has
        // something to reset.
        click(d->HistorycontentView, 0, 20);
        QCOMPARE(d->_hSelIdx(), 0);
        QTest::mouseClick(d->CloseHistoryButton, Qt::LeftButton);
        QVERIFY(!d->HistorySheetWindow->isVisible());
        open();
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-02"));
        QCOMPARE(d->_hSelIdx(), -1);
    }

    // No file is written for this test. The list of days then stays completely empty, and only the
    // list of entries carries the message.
    void openingWithoutHistory()
    {
        open();
        QCOMPARE(d->HistoryDatecontentView->toPlainText(), QString());
        QCOMPARE(d->HistorycontentView->toPlainText(), emptyMessage);
        const QTextCursor message(d->HistorycontentView->document()->lastBlock());
        QCOMPARE(message.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        verifyDrawnCentred(d->HistorycontentView);
        QCOMPARE(formatOfLine(d->HistorycontentView, 2).foreground().color(), QColor(0x80, 0x80, 0x80));
        QVERIFY(!d->DeleteAllButton->isEnabled());
        QVERIFY(!d->DeleteSelButton->isEnabled());
        // Clicks in the message choose nothing.
        click(d->HistorycontentView, 2, 10);
        // Two clicks 0.1 s apart would open an entry. Here they may neither select anything nor
        // close the sheet.
        click(d->HistorycontentView, 2, 10.1);
        QCOMPARE(d->_hSelIdx(), -1);
        QVERIFY(d->HistorySheetWindow->isVisible());
    }

    void searchNarrowsTheEntries_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        // Written in the order of the file, a to c, and expected in reverse, since the newest
        // visit is listed first. "09:" finds a and b but not c: "10:09 - " has a blank after its
        // 09 where the search wants a colon.
        const QString a = "09:15 - gopher://host-a/", b = "09:59 - gopher://HOST-B/docs", c = "10:09 - gopher://host-c/";
        QTest::newRow("nothing typed") << "" << QStringList({c, b, a});
        QTest::newRow("capitals match lower case") << "HOST-A" << QStringList({a});
        QTest::newRow("lower case matches capitals") << "host-b" << QStringList({b});
        QTest::newRow("the time is searched") << "09:" << QStringList({b, a});
        QTest::newRow("spaces only") << "   " << QStringList({c, b, a});
        QTest::newRow("surrounding spaces ignored") << "  host-c " << QStringList({c});
        QTest::newRow("no match") << "gopher://nowhere" << QStringList();
    }
    void searchNarrowsTheEntries()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        setFile("[2024-05-01]\n09:15 - gopher://host-a/\n09:59 - gopher://HOST-B/docs\n10:09 - gopher://host-c/\n");
        open();
        // An entry is selected first, so that each search, even one that matches this entry, has a
        // selection to clear.
        click(d->HistorycontentView, 0, 10);
        QVERIFY(d->DeleteSelButton->isEnabled());
        // The extra letter is typed and taken back so that the field changes in every row. With an
        // empty search nothing would be typed otherwise, and the selection would rightly stay.
        QTest::keyClicks(d->HistorySearchField, search + "x");
        QTest::keyClick(d->HistorySearchField, Qt::Key_Backspace);
        QCOMPARE(d->_hSelIdx(), -1);
        QVERIFY(!d->DeleteSelButton->isEnabled());
        QVERIFY(d->DeleteAllButton->isEnabled());
        // A search narrows the entries only; the day stays listed even when none of its visits
        // match.
        QCOMPARE(d->HistoryDatecontentView->toPlainText(), QStringLiteral("May 1, 2024\n"));
        if (shown.isEmpty()) {
            QCOMPARE(d->HistorycontentView->toPlainText(), emptyMessage);
            verifyDrawnCentred(d->HistorycontentView);
        } else {
            QCOMPARE(lines(d->HistorycontentView), shown);
        }

        // The search text stays for the next opening.
        d->CloseHistoryClicked();
        open();
        if (!shown.isEmpty())
            QCOMPARE(lines(d->HistorycontentView), shown);
    }

    void clicksSelectAndDoubleClicksOpen()
    {
        TestGopherServer server;
        server.setDefaultReply("iA page\t\terror.host\t1\r\n.\r\n");
        const QString readme = server.address("/readme.txt");
        setFile(QByteArray("[2024-05-01]\n09:15 - gopher://host-a/\n[2024-05-02]\n08:05 - ") + readme.toUtf8()
                + "\n08:10 - gopher://host/a - b [c]\n");
        open();
        QCOMPARE(lines(d->HistorycontentView), QStringList({"08:10 - gopher://host/a - b [c]", "08:05 - " + readme}));

        click(d->HistorycontentView, 1, 100);
        QCOMPARE(d->_hSelIdx(), 1);
        QVERIFY(d->DeleteSelButton->isEnabled());
        QCOMPARE(formatOfLine(d->HistorycontentView, 1).background().color(),
                 d->HistorycontentView->palette().color(QPalette::Highlight));
        // The line not clicked keeps no brush, which shows that just one entry is highlighted.
        QCOMPARE(formatOfLine(d->HistorycontentView, 0).background().style(), Qt::NoBrush);
        // The redraw after a click is no click of its own: one reading, no opening.
        QCOMPARE(clockReads, 1);
        QVERIFY(d->HistorySheetWindow->isVisible());

        // In doubles 100.4 - 100 comes out slightly above 0.4, so this click lies just outside the
        // double-click time.
        click(d->HistorycontentView, 1, 100.4); // not less than 0.4 s later
        QVERIFY(d->HistorySheetWindow->isVisible());
        click(d->HistorycontentView, 0, 101);
        click(d->HistorycontentView, 1, 101.1); // quick, but another entry
        QVERIFY(d->HistorySheetWindow->isVisible());
        QCOMPARE(d->_hSelIdx(), 1);
        // Below the last line, on the same spot as the caret: still nothing.
        click(d->HistorycontentView, 2, 101.15, 0);
        QCOMPARE(d->_hSelIdx(), 1);
        QVERIFY(d->HistorySheetWindow->isVisible());

        // The previous click on entry 1 was at 101.1, so this one comes 0.2 s later and opens it.
        // The click on the blank line in between neither changed the selection nor broke the pair.
        click(d->HistorycontentView, 1, 101.3, 0); // at the very start of the line
        QVERIFY(!d->HistorySheetWindow->isVisible());
        QCOMPARE(d->addressBar->text(), readme);
        // The request travels over a real socket, so it is awaited. The selector must arrive as it
        // stands in the history line, followed by CR LF.
        QVERIFY(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 3000));
        QCOMPARE(server.requests.first(), QByteArray("/readme.txt\r\n"));
    }

    void openingKeepsAddressesWhole_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("address");
        // The address holds " - " itself, so the line may be split only at the first separator,
        // the one after the time.
        QTest::newRow("separator inside the address") << "" << 0 << "gopher://host/a - b [c]";
        QTest::newRow("positions count in the narrowed list") << "09:" << 1 << "gopher://host/nine-one";
    }
    void openingKeepsAddressesWhole()
    {
        QFETCH(QString, search);
        QFETCH(int, line);
        QFETCH(QString, address);
        setFile("[2024-05-02]\n09:00 - gopher://host/nine-one\n09:30 - gopher://host/nine-two\n"
                "10:00 - gopher://host/ten\n10:30 - gopher://host/a - b [c]\n");
        open();
        QTest::keyClicks(d->HistorySearchField, search);
        click(d->HistorycontentView, line, 10);
        click(d->HistorycontentView, line, 10.2);
        QVERIFY(!d->HistorySheetWindow->isVisible());
        QCOMPARE(d->addressBar->text(), address);
    }

    void dayClickShowsThatDay()
    {
        setFile(fixture("example.history"));
        open();
        // Selects an entry so that the change of day has a selection to clear. The day click
        // follows within 0.1 s, but in the other view, so it must not open anything.
        click(d->HistorycontentView, 0, 10);
        click(d->HistoryDatecontentView, 1, 10.1);
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-01"));
        QCOMPARE(d->_hSelIdx(), -1);
        QVERIFY(!d->DeleteSelButton->isEnabled());
        QVERIFY(formatOfLine(d->HistoryDatecontentView, 1).font().bold());
        QVERIFY(!formatOfLine(d->HistoryDatecontentView, 0).font().bold());
        QCOMPARE(lines(d->HistorycontentView), QStringList({"09:20 - gopher://host-b/docs", "09:15 - gopher://host-a/"}));
        // Clicking below the days changes nothing.
        click(d->HistoryDatecontentView, 2, 11);
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-01"));
    }

    void handlersRunOncePerChange()
    {
        setFile(fixture("example.history"));
        // The sheet is opened and closed three times, once with Escape, before clicks are counted.
        // If each opening connected its handlers again, the single click further down would read
        // the clock several times.
        for (int i = 0; i < 3; ++i) {
            open();
            if (i == 1)
                QTest::keyClick(d->HistorySheetWindow, Qt::Key_Escape);
            else
                QTest::mouseClick(d->CloseHistoryButton, Qt::LeftButton);
            QVERIFY(!d->HistorySheetWindow->isVisible());
        }
        // A closed sheet observes nothing.
        QTextCursor end(d->HistorycontentView->document());
        end.movePosition(QTextCursor::End);
        d->HistorycontentView->setTextCursor(end);
        QCOMPARE(clockReads, 0);

        open();
        click(d->HistorycontentView, 0, 20);
        QCOMPARE(clockReads, 1); // twice would also have opened the entry
        QVERIFY(d->HistorySheetWindow->isVisible());
        QCOMPARE(d->_hSelIdx(), 0);
    }

    // Keys select entries through the caret as clicks do, but the time of a key press must not
    // matter. As the click clock stands still here, code that compared times would see a gap of
    // zero and open the entry.
    void keysMoveButNeverDoubleClick()
    {
        setFile("[2024-05-02]\n09:00 - gopher://host/a\n09:01 - gopher://host/b\n09:02 - gopher://host/c\n");
        open();
        d->HistorycontentView->setFocus();
        // With no entry selected the first Down picks entry 0 instead of skipping to entry 1.
        QTest::keyClick(d->HistorycontentView, Qt::Key_Down);
        QCOMPARE(d->_hSelIdx(), 0);
        QTest::keyClick(d->HistorycontentView, Qt::Key_Down);
        QCOMPARE(d->_hSelIdx(), 1);
        QTest::keyClick(d->HistorycontentView, Qt::Key_Down);
        QCOMPARE(d->_hSelIdx(), 2);
        QTest::keyClick(d->HistorycontentView, Qt::Key_Down); // past the end: ignored
        QCOMPARE(d->_hSelIdx(), 2);
        // The ignored Down had left the caret on the blank line below the list, so Up comes back
        // to entry 2 and not to entry 1.
        QTest::keyClick(d->HistorycontentView, Qt::Key_Up); // entry 2 again at once: no double click
        QCOMPARE(d->_hSelIdx(), 2);
        QVERIFY(d->HistorySheetWindow->isVisible());
        QTest::keyClick(d->HistorycontentView, Qt::Key_Up);
        QCOMPARE(d->_hSelIdx(), 1);
        QTest::keyClick(d->HistorycontentView, Qt::Key_Return);
        QVERIFY(!d->HistorySheetWindow->isVisible());
        // The entry is read as the program wrote it: selector "/b".
        QCOMPARE(d->addressBar->text(), QStringLiteral("gopher://host/b"));
    }

    // Deletes the example's visits one at a time and compares the file with the expected bytes
    // after each step. Along the way the selection passes to a neighbouring entry, then to another
    // day, and at the end to nothing.
    void deletingTheExample()
    {
        setFile(fixture("example.history"));
        open();
        click(d->HistoryDatecontentView, 1, 10);
        click(d->HistorycontentView, 0, 20);
        confirm(&AppDelegate::DeleteSelClicked);
        QCOMPARE(file(), fixture("example-one-deleted.history"));
        // The entry that moved up is selected already, so the next deletion needs no click in
        // between.
        QCOMPARE(d->_hSelIdx(), 0);
        QCOMPARE(lines(d->HistorycontentView), QStringList({"09:15 - gopher://host-a/"}));
        QCOMPARE(formatOfLine(d->HistorycontentView, 0).background().color(),
                 d->HistorycontentView->palette().color(QPalette::Highlight));

        // The day's last entry takes its header along; the newest day remains.
        confirm(&AppDelegate::DeleteSelClicked);
        QCOMPARE(file(), fixture("example-day-deleted.history"));
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-02"));
        // When a day disappears the sheet moves to the newest day left but selects no entry there,
        // so a further confirmation could not delete from a day the user never chose.
        QCOMPARE(d->_hSelIdx(), -1);
        QCOMPARE(lines(d->HistoryDatecontentView), QStringList({"May 2, 2024"}));
        QVERIFY(!d->DeleteSelButton->isEnabled());

        click(d->HistorycontentView, 0, 30);
        confirm(&AppDelegate::DeleteSelClicked);
        QCOMPARE(file(), QByteArray());
        QCOMPARE(d->_hSelDate(), std::nullopt);
        QCOMPARE(d->HistoryDatecontentView->toPlainText(), QString());
        QCOMPARE(d->HistorycontentView->toPlainText(), emptyMessage);
        QVERIFY(!d->DeleteAllButton->isEnabled());
        QVERIFY(!d->DeleteSelButton->isEnabled());
    }

    void selectionAfterDeleting_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("selected");
        QTest::newRow("newest: the next takes its place") << "" << 0 << QStringList({"09:01 - gopher://y/b", "09:00 - gopher://x/a"}) << 0;
        QTest::newRow("oldest: the new last") << "" << 2 << QStringList({"09:02 - gopher://x/c", "09:01 - gopher://y/b"}) << 1;
        QTest::newRow("narrowed list") << "x/" << 1 << QStringList({"09:02 - gopher://x/c"}) << 0;
        QTest::newRow("nothing shown any more") << "x/a" << 0 << QStringList() << -1;
    }
    void selectionAfterDeleting()
    {
        QFETCH(QString, search);
        QFETCH(int, line);
        QFETCH(QStringList, shown);
        QFETCH(int, selected);
        setFile("[2024-05-01]\n09:00 - gopher://x/a\n09:01 - gopher://y/b\n09:02 - gopher://x/c\n");
        open();
        QTest::keyClicks(d->HistorySearchField, search);
        click(d->HistorycontentView, line, 10);
        confirm(&AppDelegate::DeleteSelClicked);
        // The day keeps other visits in every row, even where the search hides them, so it stays
        // the selected day.
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-01"));
        QCOMPARE(d->_hSelIdx(), selected);
        QCOMPARE(d->DeleteSelButton->isEnabled(), selected >= 0);
        if (shown.isEmpty())
            QCOMPARE(d->HistorycontentView->toPlainText(), emptyMessage);
        else
            QCOMPARE(lines(d->HistorycontentView), shown);
    }

    void confirmationCanBeCancelledOrOutdated()
    {
        const QByteArray example = fixture("example.history");
        setFile(example);
        open();
        click(d->HistorycontentView, 0, 10);
        d->DeleteSelClicked();
        QVERIFY(d->ConfirmationWindow->isVisible());
        QTest::keyClick(d->ConfirmationWindow, Qt::Key_Escape);
        QVERIFY(!d->ConfirmationWindow->isVisible());
        QCOMPARE(file(), example);

        // Closing the sheet takes a pending confirmation with it.
        d->DeleteAllClicked();
        // A confirmation that outlived the sheet could later delete from lists the user no longer
        // sees.
        d->CloseHistoryClicked();
        QVERIFY(!d->ConfirmationWindow->isVisible());
        QCOMPARE(file(), example);
        open();
        click(d->HistorycontentView, 0, 15);

        // Typing clears the selection; confirming then deletes nothing.
        d->DeleteSelClicked();
        // "g" matches every address, so the entry is still listed when OK is pressed. It is the
        // missing selection that stops the deletion.
        QTest::keyClicks(d->HistorySearchField, "g");
        QTest::mouseClick(d->OKSelButton, Qt::LeftButton);
        QCOMPARE(file(), example);

        // The last delete button pressed decides; no entry need be selected.
        click(d->HistorycontentView, 0, 20);
        d->DeleteSelClicked();
        // The second button is pressed while the first confirmation is still open, and both use
        // the same window. The whole file must go, not just the selected entry.
        confirm(&AppDelegate::DeleteAllClicked);
        QVERIFY(!QFile::exists(path()));
        // Deleting everything removes the file but leaves its folder, where later visits are
        // recorded again.
        QVERIFY(QDir(tmp->path() + "/Quillmere").exists());
        QCOMPARE(d->HistoryDatecontentView->toPlainText(), QString());
        QVERIFY(!d->DeleteAllButton->isEnabled());
    }

    void deleteAllNeverWaitsForALockedFile()
    {
        // Another copy of the program holds the history file's lock.
        setFile(fixture("example.history"));
        open();
        // The lock is taken on a separate file beside the history. flock ties a lock to the opened
        // file description, so this descriptor holds up the program's own ones just as another
        // process would.
        const int other = ::open(QFile::encodeName(path() + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX), 0);
        confirm(&AppDelegate::DeleteAllClicked);
        // Control has come back although the lock is still held. The file is untouched and the
        // loader busy, so the deletion is waiting in the background.
        QVERIFY(QFile::exists(path()));
        QVERIFY(d->historySheetLoader->isBusy());
        ::close(other);
        // Closing the only descriptor releases the lock, and the waiting deletion can then finish.
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QVERIFY(!QFile::exists(path()));
        QCOMPARE(d->HistoryDatecontentView->toPlainText(), QString());
        QCOMPARE(d->HistorycontentView->toPlainText(), emptyMessage);
        QVERIFY(!d->DeleteAllButton->isEnabled());
    }

    void firstPageAfterStartUpIsNotRecorded()
    {
        TestGopherServer server;
        server.setDefaultReply("iWelcome\t\terror.host\t1\r\n.\r\n");
        d->homeAddress = server.address("/");
        d->updateHost.clear(); // no version check from here
        d->applicationDidFinishLaunching();
        // Waits for the exact number of requests and for the status text together. A request
        // reaches the server before its page is complete, so the count alone would let the test go
        // on too early.
        const auto completed = [&](int requests) {
            return QTest::qWaitFor([&] {
                return server.requests.size() == requests && d->statusLabel->text().startsWith("Connected!");
            }, 5000);
        };
        QVERIFY2(completed(1), "the home page did not complete");
        QVERIFY(!QFile::exists(path()));
        // Back still returns to it.
        QCOMPARE(d->history(), QStringList{server.address("/")});

        const QString second = server.address("/second");
        d->addressBar->setText(second);
        d->goClicked();
        QVERIFY(completed(2));
        // The file begins with the second page, under a new day header and with the time of the
        // fixed clock.
        QCOMPARE(file(), "[2024-05-02]\n10:00 - " + second.toUtf8() + '\n');
    }

    void recordingPrunesInTheBackground()
    {
        // Against the fixed date of 2 May 2024 the first section is more than three years old, the
        // second one day.
        setFile("[2021-01-01]\n09:00 - gopher://old/\n[2024-05-01]\n09:00 - gopher://a/\n");
        d->writeHistoryEntry(QStringLiteral("gopher://b/"));
        // Old days are removed on a thread pool after the visit is written. Without this wait the
        // file could still hold the section from 2021.
        d->historyPrunePool->waitForDone();
        QCOMPARE(file(), QByteArray("[2024-05-01]\n09:00 - gopher://a/\n[2024-05-02]\n10:00 - gopher://b/\n"));
    }

    void oddFilesKeepOneLinePerItem()
    {
        // Characters a text view would break lines at, inside hand-edited lines.
        setFile(QString::fromUtf16(u"[2024-05-02]\n09:00 - gopher://a/\r1\n09:01 - gopher://b/\u20282\n"
                                   u"09:02 - gopher://c/\u20293\n09:03 - gopher://d/\n[1999\u2028xx-01]\n").toUtf8());
        open();
        // Two day lines and the blank block after them. Had the U+2028 in the second header broken
        // its line, there would be four blocks, and later clicks would hit the wrong day.
        QCOMPARE(d->HistoryDatecontentView->document()->blockCount(), 3);
        QCOMPARE(d->HistorycontentView->document()->blockCount(), 5);
        click(d->HistorycontentView, 2, 10);
        click(d->HistorycontentView, 2, 10.1);
        QVERIFY(!d->HistorySheetWindow->isVisible());
        QCOMPARE(d->addressBar->text(), QString::fromUtf16(u"gopher://b/\u20282"));
    }


    // Days of many visits, "HH:mm - gopher://h/<day>/<visit>", more than the
    // sheet reads while the user waits.
    QByteArray busyDays(int days, int visits)
    {
        // The day's number is a single digit put after "2024-05-0", so at most nine days can be
        // asked for.
        QByteArray bytes;
        for (int day = 0; day < days; ++day) {
            bytes += "[2024-05-0" + QByteArray::number(day + 1) + "]\n";
            // Spreads the visits evenly over the day: with 9,000 of them, visit 8,999 falls at
            // second 86,390, which is 23:59. The product needs 64 bits, since 24,999 times 86,400
            // no longer fits into an int.
            for (int i = 0; i < visits; ++i)
                bytes += QTime(0, 0).addSecs(int(qint64(i) * 86400 / visits)).toString(u"HH:mm").toUtf8() + " - gopher://h/"
                         + QByteArray::number(day) + '/' + QByteArray::number(i) + "/padding-padding-padding\n";
        }
        // A file small enough to be read at once would make the tests for background reading
        // meaningless, so this stops the whole run.
        if (bytes.size() <= HistoryStore::kQuickReadBytes)
            qFatal("busyDays: too small to be read in the background");
        return bytes;
    }

    void largeFileIsReadInTheBackground()
    {
        setFile(busyDays(3, 9000));
        open();
        QVERIFY(d->historySheetLoader->isBusy()); // the window did not wait for the file
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(lines(d->HistoryDatecontentView), QStringList({"May 3, 2024", "May 2, 2024", "May 1, 2024"}));
        // May 3 is day 2 in the addresses, which count from zero, and its last visit, 8999, comes
        // first.
        QCOMPARE(lines(d->HistorycontentView).first(), QStringLiteral("23:59 - gopher://h/2/8999/padding-padding-padding"));

        // Two day clicks in a row: only the last one's list is drawn.
        click(d->HistoryDatecontentView, 2, 10);
        click(d->HistoryDatecontentView, 1, 11);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-02"));
        QVERIFY(formatOfLine(d->HistoryDatecontentView, 1).font().bold());
        // The day has 9,000 visits, but only the first block of lines is put into the view.
        QCOMPARE(lines(d->HistorycontentView).size(), HistorySheetLoader::kLinesPerBlock);
        QCOMPARE(lines(d->HistorycontentView).first(), QStringLiteral("23:59 - gopher://h/1/8999/padding-padding-padding"));

        // A click selects at once; the search clears the selection at once and
        // narrows the list once typing pauses; clicks wait for the new list.
        click(d->HistorycontentView, 3, 20);
        QCOMPARE(d->_hSelIdx(), 3);
        QVERIFY(d->DeleteSelButton->isEnabled());
        QTest::keyClicks(d->HistorySearchField, "/1/877");
        QCOMPARE(d->_hSelIdx(), -1);
        QVERIFY(!d->DeleteSelButton->isEnabled());
        // The old list is still drawn at this point, so its highlight has to be taken off
        // separately from the coming redraw.
        QCOMPARE(formatOfLine(d->HistorycontentView, 3).background().style(), Qt::NoBrush);
        click(d->HistorycontentView, 0, 30);
        QCOMPARE(d->_hSelIdx(), -1);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(lines(d->HistorycontentView).size(), 11); // 877 and 8770-8779
        QVERIFY(lines(d->HistorycontentView).first().contains("/1/8779/"));
        click(d->HistorycontentView, 10, 40);
        click(d->HistorycontentView, 10, 40.2);
        QVERIFY(!d->HistorySheetWindow->isVisible());
        // The entry is read as written, the "/1" staying in the selector.
        QCOMPARE(d->addressBar->text(), QStringLiteral("gopher://h/1/877/padding-padding-padding"));

        // Typing before the sheet has drawn anything still shows the days.
        d->HistorySearchField->clear();
        open();
        // The search starts while the first reading is still under way. It must not replace that
        // reading in a way that loses the days. "/2/100" matches 100 and 1000 to 1009, eleven
        // visits with 1009 on top.
        QTest::keyClicks(d->HistorySearchField, "/2/100");
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(lines(d->HistoryDatecontentView), QStringList({"May 3, 2024", "May 2, 2024", "May 1, 2024"}));
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-03"));
        QCOMPARE(lines(d->HistorycontentView).size(), 11);
        QVERIFY(lines(d->HistorycontentView).first().contains("/2/1009/"));
    }

    void longDaysAreDrawnInBlocks()
    {
        constexpr int visits = 25000;
        static_assert(visits > 2 * HistorySheetLoader::kLinesPerBlock);
        setFile(busyDays(1, visits));
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QTextEdit *view = d->HistorycontentView;
        const int block = int(HistorySheetLoader::kLinesPerBlock);
        // One block more than there are entries, for the blank line at the end.
        QCOMPARE(view->document()->blockCount(), block + 1);

        // Scrolling to the end draws the next block; so does a key past the end.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QCOMPARE(view->document()->blockCount(), 2 * block + 1);
        // Putting the caret on the last line drawn selects it, and the next Down then needs a line
        // that does not exist yet.
        QTextCursor last(view->document()->findBlockByNumber(2 * block - 1));
        view->setTextCursor(last);
        QCOMPARE(d->_hSelIdx(), 2 * block - 1);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(d->_hSelIdx(), 2 * block);
        QVERIFY(view->document()->blockCount() > 2 * block + 1);
        // Visits are listed in reverse, so line n holds visit 24,999 - n, and its time follows
        // from that number as in busyDays.
        QCOMPARE(lines(view).at(2 * block), QString::fromLatin1("%1 - gopher://h/0/%2/padding-padding-padding")
                                                .arg(QTime(0, 0).addSecs((visits - 1 - 2 * block) * 86400 / visits).toString(u"HH:mm"))
                                                .arg(visits - 1 - 2 * block));

        // Deleting from a large file: the next entry takes the place.
        const QString next = lines(view).at(2 * block + 1);
        confirm(&AppDelegate::DeleteSelClicked);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(d->_hSelIdx(), 2 * block);
        QCOMPARE(lines(view).at(2 * block), next);
        QCOMPARE(formatOfLine(view, 2 * block).background().color(), view->palette().color(QPalette::Highlight));
        // The file started with one header and 25,000 visits, one line more than the number of
        // visits. The slash after the number in the next check keeps it from matching a longer
        // number with the same start.
        QCOMPARE(file().count('\n'), visits); // one line fewer
        QVERIFY(!file().contains("gopher://h/0/" + QByteArray::number(visits - 1 - 2 * block) + '/'));
    }

    void longDaysKeepTheirListShort()
    {
        // Scrolling through a day of many visits and back: the list holds a
        // few blocks around the lines in view, never the whole day, and a
        // click or a key still picks the visit drawn under it.
        constexpr int visits = 25000;
        const int most = int(HistorySheetLoader::kEntriesDrawnAtMost);
        static_assert(visits > 4 * HistorySheetLoader::kEntriesDrawnAtMost);
        setFile(busyDays(1, visits));
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QTextEdit *view = d->HistorycontentView;
        QScrollBar *bar = view->verticalScrollBar();
        const HistorySheetLoader &loader = *d->historySheetLoader;
        // The index just past the last entry drawn, counted in the whole day and not in the view.
        const auto drawnEnd = [&] { return loader.firstDrawnEntry() + loader.drawnEntries(); };
        // Compares every 97th line drawn with the full list, shifted by the first entry drawn, and
        // then the number of lines. A window that was off by even one line would fail at its first
        // sample.
        const auto drawnAsShown = [&] {
            const QStringList drawn = lines(view);
            for (int line = 0; line < drawn.size(); line += 97) {
                if (drawn.at(line) != loader.shownEntries().at(loader.firstDrawnEntry() + line))
                    return false;
            }
            return drawn.size() == loader.drawnEntries();
        };

        // Each jump to the end may draw a further block, which moves the maximum again, so this
        // repeats until the day's last visit is drawn. The step count only keeps a list that stops
        // growing from looping for ever.
        for (int step = 0; step < visits && drawnEnd() < visits; ++step) {
            bar->setValue(bar->maximum());
            QVERIFY(view->document()->blockCount() <= most + 1);
        }
        QCOMPARE(drawnEnd(), visits);
        QVERIFY(drawnAsShown());
        // The last block is the blank one, so the last entry is two below the block count. The
        // index selected is that of the whole day, 24,999, although the line number is far
        // smaller.
        click(view, view->document()->blockCount() - 2, 100);
        QCOMPARE(d->_hSelIdx(), visits - 1);
        QCOMPARE(formatOfLine(view, view->document()->blockCount() - 2).background().color(),
                 view->palette().color(QPalette::Highlight));

        for (int step = 0; step < visits && loader.firstDrawnEntry() > 0; ++step) {
            bar->setValue(0);
            QVERIFY(view->document()->blockCount() <= most + 1);
        }
        QCOMPARE(loader.firstDrawnEntry(), 0);
        QVERIFY(drawnAsShown());
        // The selected visit, no longer drawn, is still the one to delete.
        QCOMPARE(d->_hSelIdx(), visits - 1);
        QVERIFY(d->DeleteSelButton->isEnabled());
        click(view, 3, 200);
        QCOMPARE(d->_hSelIdx(), 3);

        // Down from the last line drawn draws the next block, the window moving on.
        const int last = int(loader.drawnEntries()) - 1;
        click(view, last, 300);
        QCOMPARE(d->_hSelIdx(), last);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(d->_hSelIdx(), last + 1);
        QVERIFY(view->document()->blockCount() <= most + 1);
        QVERIFY(drawnAsShown());
        // Drawing the next block may have dropped lines at the top, so the line number is the
        // entry's index less that of the first entry drawn.
        const QTextBlock selected = view->document()->findBlockByNumber(int(last + 1 - loader.firstDrawnEntry()));
        QCOMPARE(selected.text(), loader.shownEntries().at(last + 1));
    }

    void manyDaysAreDrawnInBlocks()
    {
        // One visit a day for 5,000 days, the newest 2 May 2024.
        constexpr int days = 5000;
        const int block = int(HistorySheetLoader::kLinesPerBlock);
        const int most = int(HistorySheetLoader::kDaysDrawnAtMost);
        static_assert(days > 2 * HistorySheetLoader::kDaysDrawnAtMost);
        const QDate newest(2024, 5, 2);
        const auto key = [&](int i) { return newest.addDays(-i).toString(u"yyyy-MM-dd"); }; // i-th listed
        QByteArray bytes;
        // Written from the oldest day to the newest, as a growing file would have them. Each
        // address carries the day's position in the list, so an entry shown tells which day it
        // came from.
        for (int i = days - 1; i >= 0; --i)
            bytes += '[' + key(i).toUtf8() + "]\n09:00 - gopher://h/" + QByteArray::number(i) + '\n';
        setFile(bytes);
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QTextEdit *view = d->HistoryDatecontentView;
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(d->historySheetLoader->shownDates().size(), days);
        QCOMPARE(view->document()->blockCount(), block + 1);
        QCOMPARE(lines(view).first(), labelForDate(key(0)));
        QVERIFY(formatOfLine(view, 0).font().bold());

        // Scrolling down draws more, and lets go of lines far above.
        for (int step = 0; step < days && bar->value() < bar->maximum(); ++step) {
            bar->setValue(bar->maximum());
            QVERIFY(view->document()->blockCount() <= most + 1);
        }
        QCOMPARE(d->historySheetLoader->firstDrawnDate() + d->historySheetLoader->drawnDates(), days);
        QCOMPARE(view->document()->blockCount(), most + 1);
        QCOMPARE(lines(view).last(), labelForDate(key(days - 1)));
        // A click counts lines from the first one drawn.
        click(view, most - 2, 10);
        // The view now holds the last "most" days, starting at days - most. Line most - 2 is
        // therefore day days - 2, the one before the oldest.
        QCOMPARE(d->_hSelDate(), key(days - 2));
        QCOMPARE(lines(d->HistorycontentView), QStringList({"09:00 - gopher://h/" + QString::number(days - 2)}));
        QVERIFY(formatOfLine(view, most - 2).font().bold());

        // Back up: the days above come back, the one chosen still highlighted.
        for (int step = 0; step < days && bar->value() > 0; ++step) {
            bar->setValue(0);
            QVERIFY(view->document()->blockCount() <= most + 1);
        }
        QCOMPARE(d->historySheetLoader->firstDrawnDate(), 0);
        QCOMPARE(lines(view).first(), labelForDate(key(0)));
        // The first line was highlighted when the sheet opened. Drawn again after the choice has
        // moved on, it must come back without the highlight.
        QVERIFY(!formatOfLine(view, 0).font().bold());
        click(view, 1, 20);
        QCOMPARE(d->_hSelDate(), key(1));
        // Scrolls down until the chosen day's line has been dropped, then back up, so that the
        // line checked at the end has been drawn anew.
        for (int step = 0; step < days && d->historySheetLoader->firstDrawnDate() + d->historySheetLoader->drawnDates() < days; ++step)
            bar->setValue(bar->maximum());
        bar->setValue(0);
        // At the top of the bar there may still be days above that are not drawn, so the position
        // and the first day drawn both have to reach zero.
        while (bar->value() > 0 || d->historySheetLoader->firstDrawnDate() > 0)
            bar->setValue(0);
        QVERIFY(formatOfLine(view, 1).font().bold());

        // A key past the last line drawn draws the next block and moves on.
        d->CloseHistoryClicked();
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        // Taken after reopening, so it is the index of the first day not yet drawn.
        const int end = int(d->historySheetLoader->firstDrawnDate() + d->historySheetLoader->drawnDates());
        view->setTextCursor(QTextCursor(view->document()->findBlockByNumber(end - 1 - int(d->historySheetLoader->firstDrawnDate()))));
        QCOMPARE(d->_hSelDate(), key(end - 1));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(d->_hSelDate(), key(end));
        // Exactly one block is added for the key, not the rest of the days.
        QCOMPARE(d->historySheetLoader->firstDrawnDate() + d->historySheetLoader->drawnDates(), end + block);
        QVERIFY(formatOfLine(view, end - int(d->historySheetLoader->firstDrawnDate())).font().bold());
    }

    void staleListsAreNotOfferedWhileReading()
    {
        const QByteArray days = busyDays(3, 9000);
        setFile(days);
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        // Leaves the oldest day selected when the sheet closes. That selection must not come back
        // once a newer day has been added.
        click(d->HistoryDatecontentView, 2, 10);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        d->CloseHistoryClicked();
        // A visit of a new day while the sheet is closed.
        setFile(days + "[2024-05-04]\n08:00 - gopher://h/new\n");

        // Reopened, last time's lists wait faded for the reading and take no clicks.
        auto *status = d->HistorySheetWindow->findChild<QLabel *>(QStringLiteral("HistoryStatusLabel"));
        QVERIFY(status);
        open();
        QVERIFY(d->historySheetLoader->isBusy());
        QVERIFY(!d->HistoryDatecontentView->isEnabled());
        QVERIFY(!d->HistorycontentView->isEnabled());
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("Reading history..."));
        // This click falls on last time's list. If it were taken, an old day would be selected
        // after the reading instead of the new one.
        click(d->HistoryDatecontentView, 2, 20);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QVERIFY(d->HistoryDatecontentView->isEnabled());
        QVERIFY(d->HistorycontentView->isEnabled());
        QVERIFY(!status->isVisible());
        QCOMPARE(d->_hSelDate(), std::optional<QString>("2024-05-04"));
        QCOMPARE(lines(d->HistoryDatecontentView).size(), 4);
        QCOMPARE(lines(d->HistorycontentView), QStringList({"08:00 - gopher://h/new"}));

        // A day click: the days stay open to clicks, the day clicked is
        // highlighted at once, and only the entries wait.
        click(d->HistoryDatecontentView, 2, 30);
        QVERIFY(d->historySheetLoader->isBusy());
        QVERIFY(d->HistoryDatecontentView->isEnabled());
        QVERIFY(formatOfLine(d->HistoryDatecontentView, 2).font().bold());
        QVERIFY(!formatOfLine(d->HistoryDatecontentView, 0).font().bold());
        QVERIFY(!d->HistorycontentView->isEnabled());
        QVERIFY(status->isVisible());
        click(d->HistorycontentView, 0, 31);
        QCOMPARE(d->_hSelIdx(), -1);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QVERIFY(d->HistorycontentView->isEnabled());
        QCOMPARE(lines(d->HistorycontentView).first(), QStringLiteral("23:59 - gopher://h/1/8999/padding-padding-padding"));
    }

    // Odd lines read the same from a small file, read at once, and from a
    // large one, read in blocks, wherever a block ends among them.
    void largeFilesReadLikeSmallOnes_data()
    {
        QTest::addColumn<bool>("large");
        QTest::newRow("small file") << false;
        QTest::newRow("large file") << true;
    }
    void largeFilesReadLikeSmallOnes()
    {
        QFETCH(bool, large);
        // Mixes CR LF with bare line feeds, indented lines, blank lines, a no-break space at a
        // line's end, days that come up twice and out of order, and a last line with no line feed.
        const QByteArray odd("[2024-05-01]\r\n  09:15 - gopher://host-a/ \r\n\r\n \t \n09:20 - gopher://h\xc3\xa9/docs\xc2\xa0\r\n"
                             "[2024-05-03]\n07:00 - gopher://three/\n[2024-05-01]\n10:00 - gopher://second-section/\n"
                             "[2024-05-03]\n07:30 - gopher://three-again/\n  [2024-05-02]  \r\n"
                             "08:05 - gopher://host-a/readme.txt\n\n08:06 - gopher://last/no-final-line-feed");
        // The first header of the file has no visits in the small case but is listed all the same.
        const QStringList days{"2024-05-03", "2024-05-02", "2024-05-01", "2024-04-01"};
        // A day's later sections count too, their lines listed first.
        const QStringList first{"10:00 - gopher://second-section/", "09:20 - gopher://h\u00e9/docs", "09:15 - gopher://host-a/"};
        const QStringList second{"08:06 - gopher://last/no-final-line-feed", "08:05 - gopher://host-a/readme.txt"};
        const QStringList third{"07:30 - gopher://three-again/", "07:00 - gopher://three/"};
        const QByteArray padLine = "00:00 - gopher://pad/" + QByteArray(42, 'p') + '\n';
        // The odd lines start this far before the end of the first block.
        QList<qsizetype> cuts{0};
        // A cut of 1 leaves only the first odd byte in the first block, and a cut of the full
        // length ends the odd lines exactly at the block's end. One more covers a file that ends a
        // byte before it. The small file needs the single pass with 0.
        for (qsizetype cut = 1; large && cut <= odd.size() + 1; ++cut)
            cuts.append(cut);
        for (const qsizetype cut : std::as_const(cuts)) {
            QByteArray bytes = "[2024-04-01]\n";
            if (large) {
                const qsizetype start = HistoryStore::kReadBlockBytes - cut;
                // Each pad line is 64 bytes. Stopping while two would no longer fit leaves 65 to
                // 128 bytes, enough for one last line of whatever length is needed.
                while (bytes.size() + 2 * padLine.size() < start)
                    bytes += padLine;
                // The time and separator take 8 bytes and the line feed 1, so start - size - 9
                // letters bring the file to exactly the wanted length.
                bytes += "00:00 - " + QByteArray(start - bytes.size() - 9, 'q') + '\n';
                QCOMPARE(bytes.size(), start);
            }
            bytes += odd;
            setFile(bytes);
            const QString where = QStringLiteral("block cut %1 bytes into the odd lines").arg(cut);
            const HistoryStore &store = *d->historyStore;
            // With no day given the store picks the newest one itself. The later calls name a day
            // and skip the list of days.
            const HistoryStore::SheetData newest = store.readSheet(true, std::nullopt, QString());
            QVERIFY2(newest.dates == days, qPrintable(where));
            QVERIFY2(newest.day == days.first(), qPrintable(where));
            const auto listed = [](const HistoryStore::DayEntries &entries) {
                QStringList list;
                for (qsizetype i = 0; i < entries.size(); ++i)
                    list.append(entries.at(i));
                return list;
            };
            QVERIFY2(listed(newest.entries) == third, qPrintable(where));
            QVERIFY2(listed(store.readSheet(false, QString("2024-05-01"), QString()).entries) == first, qPrintable(where));
            QVERIFY2(listed(store.readSheet(false, QString("2024-05-02"), QString()).entries) == second, qPrintable(where));
            QVERIFY2(store.entriesForDate("2024-05-02") == second, qPrintable(where));
            QVERIFY2(store.historyDates() == days, qPrintable(where));
            // Counts the padding lines in the bytes, the last one of q's included. None of the odd
            // lines contains "00:00 - ", so the numbers must agree exactly.
            QCOMPARE(store.entriesForDate("2024-04-01").size(), large ? bytes.count("00:00 - ") : 0);
        }

        // And the sheet shows it so.
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(lines(d->HistoryDatecontentView), QStringList({"May 3, 2024", "May 2, 2024", "May 1, 2024", "Apr 1, 2024"}));
        QCOMPARE(lines(d->HistorycontentView), third);
        click(d->HistoryDatecontentView, 2, 10);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(lines(d->HistorycontentView), first);
    }

    void largeFile()
    {
        // About 50 MB: two years of 1,700 visits a day.
        QByteArray day;
        for (int i = 0; i < 1700; ++i)
            day += "12:34 - gopher://gopher.example.org/1/some/longer/selector/" + QByteArray::number(i) + '\n';
        QByteArray bytes;
        QDate date(2022, 5, 3);
        // The date moves on after each section, so it ends one day past the last one written: 730
        // days from 3 May 2022 give 2 May 2024, and the newest section is 1 May.
        for (int i = 0; i < 730; ++i, date = date.addDays(1))
            bytes += '[' + date.toString(u"yyyy-MM-dd").toUtf8() + "]\n" + day;
        QVERIFY(bytes.size() > 50'000'000);
        setFile(bytes);
        open();
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(d->historySheetLoader->shownDates().size(), 730);
        QCOMPARE(d->HistoryDatecontentView->document()->blockCount(), HistorySheetLoader::kLinesPerBlock + 1);
        click(d->HistoryDatecontentView, 5, 10);
        QTRY_VERIFY(!d->historySheetLoader->isBusy());
        QCOMPARE(d->_hSelDate(), date.addDays(-6).toString(u"yyyy-MM-dd"));
        QCOMPARE(d->historySheetLoader->shownEntries().size(), 1700);
        QCOMPARE(d->HistorycontentView->document()->blockCount(), HistorySheetLoader::kLinesPerBlock + 1);
        d->writeHistoryEntry(QStringLiteral("gopher://new/"));
        d->historyPrunePool->waitForDone();
        // The new visit belongs to 2 May, a day the file did not have, and it must still be at the
        // very end once the pruning has run.
        QVERIFY(file().endsWith("10:00 - gopher://new/\n"));
    }
};

// The tests show real windows, so they need the full application object that this macro creates.
QTEST_MAIN(HistorySheetTest)
#include "tst_historysheet.moc"
