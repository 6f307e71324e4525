/*
 * Draws the days and the entries of the history sheet as lines of text in two QTextEdit documents,
 * and opens and closes the sheet. The sheet loader decides which range of items is drawn and calls
 * the HistorySheet functions, which pick fonts and colours and pass the work to shared helpers
 * that replace, extend, trim or restyle a list. Each item is one text block ending in a newline,
 * so a line number is an index into the drawn range, and an empty block follows the last item. The
 * helpers block the view's signals while they change it, so that only the user's own caret moves
 * count as choices.
 */
#include "history/HistoryWindow.h"

#include "base/Fonts.h"
#include "history/HistoryLabels.h"
#include "history/HistorySheetLoader.h"
#include "history/HistorySheetParts.h"
#include "history/HistoryStore.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

QFont dayFont(bool bold)
{
    QFont font = QApplication::font();
    font.setPointSizeF(12 * Fonts::zoom()); // the lists follow the page zoom
    font.setBold(bold);
    return font;
}

QFont entryFont()
{
    return Fonts::fixedWidth(11);
}

QTextCharFormat textFormat(const QFont &font, const QColor &foreground)
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(foreground);
    return format;
}

// A colour of the view's palette as the view shows it when enabled: a list
// waiting for its new lines is disabled for a moment, and lines drawn then
// keep their colours.
QColor listColor(const QTextEdit *view, QPalette::ColorRole role)
{
    const QPalette &palette = view->palette();
    if (view->isEnabled())
        return palette.color(role);
    // A disabled view would take its colours from the Disabled group, so the group is named here.
    // A view not yet visible counts as active, because the lists can be drawn before the sheet is
    // shown.
    return palette.color(view->isActiveWindow() || !view->isVisible() ? QPalette::Active : QPalette::Inactive, role);
}

QTextCharFormat selectedFormat(const QTextEdit *view, const QFont &font)
{
    QTextCharFormat format = textFormat(font, listColor(view, QPalette::HighlightedText));
    format.setBackground(listColor(view, QPalette::Highlight));
    return format;
}

QTextCharFormat entryFormat(const QTextEdit *view)
{
    return textFormat(entryFont(), listColor(view, QPalette::Text));
}

QTextCharFormat dayFormat(const QTextEdit *view)
{
    return textFormat(dayFont(false), listColor(view, QPalette::Text));
}

// Copies the half-open range from..to; the caller keeps both ends within the entries. An empty
// range gives an empty list.
QStringList entryRange(const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to)
{
    QStringList items;
    items.reserve(to - from);
    for (qsizetype i = from; i < to; ++i)
        items.append(entries.at(i));
    return items;
}

// Gives one line of view a new format, unobserved.
void restyleLine(QTextEdit *view, int line, const QTextCharFormat &format)
{
    const QTextBlock block = view->document()->findBlockByNumber(line);
    // A line outside the document is ignored.
    if (!block.isValid())
        return;
    const QSignalBlocker blocker(view);
    QTextCursor cursor(block);
    // The selection takes in the line's own break, as writeList formats it too. The last position
    // a cursor can have is characterCount() - 1, so the empty last block, whose position plus
    // length lies one past that, needs the limit.
    cursor.setPosition(std::min(block.position() + block.length(), view->document()->characterCount() - 1),
                       QTextCursor::KeepAnchor);
    cursor.setCharFormat(format);
}

// Adds items at the end of a list, unobserved, the caret left where it was.
void appendList(QTextEdit *view, const QStringList &items, qsizetype selected, const QTextCharFormat &format,
                const QTextCharFormat &selectedFormat)
{
    const QSignalBlocker blocker(view);
    const int caret = view->textCursor().position();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // One edit block makes the insertions a single change, so the list is not laid out again for
    // each run.
    cursor.beginEditBlock();
    HistorySheet::writeList(cursor, items, selected, format, selectedFormat);
    cursor.endEditBlock();
    // A caret at the very end, where the Down key can bring it, is pushed along by text inserted
    // there. It is put back, so it now stands at the start of the first new line, the one the key
    // was moving to.
    if (view->textCursor().position() != caret) {
        QTextCursor back(view->document());
        back.setPosition(caret);
        view->setTextCursor(back);
    }
}

// Adds items at the start of a list, unobserved, the lines in view staying
// where they are.
void prependList(QTextEdit *view, const QStringList &items, qsizetype selected, const QTextCharFormat &format,
                 const QTextCharFormat &selectedFormat)
{
    const QSignalBlocker blocker(view);
    QScrollBar *bar = view->verticalScrollBar();
    const int value = bar->value();
    QTextDocument *document = view->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    HistorySheet::writeList(cursor, items, selected, format, selectedFormat);
    cursor.endEditBlock();
    // Each item makes exactly one block, so the line that was first before now has the number
    // items.size().
    const QTextBlock old = document->findBlockByNumber(int(items.size()));
    const qreal added = document->documentLayout()->blockBoundingRect(old).top();
    // The blocker covers the view but not its scroll bar, so this still reaches the loader's
    // scroll handlers; the flags it sets while drawing make them return at once.
    bar->setValue(value + qRound(added));
}

// Removes count lines from the start or the end of a list, unobserved, the
// lines in view staying where they are.
void dropLines(QTextEdit *view, int count, bool fromStart)
{
    const QSignalBlocker blocker(view);
    QScrollBar *bar = view->verticalScrollBar();
    const int value = bar->value();
    QTextDocument *document = view->document();
    const int lines = document->blockCount() - 1; // the last block is the empty line after them
    count = std::min(count, lines);
    QTextCursor cursor(document);
    qreal removed = 0;
    if (fromStart) {
        const QTextBlock kept = document->findBlockByNumber(count);
        // Measured before the removal, while the lines to be dropped still take up their height.
        removed = document->documentLayout()->blockBoundingRect(kept).top();
        cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(document->findBlockByNumber(lines - count).position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    // Lines dropped from the end lie below those that stay, so nothing in view shifts and the bar
    // needs no correction.
    if (fromStart)
        bar->setValue(value - qRound(removed));
}

} // namespace

namespace HistorySheet {

// Replaces whatever the view held. The wrapping set here lasts until drawEntries turns it off
// again for a real list.
void showEmptyMessage(QTextEdit *view)
{
    // Centring needs the view's width: lines that do not wrap are laid out
    // only as wide as the longest, and the message would sit at the left.
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    replaceText(view, [](QTextCursor &cursor) {
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        // Set before the text goes in: the blocks made by the two line breaks take over this
        // format, so the message line is centred as well.
        cursor.setBlockFormat(centred);
        cursor.insertText(QStringLiteral("\n\nThere is no links in the history at the moment"),
                          textFormat(dayFont(false), QColor(0x80, 0x80, 0x80)));
    }, 0);
}

// Labels only the half-open range from..to, so a long history costs no more than the days about to
// be drawn.
QStringList dayLabels(const HistoryDayLabels &format, const QStringList &dates, qsizetype from, qsizetype to)
{
    QStringList shown;
    shown.reserve(to - from);
    for (qsizetype i = from; i < to; ++i)
        shown.append(format.labelForDate(dates.at(i)));
    return shown;
}

// Here selected counts from the first label given, not from the first day of the history; -1
// highlights nothing and leaves the caret on the first line.
void drawDates(HistoryWindow &w, const QStringList &labels, qsizetype selected)
{
    QTextEdit *view = w.HistoryDatecontentView;
    replaceText(view, [&](QTextCursor &cursor) {
        writeList(cursor, labels, selected, dayFormat(view), selectedFormat(view, dayFont(true)));
    }, int(std::max<qsizetype>(selected, 0)));
}

// A selected day outside the new labels gives an index below 0 or past their end. It matches no
// item, so callers can subtract the range's start without checking.
void appendDates(HistoryWindow &w, const QStringList &labels, qsizetype selected)
{
    QTextEdit *view = w.HistoryDatecontentView;
    appendList(view, labels, selected, dayFormat(view), selectedFormat(view, dayFont(true)));
}

void prependDates(HistoryWindow &w, const QStringList &labels, qsizetype selected)
{
    QTextEdit *view = w.HistoryDatecontentView;
    prependList(view, labels, selected, dayFormat(view), selectedFormat(view, dayFont(true)));
}

void dropDates(HistoryWindow &w, int count, bool fromStart)
{
    dropLines(w.HistoryDatecontentView, count, fromStart);
}

// The line counts from the first day drawn. The selected style is bold as well as coloured, so
// both styles set the whole font again.
void styleDate(HistoryWindow &w, int line, bool selected)
{
    QTextEdit *view = w.HistoryDatecontentView;
    restyleLine(view, line, selected ? selectedFormat(view, dayFont(true)) : dayFormat(view));
}

void drawEntries(HistoryWindow &w, const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to)
{
    QTextEdit *view = w.HistorycontentView;
    const qsizetype selected = w._hSelIdx - from;
    // writeList tolerates an index outside the range, but the caret needs a real line, so it falls
    // back to the first.
    const bool selectionShown = w._hSelIdx >= from && w._hSelIdx < to;
    view->setLineWrapMode(QTextEdit::NoWrap); // entries never wrap
    replaceText(view, [&](QTextCursor &cursor) {
        writeList(cursor, entryRange(entries, from, to), selected, entryFormat(view), selectedFormat(view, entryFont()));
    }, selectionShown ? int(selected) : 0);
}

void appendEntries(HistoryWindow &w, const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to)
{
    QTextEdit *view = w.HistorycontentView;
    appendList(view, entryRange(entries, from, to), w._hSelIdx - from, entryFormat(view), selectedFormat(view, entryFont()));
}

void prependEntries(HistoryWindow &w, const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to)
{
    QTextEdit *view = w.HistorycontentView;
    prependList(view, entryRange(entries, from, to), w._hSelIdx - from, entryFormat(view), selectedFormat(view, entryFont()));
}

void dropEntries(HistoryWindow &w, int count, bool fromStart)
{
    dropLines(w.HistorycontentView, count, fromStart);
}

void styleEntry(HistoryWindow &w, int line, bool selected)
{
    QTextEdit *view = w.HistorycontentView;
    restyleLine(view, line, selected ? selectedFormat(view, entryFont()) : entryFormat(view));
}

void replaceText(QTextEdit *view, const std::function<void(QTextCursor &)> &build, int caretLine)
{
    const QSignalBlocker blocker(view); // our own redraw is no user's choice
    // Clearing the document loses the scroll position, so it is read first and restored once the
    // new text is in.
    const int h = view->horizontalScrollBar()->value();
    const int v = view->verticalScrollBar()->value();
    QTextDocument *document = view->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // The new text starts from the default block format, so the centring of the empty message
    // cannot carry over into a list.
    cursor.setBlockFormat(QTextBlockFormat());
    build(cursor);
    cursor.endEditBlock();

    // A caret line beyond the new text falls back to the start of the document.
    const QTextBlock line = document->findBlockByNumber(caretLine);
    QTextCursor caret(document);
    caret.setPosition(line.isValid() ? line.position() : 0);
    view->setTextCursor(caret);
    // The bars limit these values to the new range, so a shorter list ends up at its end. This
    // comes after the caret is placed, and the last call then scrolls only if the caret is out of
    // view.
    view->horizontalScrollBar()->setValue(h);
    view->verticalScrollBar()->setValue(v);
    view->ensureCursorVisible();
}

// Writes the items at the cursor, highlighting the one at selected. With 5 items and selected at 2
// there are three insertions: items 0 and 1, item 2, then items 3 and 4.
void writeList(QTextCursor &cursor, const QStringList &items, qsizetype selected, const QTextCharFormat &format,
               const QTextCharFormat &selectedFormat)
{
    // One insertion per run of equal format: far quicker than one per line.
    QString run;
    const auto flush = [&](const QTextCharFormat &runFormat) {
        // Empty when the selected item is the first or the last, as no plain run then stands
        // before or after it.
        if (!run.isEmpty())
            cursor.insertText(run, runFormat);
        run.clear();
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i == selected)
            flush(format);
        // A hand-edited file may hold characters the view would take for a
        // line break; each item must stay one line, or clicks would pick the
        // wrong one.
        const qsizetype start = run.size();
        run += items.at(i);
        // Starts at this item's own text: the newlines already in the run end earlier items and
        // must stay. Each replacement is one character for one, so no positions move.
        for (qsizetype c = start; c < run.size(); ++c) {
            const char16_t u = run.at(c).unicode();
            if (u == u'\r' || u == u'\n' || u == 0x2028 || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1 || u == 0)
                run[c] = u' ';
        }
        // The last item gets its newline too, so a later append starts on a fresh line; dropLines
        // counts on the empty block this leaves.
        run += u'\n';
        if (i == selected)
            flush(selectedFormat);
    }
    flush(format);
}

} // namespace HistorySheet

void HistoryWindow::showHistoryPanel()
{
    if (HistorySheetWindow->isVisible()) {
        // Already open: observing twice would run every handler twice.
        HistorySheetWindow->raise();
        HistorySheetWindow->activateWindow();
        return;
    }
    // With no day chosen, the loader selects the first day it reads.
    _hSelDate.reset();
    _hSelIdx = -1;
    // A small file is read and drawn within this call, so the sheet opens already filled; a larger
    // one is read on another thread and its lines follow.
    reloadHistoryPanel();
    observations = {
        connect(HistorySearchField, &QLineEdit::textEdited, this, &HistoryWindow::historySearchChanged),
        connect(HistoryDatecontentView, &QTextEdit::cursorPositionChanged, this, &HistoryWindow::dateSelChanged),
        connect(HistorycontentView, &QTextEdit::cursorPositionChanged, this, &HistoryWindow::entrySelChanged),
    };
    beginSheet(HistorySheetWindow);
    HistorySearchField->setFocus(Qt::OtherFocusReason);
}

void HistoryWindow::CloseHistoryClicked()
{
    // Ending the dialog emits finished, which runs HistorySheetDidEnd. Opening an entry closes the
    // sheet the same way, so the cleanup stands in one place.
    HistorySheetWindow->done(0);
}

void HistoryWindow::HistorySheetDidEnd(int)
{
    // Makes a reading still under way out of date, so its result is dropped and not drawn into a
    // closed sheet.
    sheetLoader->cancel();
    for (const QMetaObject::Connection &observation : std::as_const(observations))
        disconnect(observation);
    // The next opening connects afresh, so each handler runs once per change however often the
    // sheet is opened.
    observations.clear();
    HistorySheetWindow->hide();
    // A pending confirmation belongs to the sheet and goes with it.
    ConfirmationWindow->hide();
}

void HistoryWindow::historySearchChanged()
{
    // Kept before the reset: with a large file the old list stays for a while, and the loader
    // needs the old index to take the highlight off that line.
    const std::int64_t previous = _hSelIdx;
    _hSelIdx = -1;
    sheetLoader->searchChanged(previous);
}

void HistoryWindow::reloadHistoryPanel()
{
    sheetLoader->reloadPanel();
}

// Leaves the list of days as it is, unless an earlier reading of the days was replaced before it
// was drawn; the loader then reads them as well.
void HistoryWindow::reloadHistoryEntries()
{
    sheetLoader->reloadEntries();
}
