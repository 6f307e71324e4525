/*
 * Drives the scroll-to-top and scroll-to-end actions by key press and by direct trigger, and reads
 * the outcome off the vertical scroll bars. Two tests run a session against a local Gopher server
 * whose menu is far longer than the view; the one between them puts two views in a bare window
 * with a PageScroll of its own. Each test first makes sure that a bar has room to move, because
 * with a maximum of 0 the top and the end would be the same value and the comparisons would prove
 * nothing.
 */
#include "page/Page.h"
#include "scroll/PageScroll.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QScrollBar>
#include <QTextBrowser>

using namespace ToolsSession;

// Ctrl+Home and Ctrl+End scroll the page to its top and its end.
class PageScrollTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void keys()
    {
        QByteArray menu;
        for (int i = 0; i < 2000; ++i)
            menu += "iLine " + QByteArray::number(i) + "\tfake\t(NULL)\t0\r\n";
        TestGopherServer server;
        server.setReply("", menu);
        Session s(server, true);
        // Qt matches window shortcuts only in the active window, so the key presses below need
        // this one to be active.
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QScrollBar *bar = d.contentView()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        d.contentView()->setFocus();
        // End comes first: the bar starts at 0, so Home could not be seen to work before something
        // has moved it.
        QTest::keyClick(d.contentView(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(d.contentView(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        // From the menu too, wherever the focus is.
        d.pageScroll->endAction->trigger();
        QCOMPARE(bar->value(), bar->maximum());
        d.pageScroll->topAction->trigger();
        QCOMPARE(bar->value(), 0);
    }

    // The keys are the window's, bound once; they scroll whichever page is
    // current and no other.
    void currentPageOnly()
    {
        QMainWindow window;
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        PageView *views[] = {new PageView, new PageView};
        QString lines;
        for (int i = 0; i < 2000; ++i)
            lines += QStringLiteral("Line %1\n").arg(i);
        for (PageView *view : views) {
            view->setPlainText(lines);
            row->addWidget(view);
        }
        window.setCentralWidget(central);
        window.resize(800, 400);
        window.show();
        PageView *current = views[0];
        // The lambda holds current by reference, so assigning to current below redirects the same
        // two actions without binding them again.
        PageScroll scroll(&window, [&] { return current; });
        QScrollBar *first = views[0]->verticalScrollBar();
        QScrollBar *second = views[1]->verticalScrollBar();
        QVERIFY(first->maximum() > 0 && second->maximum() > 0);

        scroll.endAction->trigger();
        QCOMPARE(first->value(), first->maximum());
        QCOMPARE(second->value(), 0);
        current = views[1];
        scroll.endAction->trigger();
        QCOMPARE(second->value(), second->maximum());
        scroll.topAction->trigger();
        QCOMPARE(second->value(), 0);
        // The first bar is still at its end while the second went back to 0, so the top action
        // reached the second view alone.
        QCOMPARE(first->value(), first->maximum());
        // Without a current page the keys do nothing.
        current = nullptr;
        // The second bar stands at 0 here, so a scroll sent to the page that was current last
        // would show.
        scroll.endAction->trigger();
        QCOMPARE(second->value(), 0);
    }

    // Every window has its own keys, for its own current page.
    void eachWindowItsOwn()
    {
        QByteArray menu;
        for (int i = 0; i < 2000; ++i)
            menu += "iLine " + QByteArray::number(i) + "\tfake\t(NULL)\t0\r\n";
        TestGopherServer server;
        // One long reply for whatever is requested, so the start page and /other both overflow
        // their views.
        server.setDefaultReply(menu);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        BrowserWindow *other = d.browser->newWindow();
        other->show();
        Page *page = other->currentPage();
        QVERIFY(page->open(server.address(QStringLiteral("/other")), std::nullopt,
                           {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(QTest::qWaitFor([&] { return page->pageOnShow() && !page->status().busy; }, TransferWaitMs));
        QScrollBar *mine = d.contentView()->verticalScrollBar();
        QScrollBar *theirs = page->view()->verticalScrollBar();
        // The bar's range comes from laying out the text, which can follow the end of the load, so
        // this polls.
        QTRY_VERIFY(theirs->maximum() > 0);
        auto *end = other->findChild<QAction *>(QStringLiteral("actionScrollToEnd"));
        QVERIFY(end && end != d.pageScroll->endAction);
        end->trigger();
        QCOMPARE(theirs->value(), theirs->maximum());
        QCOMPARE(mine->value(), 0);
        d.pageScroll->endAction->trigger();
        QCOMPARE(mine->value(), mine->maximum());
        other->findChild<QAction *>(QStringLiteral("actionScrollToTop"))->trigger();
        QCOMPARE(theirs->value(), 0);
        QCOMPARE(mine->value(), mine->maximum());
    }
};

QTEST_MAIN(PageScrollTest)
#include "tst_pagescroll.moc"
