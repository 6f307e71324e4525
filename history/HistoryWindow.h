#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class HistoryListInput;
class HistoryRecorder;
class HistorySheetLoader;
class QDialog;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

// The history sheet of a main window: the days of the visit history, the
// visits of the chosen day narrowed by a search text, opening a visit by a
// double click or Return, and deleting one visit or all of them after a
// confirmation. It owns the sheet's controls (built as children of the main
// window, which deletes them), its selection, the double-click memory, the
// loader that reads the file for it and the input filter of its two lists.
// What it needs of the rest of the program comes in through the recorder and
// the functions below: beginSheet and openAddress are set by whoever makes
// it, before the sheet is first shown.
class HistoryWindow : public QObject {
    Q_OBJECT

public:
    HistoryWindow(QWidget *mainWindow, HistoryRecorder &history, QObject *parent = nullptr);

    // Shows the sheet window-modal on the main window, placed as sheets are.
    std::function<void(QDialog *sheet)> beginSheet;
    // Loads the address of a visit opened in the sheet (after the sheet has
    // ended), as a link is: the program's own form, as a Go.
    std::function<void(const QString &address)> openAddress;
    // Seconds on a steady clock, to tell a double click (the steady clock
    // unless replaced).
    std::function<double()> clickClock;

    // The visit history's file and queue.
    HistoryRecorder &history;

    // The controls, named as in the sheet's interface description.
    QDialog *HistorySheetWindow = nullptr;
    QTextEdit *HistorycontentView = nullptr;
    QLineEdit *HistorySearchField = nullptr;
    QTextEdit *HistoryDatecontentView = nullptr;
    QPushButton *DeleteSelButton = nullptr;
    QPushButton *DeleteAllButton = nullptr;
    QPushButton *CloseHistoryButton = nullptr;
    QWidget *ConfirmationWindow = nullptr;
    QPushButton *OKSelButton = nullptr;
    QPushButton *CancelConfirmButton = nullptr;

    // Selection of the sheet (the day, and the entry's place among those
    // displayed, or -1), the pending deletion and the double-click memory;
    // they outlive the sheet's closing.
    std::optional<QString> _hSelDate;
    std::int64_t _hSelIdx = -1;
    bool _hDeletingAll = false;
    std::int64_t lastIdx = -1;
    double lastClick = 0;

    // Reads the history file for the sheet (large files off the main thread).
    HistorySheetLoader *loader() const { return sheetLoader; }
    // Turns clicks and keys in the two lists into caret moves.
    HistoryListInput *listInput() const { return input; }

    // Opens an entry ("HH:mm - address"): ends the sheet and loads the
    // address; an entry without " - " opens nothing.
    void openEntry(const QString &entry);

public slots:
    void showHistoryPanel();
    void CloseHistoryClicked();
    void HistorySheetDidEnd(int returnCode);
    void historySearchChanged();
    void reloadHistoryPanel();
    void reloadHistoryEntries();
    // The line of view that holds the start of its selection, or -1.
    std::int64_t lineIdxForTV(QTextEdit *view);
    void dateSelChanged();
    void entrySelChanged();
    void DeleteSelClicked();
    void DeleteAllClicked();
    void cancelConfirmClicked();
    void OKSelClicked();

private:
    void showConfirmation();

    // What the open sheet observes; dropped when it ends.
    QList<QMetaObject::Connection> observations;
    HistorySheetLoader *sheetLoader = nullptr;
    HistoryListInput *input = nullptr;
};
