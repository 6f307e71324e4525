/*
 * Runs a callback on whichever page is current when the action triggers.
 */
#include "window/PageAction.h"

#include <QAction>

PageAction::PageAction(QAction *action, CurrentPage current, Allowed allowed, Act act, QObject *parent)
    : QObject(parent), bound(action), current(std::move(current)), allowed(std::move(allowed)), act(std::move(act))
{
    connect(bound, &QAction::triggered, this, &PageAction::trigger);
}

void PageAction::trigger()
{
    Page *page = current ? current() : nullptr;
    // An empty allowed function lets the action through on any page.
    if (page && (!allowed || allowed(*page)))
        act(*page);
}
