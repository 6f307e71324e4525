#include "scroll/PageScroll.h"
#include "support/ToolsSession.h"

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
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QScrollBar *bar = d.contentView()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        d.contentView()->setFocus();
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
};

QTEST_MAIN(PageScrollTest)
#include "tst_pagescroll.moc"
