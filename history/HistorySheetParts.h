#pragma once

// Helpers shared by the history sheet's source files.

#include "history/HistoryStore.h"

#include <QString>
#include <QStringList>
#include <QTextCharFormat>

#include <functional>

class HistoryDayLabels;
class HistoryWindow;
class QTextCursor;
class QTextEdit;

namespace HistorySheet {

// The labels of the day keys dates[from, to), as the dates list shows them.
QStringList dayLabels(const HistoryDayLabels &format, const QStringList &dates, qsizetype from, qsizetype to);
// The dates list: one line per label, the one at selected highlighted;
// appendDates adds lines at its end (selected counts among them); styleDate
// redraws one line as selected or not.
void drawDates(HistoryWindow &w, const QStringList &labels, qsizetype selected);
void appendDates(HistoryWindow &w, const QStringList &labels, qsizetype selected);
// Adds lines at the start of the dates list, or removes count lines from its
// start or its end, the lines in view staying where they are.
void prependDates(HistoryWindow &w, const QStringList &labels, qsizetype selected);
void dropDates(HistoryWindow &w, int count, bool fromStart);
void styleDate(HistoryWindow &w, int line, bool selected);
// The entries list: entries [from, to), the selected one (w._hSelIdx)
// highlighted; appendEntries and prependEntries add entries [from, to) at its
// end or its start, and dropEntries removes count lines from its start or its
// end, the lines in view staying where they are.
void drawEntries(HistoryWindow &w, const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to);
void appendEntries(HistoryWindow &w, const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to);
void prependEntries(HistoryWindow &w, const HistoryStore::DayEntries &entries, qsizetype from, qsizetype to);
void dropEntries(HistoryWindow &w, int count, bool fromStart);
// Redraws one line of the entries list as selected or not.
void styleEntry(HistoryWindow &w, int line, bool selected);
// "There is no links in the history at the moment", centred.
void showEmptyMessage(QTextEdit *view);

// Replaces the whole text of view with what build() writes, without the
// change reaching the view's observers, keeps the scroll position, and puts
// the caret at the start of line caretLine.
void replaceText(QTextEdit *view, const std::function<void(QTextCursor &)> &build, int caretLine);

// Writes a list: each item on one line followed by a line feed, the item at
// selected (if any) in selectedFormat, the others in format.
void writeList(QTextCursor &cursor, const QStringList &items, qsizetype selected, const QTextCharFormat &format,
               const QTextCharFormat &selectedFormat);

} // namespace HistorySheet
