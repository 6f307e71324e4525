#pragma once

#include <QObject>

class QAction;
class QMainWindow;
class QTextEdit;

// Ctrl+Home and Ctrl+End: the page scrolls to its top or its end, wherever
// the keyboard focus is in the main window.
class PageScroll : public QObject {
    Q_OBJECT

public:
    // Its actions go into the View menu of `window` and scroll `page`.
    PageScroll(QMainWindow *window, QTextEdit *page, QObject *parent = nullptr);

    QAction *topAction = nullptr;
    QAction *endAction = nullptr;

public slots:
    void scrollToTop();
    void scrollToEnd();

private:
    QTextEdit *page;
};
