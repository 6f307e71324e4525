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

void SearchSheetWindow::reject()
{
    CancelSearchButton->click();
}
