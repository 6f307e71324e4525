/*
 * Asks before anything is deleted from the history. Both delete handlers note in _hDeletingAll
 * what is meant and show the same window; OKSelClicked later reads that flag to choose between the
 * whole history and one entry.
 */
#include "history/HistoryWindow.h"

#include "history/HistorySheetLoader.h"
#include "history/HistoryStore.h"

#include <QLabel>
#include <QWidget>

void HistoryWindow::showConfirmation()
{
    if (auto *text = ConfirmationWindow->findChild<QLabel *>(QStringLiteral("ConfirmationText")))
        text->setText(_hDeletingAll ? QStringLiteral("Delete the whole history? This cannot be undone.")
                                    : QStringLiteral("Delete the selected visit from the history?"));
    ConfirmationWindow->show();
    ConfirmationWindow->raise();
    ConfirmationWindow->activateWindow();
}

void HistoryWindow::DeleteSelClicked()
{
    if (_hSelIdx < 0)
        return;
    _hDeletingAll = false;
    showConfirmation();
}

void HistoryWindow::DeleteAllClicked()
{
    _hDeletingAll = true;
    showConfirmation();
}

void HistoryWindow::cancelConfirmClicked()
{
    ConfirmationWindow->hide();
}

void HistoryWindow::OKSelClicked()
{
    ConfirmationWindow->hide();
    if (_hDeletingAll) {
        sheetLoader->deleteAll();
        return;
    }

    // While the lists are being replaced the highlighted line may be gone.
    const HistoryStore::DayEntries &entries = sheetLoader->shownEntries();
    // The index is tested against the entries shown now: with 3 entries, an index of 3 kept from a
    // longer list deletes nothing. _hSelDate is tested before it is dereferenced below.
    if (sheetLoader->isBusy() || !_hSelDate || _hSelIdx < 0 || _hSelIdx >= entries.size())
        return; // the selection went away while confirming
    sheetLoader->deleteEntry(*_hSelDate, entries.at(_hSelIdx));
}
