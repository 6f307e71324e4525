#include "scroll/PageScroll.h"

#include "app/AppDelegate.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTextBrowser>

PageScroll::PageScroll(AppDelegate *delegate) : QObject(delegate), d(delegate)
{
    QMenu *view = Menus::menu(d->window, "menuView", tr("&View"));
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
    d->contentView()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    d->contentView()->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
}

void PageScroll::scrollToEnd()
{
    d->contentView()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}
