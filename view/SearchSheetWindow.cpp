#include "view/SearchSheetWindow.h"

#include "ui_SearchSheet.h"

SearchSheetWindow::SearchSheetWindow(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::SearchSheet>())
{
    ui->setupUi(this);
    SearchTermField = ui->SearchTermField;
    SendSearchButton = ui->SendSearchButton;
    CancelSearchButton = ui->CancelSearchButton;
}

SearchSheetWindow::~SearchSheetWindow() = default;

void SearchSheetWindow::showEvent(QShowEvent *event)
{
    // Return on a focused button presses that button, which makes it the
    // default while it has the focus. A sheet closed that way must not bring
    // it back: the dialog would give the button a focus-in as it shows, and
    // Return in the query field would cancel.
    SearchTermField->setFocus(Qt::OtherFocusReason);
    SendSearchButton->setDefault(true);
    QDialog::showEvent(event);
}

void SearchSheetWindow::reject()
{
    CancelSearchButton->click();
}
