#pragma once

#include <QList>
#include <QObject>

class HistoryWindow;
class QTextEdit;
class QWidget;

// The two lists of the history sheet report the user's choice as a caret
// move (the sheet observes cursorPositionChanged). This filter makes
// every left click exactly one caret move to the clicked spot, even a click
// on the spot where the caret already is, and keeps drags from selecting
// text, which would otherwise read as further clicks on the same line. Keys
// move the caret as usual; Return in the entries list opens the selected entry.
class HistoryListInput : public QObject {
    Q_OBJECT

public:
    explicit HistoryListInput(HistoryWindow *sheet);
    void watch(QTextEdit *view);
    // Whether the latest input to a list came from the keyboard; moves made
    // with keys select but never count towards a double click.
    bool lastInputWasKey() const { return keyInput; }
    // Moves the caret of view to position, as one reported change.
    static void moveCaret(QTextEdit *view, int position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct List {
        QTextEdit *view;
        QWidget *viewport;
    };
    HistoryWindow *w;
    QList<List> lists;
    bool keyInput = false;
};
