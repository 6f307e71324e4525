#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class SearchSheet;
}

// The search prompt: asks for the query of a search item, as a sheet on the
// main window. Return in the query field sends (default button), Return on
// a focused button presses that button, Escape cancels.
class SearchSheetWindow : public QDialog {
    Q_OBJECT

public:
    explicit SearchSheetWindow(QWidget *parent = nullptr);
    ~SearchSheetWindow() override;

    // The query field must always be able to take typing.
    bool canBecomeKeyWindow() const { return true; }

    QLineEdit *SearchTermField = nullptr;
    QPushButton *SendSearchButton = nullptr;
    QPushButton *CancelSearchButton = nullptr;

public slots:
    // Escape and the window's close button act as Cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::SearchSheet> ui;
};
