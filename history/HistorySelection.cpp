#include "app/AppDelegate.h"

#include "history/HistoryListInput.h"
#include "history/HistorySheetLoader.h"
#include "history/HistorySheetParts.h"
#include "history/HistoryStore.h"

#include <QDialog>
#include <QTextEdit>

namespace {
constexpr double kDoubleClickSeconds = 0.4;
}

void HistorySheet::openEntry(AppDelegate &d, const QString &entry)
{
    const qsizetype separator = entry.indexOf(QStringLiteral(" - "));
    if (separator < 0)
        return; // not a visit line: nothing to open
    d.HistorySheetWindow->done(0);
    // As a link is: the entry as the program wrote it, and a Go.
    d.open(entry.mid(separator + 3), std::nullopt, {AppDelegate::Reading::Stored, AppDelegate::Record::Push});
}

std::int64_t AppDelegate::lineIdxForTV(QTextEdit *view)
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

void AppDelegate::dateSelChanged()
{
    const qsizetype i = historySheetLoader->dayAtLine(lineIdxForTV(HistoryDatecontentView));
    const QStringList &dates = historySheetLoader->shownDates();
    if (i < 0)
        return;
    _hSelDate = dates.at(i);
    _hSelIdx = -1;
    reloadHistoryPanel();
}

void AppDelegate::entrySelChanged()
{
    // A list about to be replaced takes no clicks: the line under the
    // pointer may be another entry in the list that replaces it.
    if (historySheetLoader->isBusy())
        return;
    const std::int64_t i = lineIdxForTV(HistorycontentView);
    const HistoryStore::DayEntries &entries = historySheetLoader->shownEntries();
    if (i >= historySheetLoader->drawnEntries() && i < entries.size())
        historySheetLoader->drawMore(); // a key moved past the lines drawn so far
    if (i < 0 || i >= historySheetLoader->drawnEntries())
        return;
    const double now = historyClickClock();
    // Only clicks make a double click; a key held down moves along the list.
    if (i == lastIdx && now - lastClick < kDoubleClickSeconds && !historyListInput->lastInputWasKey())
        HistorySheet::openEntry(*this, entries.at(i));
    lastClick = now;
    lastIdx = i;
    const std::int64_t previous = _hSelIdx;
    _hSelIdx = i;
    // The list is as the file was when it was drawn: only the highlight moves.
    historySheetLoader->highlightEntry(previous);
}
