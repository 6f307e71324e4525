#pragma once

#include <QObject>

#include <functional>

class PageView;
class QAction;
class QMainWindow;

// Ctrl+Home and Ctrl+End: the page scrolls to its top or its end, wherever
// the keyboard focus is in the main window. The actions are the window's,
// bound once; they scroll the view of the window's current page.
class PageScroll : public QObject {
    Q_OBJECT

public:
    using CurrentView = std::function<PageView *()>;
    PageScroll(QMainWindow *window, CurrentView currentView, QObject *parent = nullptr);

    QAction *topAction = nullptr;
    QAction *endAction = nullptr;

public slots:
    void scrollToTop();
    void scrollToEnd();

private:
    CurrentView currentView;
};
