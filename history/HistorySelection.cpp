#include "history/HistoryWindow.h"

#include "history/HistoryListInput.h"
#include "history/HistorySheetLoader.h"
#include "history/HistoryStore.h"

#include <QDialog>
#include <QTextEdit>

namespace {
constexpr double kDoubleClickSeconds = 0.4;
}

void HistoryWindow::openEntry(const QString &entry)
{
    const qsizetype separator = entry.indexOf(QStringLiteral(" - "));
    if (separator < 0)
        return; // not a visit line: nothing to open
    HistorySheetWindow->done(0);
    // As a link is: the entry as the program wrote it, and a Go.
    if (openAddress)
        openAddress(entry.mid(separator + 3));
}

std::int64_t HistoryWindow::lineIdxForTV(QTextEdit *view)
{
    const qsizetype position = view->textCursor().selectionStart();
    const QString text = view->toPlainText();
    qsizetype start = 0;
    std::int64_t index = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        const qsizetype length = (end < 0 ? text.size() : end) - start;
        if (position >= start && position < start + length + 1)
            return index;
        if (end < 0)
            return -1;
        start = end + 1;
        ++index;
    }
}

void HistoryWindow::dateSelChanged()
{
    const qsizetype i = sheetLoader->dayAtLine(lineIdxForTV(HistoryDatecontentView));
    const QStringList &dates = sheetLoader->shownDates();
    if (i < 0)
        return;
    _hSelDate = dates.at(i);
    _hSelIdx = -1;
    reloadHistoryPanel();
}

void HistoryWindow::entrySelChanged()
{
    // A list about to be replaced takes no clicks: the line under the
    // pointer may be another entry in the list that replaces it.
    if (sheetLoader->isBusy())
        return;
    const std::int64_t i = sheetLoader->entryAtLine(lineIdxForTV(HistorycontentView));
    const HistoryStore::DayEntries &entries = sheetLoader->shownEntries();
    if (i < 0)
        return;
    const double now = clickClock();
    // Only clicks make a double click; a key held down moves along the list.
    if (i == lastIdx && now - lastClick < kDoubleClickSeconds && !input->lastInputWasKey())
        openEntry(entries.at(i));
    lastClick = now;
    lastIdx = i;
    const std::int64_t previous = _hSelIdx;
    _hSelIdx = i;
    // The list is as the file was when it was drawn: only the highlight moves.
    sheetLoader->highlightEntry(previous);
}
