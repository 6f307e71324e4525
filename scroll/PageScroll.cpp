/*
 * Adds two scroll actions to the View menu and moves the scroll bars of whichever view the
 * callback returns when one is triggered. The view is looked up anew on each trigger, so a change
 * of page needs no rebinding, and without a view nothing happens.
 */
#include "scroll/PageScroll.h"

#include "view/PageView.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>

PageScroll::PageScroll(QMainWindow *window, CurrentView currentView, QObject *parent)
    : QObject(parent), currentView(std::move(currentView))
{
    QMenu *view = Menus::menu(window, "menuView", tr("&View"));
    view->addSeparator();
    topAction = view->addAction(tr("Scroll to &Top"), this, &PageScroll::scrollToTop);
    topAction->setObjectName(QStringLiteral("actionScrollToTop"));
    topAction->setShortcuts(QKeySequence::MoveToStartOfDocument);
    endAction = view->addAction(tr("Scroll to &End"), this, &PageScroll::scrollToEnd);
    endAction->setObjectName(QStringLiteral("actionScrollToEnd"));
    endAction->setShortcuts(QKeySequence::MoveToEndOfDocument);
}

void PageScroll::scrollToTop()
{
    PageView *view = currentView ? currentView() : nullptr;
    if (!view)
        return;
    // Top also goes back to the left edge; scrollToEnd() leaves the horizontal position as it is.
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    view->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
}

void PageScroll::scrollToEnd()
{
    PageView *view = currentView ? currentView() : nullptr;
    if (view)
        view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}
