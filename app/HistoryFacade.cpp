// The controller's history operations, kept under their names over the visit
// history (HistoryRecorder) and the main window's history sheet
// (HistoryWindow).

#include "app/AppDelegate.h"

#include "app/OverWindow.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadsWindow.h"
#include "history/HistoryWindow.h"
#include "items/ItemActions.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QDialog>

// Makes the sheet and ties it to the controller. The calls below that go through historyWindow
// dereference it unchecked, so this has to run before them.
void AppDelegate::loadHistorySheet()
{
    historyWindow = new HistoryWindow(window, historyRecorder, this);
    HistoryWindow &sheet = *historyWindow;
    // Over the window that asked for it, and an entry opens in that
    // window's current page.
    sheet.beginSheet = [this](QDialog *dialog) {
        // The parent is read at each opening, so a move by showHistoryIn takes effect here; a
        // parent that is no browser window gives null, and the main window is used.
        auto *over = qobject_cast<BrowserWindow *>(dialog->parentWidget());
        (over ? over : mainWindow)->beginSheet(dialog);
    };
    // As a link is: the entry as the program wrote it, and a Go.
    sheet.openAddress = [this](const QString &address) {
        // Decided when the entry is opened, not when the sheet was. A non-null pointer is not
        // enough: the first window outlives its close, hidden, so the list of open windows is
        // asked too.
        BrowserWindow *in = historyAsker && browser->windows().contains(historyAsker) ? historyAsker.data() : mainWindow;
        if (in == mainWindow)
            open(address, std::nullopt, {Reading::Stored, Record::Push});
        else if (Page *page = in->currentPage())
            page->open(address, std::nullopt, {Reading::Stored, Record::Push});
    };
    // The order matters: the sheet's own clock is kept first, then replaced by a call through the
    // member, so that a clock put into historyClickClock later is the one the sheet reads.
    // Swapped, the member would end up calling itself.
    historyClickClock = sheet.clickClock;
    sheet.clickClock = [this] { return historyClickClock(); };

    // The controller's names point at the sheet's own widgets, not at copies.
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
    // Every later window's History > Show History opens it over that window;
    // a window that closes gives the program's windows to another one.
    connect(mainWindow, &BrowserWindow::closing, this, [this] { keepProgramWindows(mainWindow); });
    connect(browser.get(), &Browser::windowAdded, this, [this](BrowserWindow *added) {
        // The main window's action and closing are connected above; a second connection would run
        // each handler twice.
        if (added == mainWindow)
            return;
        if (QAction *show = added->action("actionShowHistory"))
            connect(show, &QAction::triggered, this, [this, asking = QPointer<BrowserWindow>(added)] {
                // The pointer turns null if the window is deleted, and nothing is opened then.
                if (asking)
                    showHistoryIn(asking);
            });
        connect(added, &BrowserWindow::closing, this, [this, added] { keepProgramWindows(added); });
    });
}

// With the sheet open over window A and asked for in B, it is closed, moved to B and shown there;
// asked for again in B, it is only shown.
void AppDelegate::showHistoryIn(BrowserWindow *asking)
{
    // Set before the sheet is shown, as openAddress picks the window for an entry by it.
    historyAsker = asking;
    QDialog *sheet = historyWindow->HistorySheetWindow;
    if (sheet->parentWidget() != asking) {
        // Open over another window: it ends there and opens here.
        if (sheet->isVisible())
            historyWindow->CloseHistoryClicked();
        OverWindow::move(sheet, asking);
    }
    historyWindow->showHistoryPanel();
}

// Built anew at each call, so a window made since the last one is included. Entries can be null,
// and the caller has to test them.
QList<QWidget *> AppDelegate::programWindows()
{
    QList<QWidget *> all{HistorySheetWindow, UpdateWindow, UpdateSearchingWindow, UpdateNoNewWindow};
    if (itemActions)
        all.append(itemActions->downloads()->madeWindow());
    return all;
}

// Qt deletes children with their parent, so a program window left on a closing one would go with
// it, or stay over a hidden one. With B, A, C by recency and B leaving, A takes them.
void AppDelegate::keepProgramWindows(BrowserWindow *leaving)
{
    // The window most recent after it, else the first (kept to the end).
    BrowserWindow *to = mainWindow;
    for (BrowserWindow *open : browser->windowsByRecency()) {
        if (open != leaving) {
            to = open;
            break;
        }
    }
    for (QWidget *own : programWindows()) {
        // Those over another window stay where they are.
        if (own && own->parentWidget() == leaving)
            OverWindow::move(own, to);
    }
}

// These return references, so a write through the controller's name changes the sheet's own state.
std::optional<QString> &AppDelegate::_hSelDate() { return historyWindow->_hSelDate; }
std::int64_t &AppDelegate::_hSelIdx() { return historyWindow->_hSelIdx; }
bool &AppDelegate::_hDeletingAll() { return historyWindow->_hDeletingAll; }
std::int64_t &AppDelegate::lastIdx() { return historyWindow->lastIdx; }
double &AppDelegate::lastClick() { return historyWindow->lastClick; }

// Goes to the recorder directly and needs no sheet.
void AppDelegate::writeHistoryEntry(const QString &address) { historyRecorder.recordVisit(address); }
void AppDelegate::ShowHistoryClicked() { showHistoryIn(mainWindow); }
// Unlike ShowHistoryClicked, this leaves the sheet over its present window and the asker
// unchanged.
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
