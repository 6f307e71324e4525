/*
 * Adds the find actions to the Edit menu and routes each to the current page's find bar.
 * attachPage makes a page's bar and files it in bars; barOf looks it up for hasBar and the
 * handlers, so a page must be attached before the actions can reach it.
 */
#include "find/FindActions.h"

#include "find/FindBar.h"
#include "page/Page.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

namespace {

// The desktop's standard keys, and those every Linux desktop uses whatever
// the platform theme says.
QList<QKeySequence> withKeys(QKeySequence::StandardKey standard, QList<QKeySequence> keys)
{
    // The given keys stay first. With F3 and Ctrl+G given and a platform binding of F3, F3 is
    // skipped and the list stays at two.
    for (const QKeySequence &other : QKeySequence::keyBindings(standard)) {
        if (!keys.contains(other))
            keys.append(other);
    }
    return keys;
}

} // namespace

FindActions::FindActions(QMainWindow *window, PageAction::CurrentPage current, QObject *parent) : QObject(parent)
{
    QMenu *edit = Menus::menu(window, "menuEdit", tr("&Edit"));
    findAction = edit->addAction(tr("&Find..."));
    findAction->setObjectName(QStringLiteral("actionFind"));
    findAction->setShortcuts(QKeySequence::Find);
    findNextAction = edit->addAction(tr("Find &Next"));
    findNextAction->setObjectName(QStringLiteral("actionFindNext"));
    findNextAction->setShortcuts(withKeys(QKeySequence::FindNext, {Qt::Key_F3, Qt::CTRL | Qt::Key_G}));
    findPreviousAction = edit->addAction(tr("Find Pre&vious"));
    findPreviousAction->setObjectName(QStringLiteral("actionFindPrevious"));
    findPreviousAction->setShortcuts(
        withKeys(QKeySequence::FindPrevious, {Qt::SHIFT | Qt::Key_F3, Qt::CTRL | Qt::SHIFT | Qt::Key_G}));

    // The handlers use barOf's result unchecked, so they need a page that hasBar accepts.
    const auto hasBar = [this](const Page &page) { return barOf(&page) != nullptr; };
    new PageAction(findAction, current, hasBar, [this](Page &page) { barOf(&page)->openBar(); }, this);
    new PageAction(findNextAction, current, hasBar, [this](Page &page) { barOf(&page)->findNext(); }, this);
    new PageAction(findPreviousAction, current, hasBar, [this](Page &page) { barOf(&page)->findPrevious(); }, this);
}

FindBar *FindActions::attachPage(Page *page)
{
    auto *bar = new FindBar(page);
    bars.insert(page, bar);
    // The page serves only as a key here. Dropping its entry keeps a later page at the same
    // address from finding it.
    connect(page, &QObject::destroyed, this, [this, page] { bars.remove(page); });
    return bar;
}

FindBar *FindActions::barOf(const Page *page) const
{
    // Null both for a page never attached and, through QPointer, for a bar already deleted.
    return page ? bars.value(page).data() : nullptr;
}
