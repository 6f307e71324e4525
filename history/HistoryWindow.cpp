#include "history/HistoryWindow.h"

#include "history/HistoryListInput.h"
#include "history/HistorySheetLoader.h"
#include "ui_ConfirmationWindow.h"
#include "ui_HistorySheet.h"

#include <QDialog>
#include <QPushButton>
#include <QTextEdit>

#include <chrono>

HistoryWindow::HistoryWindow(QWidget *mainWindow, HistoryRecorder &history, QObject *parent)
    : QObject(parent), history(history)
{
    clickClock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };

    // The sheet belongs to the main window, which deletes it.
    HistorySheetWindow = new QDialog(mainWindow);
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

    sheetLoader = new HistorySheetLoader(this);
    input = new HistoryListInput(this);
    for (QTextEdit *list : {HistoryDatecontentView, HistorycontentView}) {
        list->setUndoRedoEnabled(false);
        list->setContextMenuPolicy(Qt::NoContextMenu);
        // A visible caret that keys can move; clicks are placed by the input filter.
        list->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
        input->watch(list);
    }

    connect(CloseHistoryButton, &QPushButton::clicked, this, &HistoryWindow::CloseHistoryClicked);
    connect(HistorySheetWindow, &QDialog::finished, this, &HistoryWindow::HistorySheetDidEnd);
    connect(DeleteSelButton, &QPushButton::clicked, this, &HistoryWindow::DeleteSelClicked);
    connect(DeleteAllButton, &QPushButton::clicked, this, &HistoryWindow::DeleteAllClicked);
    connect(OKSelButton, &QPushButton::clicked, this, &HistoryWindow::OKSelClicked);
    connect(CancelConfirmButton, &QPushButton::clicked, this, &HistoryWindow::cancelConfirmClicked);
    // Escape and the window's close button cancel too.
    connect(confirmation, &QDialog::rejected, this, &HistoryWindow::cancelConfirmClicked);
}
