#include "app/AppDelegate.h"

#include "history/HistoryListInput.h"
#include "history/HistorySheetLoader.h"
#include "history/HistoryStore.h"
#include "ui_ConfirmationWindow.h"
#include "ui_HistorySheet.h"

#include "base/ProcessResources.h"

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QThreadPool>

#include <chrono>

void AppDelegate::writeHistoryEntry(const QString &address)
{
    historyStore->recordVisit(address, historyPrunePool);
}

void AppDelegate::loadHistorySheet()
{
    historyStore = std::make_shared<HistoryStore>();
    // Pruning passes, and the visits that could not be written at once, in
    // order. Waits for its work when destroyed, so no visit is lost at exit.
    historyPrunePool = new QThreadPool(this);
    historyPrunePool->setMaxThreadCount(1);
    historyPrunePool->setThreadPriority(QThread::LowestPriority);
    // Its thread from the start: one that could not start later, short of
    // memory, would lose a visit and leave the exit waiting for it.
    Process::startAllThreads(historyPrunePool);
    historyClickClock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };

    // The sheet belongs to the main window, which deletes it.
    HistorySheetWindow = new QDialog(window);
    Ui::HistorySheetWindow sheet;
    sheet.setupUi(HistorySheetWindow);
    HistoryDatecontentView = sheet.HistoryDatecontentView;
    HistorycontentView = sheet.HistorycontentView;
    HistorySearchField = sheet.HistorySearchField;
    DeleteSelButton = sheet.DeleteSelButton;
    DeleteAllButton = sheet.DeleteAllButton;
    CloseHistoryButton = sheet.CloseHistoryButton;

    // A window of its own in front of the sheet; as the sheet's child it is
    // not blocked by the sheet's modality.
    auto *confirmation = new QDialog(HistorySheetWindow);
    Ui::ConfirmationWindow confirm;
    confirm.setupUi(confirmation);
    ConfirmationWindow = confirmation;
    OKSelButton = confirm.OKSelButton;
    CancelConfirmButton = confirm.CancelConfirmButton;

    historySheetLoader = new HistorySheetLoader(this);
    historyListInput = new HistoryListInput(this);
    for (QTextEdit *list : {HistoryDatecontentView, HistorycontentView}) {
        list->setUndoRedoEnabled(false);
        list->setContextMenuPolicy(Qt::NoContextMenu);
        // A visible caret that keys can move; clicks are placed by historyListInput.
        list->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
        historyListInput->watch(list);
    }

    // The menu item comes from the main window's description, which is
    // compiled in app/; it is reached by its name.
    if (auto *showHistory = window->findChild<QAction *>(QStringLiteral("actionShowHistory")))
        connect(showHistory, &QAction::triggered, this, &AppDelegate::ShowHistoryClicked);
    connect(CloseHistoryButton, &QPushButton::clicked, this, &AppDelegate::CloseHistoryClicked);
    connect(HistorySheetWindow, &QDialog::finished, this, &AppDelegate::HistorySheetDidEnd);
    connect(DeleteSelButton, &QPushButton::clicked, this, &AppDelegate::DeleteSelClicked);
    connect(DeleteAllButton, &QPushButton::clicked, this, &AppDelegate::DeleteAllClicked);
    connect(OKSelButton, &QPushButton::clicked, this, &AppDelegate::OKSelClicked);
    connect(CancelConfirmButton, &QPushButton::clicked, this, &AppDelegate::cancelConfirmClicked);
    // Escape and the window's close button cancel too.
    connect(confirmation, &QDialog::rejected, this, &AppDelegate::cancelConfirmClicked);
}
