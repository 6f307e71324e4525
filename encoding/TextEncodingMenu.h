#pragma once

#include "view/TextDecoding.h"
#include "window/PageAction.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class Page;
class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;

// View > Text Encoding: the encodings a page's text can be read in, the
// current page's choice checked. Choosing one reads the page on show again
// from the bytes it came with (no new request) and is kept for its host.
class TextEncodingMenu : public QObject {
    Q_OBJECT

public:
    TextEncodingMenu(QMainWindow *window, PageAction::CurrentPage current, QObject *parent = nullptr);

    QMenu *menu() const { return submenu; }
    QAction *action(View::TextEncoding encoding) const;

    // The page whose choice the menu shows (the window's current one).
    void follow(Page *page);

private:
    void showChoice();

    PageAction::CurrentPage current;
    QMenu *submenu = nullptr;
    QActionGroup *group = nullptr;
    QList<QPair<View::TextEncoding, QAction *>> actions;
    QPointer<Page> followed;
    QMetaObject::Connection followedChange;
};
