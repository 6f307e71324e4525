#pragma once

// Helpers shared by the history sheet's source files.

#include <QString>
#include <QStringList>
#include <QTextCharFormat>

#include <functional>

class AppDelegate;
class QTextCursor;
class QTextEdit;

namespace HistorySheet {

// The entries of the selected day, narrowed by the search text.
QStringList displayedEntries(const AppDelegate &d);

// Replaces the whole text of view with what build() writes, without the
// change reaching the view's observers, keeps the scroll position, and puts
// the caret at the start of line caretLine.
void replaceText(QTextEdit *view, const std::function<void(QTextCursor &)> &build, int caretLine);

// Writes a list: each item on one line followed by a line feed, the item at
// selected (if any) in selectedFormat, the others in format.
void writeList(QTextCursor &cursor, const QStringList &items, qsizetype selected, const QTextCharFormat &format,
               const QTextCharFormat &selectedFormat);

// Opens an entry ("HH:mm - address"): ends the sheet, loads the address.
void openEntry(AppDelegate &d, const QString &entry);

} // namespace HistorySheet
