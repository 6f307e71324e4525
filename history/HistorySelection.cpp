#include "app/AppDelegate.h"

#include "history/HistoryListInput.h"
#include "history/HistorySheetParts.h"
#include "history/HistoryStore.h"

#include <QDialog>
#include <QLineEdit>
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
    d.addressBar->setText(entry.mid(separator + 3));
    d.goClicked();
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
    const std::int64_t i = lineIdxForTV(HistoryDatecontentView);
    const QStringList dates = historyStore->historyDates();
    if (i < 0 || i >= dates.size())
        return;
    _hSelDate = dates.at(i);
    _hSelIdx = -1;
    reloadHistoryPanel();
}

void AppDelegate::entrySelChanged()
{
    const std::int64_t i = lineIdxForTV(HistorycontentView);
    const QStringList entries = HistorySheet::displayedEntries(*this);
    if (i < 0 || i >= entries.size())
        return;
    const double now = historyClickClock();
    // Only clicks make a double click; a key held down moves along the list.
    if (i == lastIdx && now - lastClick < kDoubleClickSeconds && !historyListInput->lastInputWasKey())
        HistorySheet::openEntry(*this, entries.at(i));
    lastClick = now;
    lastIdx = i;
    _hSelIdx = i;
    reloadHistoryEntries();
}
