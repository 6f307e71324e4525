/*
 * Deletes history in two steps: a delete button records in _hDeletingAll what is to go and opens
 * the one confirmation window, then OK reads the flag back and hands the work to
 * historySheetLoader. The selected visit is not copied when the window opens, so OK looks it up
 * again.
 */
#include "app/AppDelegate.h"

#include "history/HistorySheetLoader.h"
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
    // Set before the window is shown, since the flag also picks its text.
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
        historySheetLoader->deleteAll();
        return;
    }

    // While the lists are being replaced the highlighted line may be gone.
    const HistoryStore::DayEntries &entries = historySheetLoader->shownEntries();
    // The bound is the lines drawn, not the entries loaded: with 200 drawn of 500, index 200 is
    // refused.
    if (historySheetLoader->isBusy() || !_hSelDate || _hSelIdx < 0 || _hSelIdx >= historySheetLoader->drawnEntries())
        return; // the selection went away while confirming
    historySheetLoader->deleteEntry(*_hSelDate, entries.at(_hSelIdx));
}
