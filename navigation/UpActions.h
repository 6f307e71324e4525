#pragma once

#include "window/PageAction.h"

#include <QObject>
#include <QString>

class Page;
class QAction;
class QMainWindow;

// Go > Up and Go > Root: the menu one level above the page of the current
// page's last load, and its server's root menu, opened as a link is. The
// window's two actions are bound once; they are open where the current
// page's last load has a menu above it.
class UpActions : public QObject {
    Q_OBJECT

public:
    // Binds the window's actions named "actionUp" and "actionRoot".
    UpActions(QMainWindow *window, PageAction::CurrentPage current, QObject *parent = nullptr);

    // Follows the loads of `page`: once for every page.
    void attachPage(Page *page);
    // Shows the current page's state again (after the current page changed).
    void showCurrentPage();

    static void goUp(Page &page);
    static void goRoot(Page &page);

private:
    void showAbove(const QString &address);

    PageAction::CurrentPage current;
    QAction *up = nullptr;
    QAction *root = nullptr;
};
