#include "scroll/PageScroll.h"

#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTextEdit>

PageScroll::PageScroll(QMainWindow *window, QTextEdit *page, QObject *parent) : QObject(parent), page(page)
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
    page->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    page->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
}

void PageScroll::scrollToEnd()
{
    page->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}
