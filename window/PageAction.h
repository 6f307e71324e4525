#pragma once

#include <QObject>

#include <functional>

class Page;
class QAction;

// A window action with a shortcut that acts on the window's current page:
// the key is bound once per window, whichever page is current, and it acts
// only when the page would take it (as its button could be pressed).
class PageAction : public QObject {
    Q_OBJECT

public:
    using CurrentPage = std::function<Page *()>;
    using Allowed = std::function<bool(const Page &)>;
    using Act = std::function<void(Page &)>;

    PageAction(QAction *action, CurrentPage current, Allowed allowed, Act act, QObject *parent = nullptr);

    QAction *action() const { return bound; }
    // Acts on the current page if it takes the action now.
    void trigger();

private:
    QAction *bound;
    CurrentPage current;
    Allowed allowed;
    Act act;
};
