// The controller's history operations, kept under their names over the visit
// history (HistoryRecorder) and the main window's history sheet
// (HistoryWindow).

#include "app/AppDelegate.h"

#include "history/HistoryWindow.h"
#include "window/BrowserWindow.h"

#include <QAction>

void AppDelegate::loadHistorySheet()
{
    historyWindow = new HistoryWindow(window, historyRecorder, this);
    HistoryWindow &sheet = *historyWindow;
    sheet.beginSheet = [this](QDialog *dialog) { beginSheet(dialog); };
    // As a link is: the entry as the program wrote it, and a Go.
    sheet.openAddress = [this](const QString &address) {
        open(address, std::nullopt, {Reading::Stored, Record::Push});
    };
    historyClickClock = sheet.clickClock;
    sheet.clickClock = [this] { return historyClickClock(); };

    HistorySheetWindow = sheet.HistorySheetWindow;
    HistorycontentView = sheet.HistorycontentView;
    HistorySearchField = sheet.HistorySearchField;
    HistoryDatecontentView = sheet.HistoryDatecontentView;
    DeleteSelButton = sheet.DeleteSelButton;
    DeleteAllButton = sheet.DeleteAllButton;
    CloseHistoryButton = sheet.CloseHistoryButton;
    ConfirmationWindow = sheet.ConfirmationWindow;
    OKSelButton = sheet.OKSelButton;
    CancelConfirmButton = sheet.CancelConfirmButton;
    historyListInput = sheet.listInput();
    historySheetLoader = sheet.loader();

    connect(mainWindow->action("actionShowHistory"), &QAction::triggered, this, &AppDelegate::ShowHistoryClicked);
}

std::optional<QString> &AppDelegate::_hSelDate() { return historyWindow->_hSelDate; }
std::int64_t &AppDelegate::_hSelIdx() { return historyWindow->_hSelIdx; }
bool &AppDelegate::_hDeletingAll() { return historyWindow->_hDeletingAll; }
std::int64_t &AppDelegate::lastIdx() { return historyWindow->lastIdx; }
double &AppDelegate::lastClick() { return historyWindow->lastClick; }

void AppDelegate::writeHistoryEntry(const QString &address) { historyRecorder.recordVisit(address); }
void AppDelegate::ShowHistoryClicked() { historyWindow->showHistoryPanel(); }
void AppDelegate::showHistoryPanel() { historyWindow->showHistoryPanel(); }
void AppDelegate::CloseHistoryClicked() { historyWindow->CloseHistoryClicked(); }
void AppDelegate::HistorySheetDidEnd(int returnCode) { historyWindow->HistorySheetDidEnd(returnCode); }
void AppDelegate::historySearchChanged() { historyWindow->historySearchChanged(); }
void AppDelegate::reloadHistoryPanel() { historyWindow->reloadHistoryPanel(); }
void AppDelegate::reloadHistoryEntries() { historyWindow->reloadHistoryEntries(); }
std::int64_t AppDelegate::lineIdxForTV(QTextEdit *view) { return historyWindow->lineIdxForTV(view); }
void AppDelegate::dateSelChanged() { historyWindow->dateSelChanged(); }
void AppDelegate::entrySelChanged() { historyWindow->entrySelChanged(); }
void AppDelegate::DeleteSelClicked() { historyWindow->DeleteSelClicked(); }
void AppDelegate::DeleteAllClicked() { historyWindow->DeleteAllClicked(); }
void AppDelegate::cancelConfirmClicked() { historyWindow->cancelConfirmClicked(); }
void AppDelegate::OKSelClicked() { historyWindow->OKSelClicked(); }
