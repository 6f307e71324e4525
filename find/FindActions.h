#pragma once

#include "window/PageAction.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class FindBar;
class Page;
class QAction;
class QMainWindow;

// The window's side of find in page: Edit > Find... (Ctrl+F), Find Next (F3,
// Ctrl+G) and Find Previous (Shift+F3, Ctrl+Shift+G), bound once, acting on
// the find bar of the current page.
class FindActions : public QObject {
    Q_OBJECT

public:
    FindActions(QMainWindow *window, PageAction::CurrentPage current, QObject *parent = nullptr);

    // Makes the find bar of `page`, under its view: once for every page.
    FindBar *attachPage(Page *page);
    // The find bar of `page`, or none.
    FindBar *barOf(const Page *page) const;

    QAction *findAction = nullptr;
    QAction *findNextAction = nullptr;
    QAction *findPreviousAction = nullptr;

private:
    QHash<const Page *, QPointer<FindBar>> bars;
};
