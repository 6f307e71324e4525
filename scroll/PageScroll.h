#pragma once

#include <QObject>

class AppDelegate;
class QAction;

// Ctrl+Home and Ctrl+End: the page scrolls to its top or its end, wherever
// the keyboard focus is in the main window.
class PageScroll : public QObject {
    Q_OBJECT

public:
    explicit PageScroll(AppDelegate *delegate);

    QAction *topAction = nullptr;
    QAction *endAction = nullptr;

public slots:
    void scrollToTop();
    void scrollToEnd();

private:
    AppDelegate *d;
};
