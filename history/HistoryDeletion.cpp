#include "app/AppDelegate.h"

#include "history/HistorySheetParts.h"
#include "history/HistoryStore.h"

#include <QLabel>
#include <QWidget>

namespace {

void showConfirmation(AppDelegate &d)
{
    if (auto *text = d.ConfirmationWindow->findChild<QLabel *>(QStringLiteral("ConfirmationText")))
        text->setText(d._hDeletingAll ? QStringLiteral("Delete the whole history? This cannot be undone.")
                                      : QStringLiteral("Delete the selected visit from the history?"));
    d.ConfirmationWindow->show();
    d.ConfirmationWindow->raise();
    d.ConfirmationWindow->activateWindow();
}

} // namespace

void AppDelegate::DeleteSelClicked()
{
    if (_hSelIdx < 0)
        return;
    _hDeletingAll = false;
    showConfirmation(*this);
}

void AppDelegate::DeleteAllClicked()
{
    _hDeletingAll = true;
    showConfirmation(*this);
}

void AppDelegate::cancelConfirmClicked()
{
    ConfirmationWindow->hide();
}

void AppDelegate::OKSelClicked()
{
    ConfirmationWindow->hide();
    if (_hDeletingAll) {
        historyStore->deleteAll();
        _hSelDate.reset();
        _hSelIdx = -1;
        reloadHistoryPanel();
        return;
    }

    const QStringList entries = HistorySheet::displayedEntries(*this);
    if (_hSelIdx < 0 || _hSelIdx >= entries.size())
        return; // the selection went away while confirming
    const QString day = *_hSelDate;
    historyStore->deleteEntry(day, entries.at(_hSelIdx));
    if (!historyStore->entriesForDate(day).isEmpty()) {
        // The entry that moved up takes the place, or the new last one.
        _hSelIdx = std::min<std::int64_t>(_hSelIdx, HistorySheet::displayedEntries(*this).size() - 1);
    } else {
        historyStore->removeDayHeader(day);
        const QStringList dates = historyStore->historyDates();
        _hSelDate = dates.isEmpty() ? std::nullopt : std::optional<QString>(dates.first());
        _hSelIdx = -1;
    }
    reloadHistoryPanel();
}
