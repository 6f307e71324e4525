#include "page/Page.h"
#include "page/PageStatus.h"
#include "view/PageView.h"
#include "window/PageAction.h"
#include "window/StatusArea.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QWidget>

#include <memory>

class WindowPartsTest : public QObject {
    Q_OBJECT

private slots:
    // The status area shows whichever status it is given, all of it after
    // a switch to another page, and only its own parts.
    void statusAreaShowsAPageStatus()
    {
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *text = new QLabel;
        auto *connected = new QLabel;
        auto *failed = new QLabel;
        auto *spinner = new QProgressBar;
        for (QWidget *part : {static_cast<QWidget *>(text), static_cast<QWidget *>(connected),
                              static_cast<QWidget *>(failed), static_cast<QWidget *>(spinner)})
            row->addWidget(part);
        window.show();
        StatusArea area(text, connected, failed, spinner);

        const PageStatus loading{QStringLiteral("Connection..."), PageStatus::Icon::None, true, QString()};
        const PageStatus failure{QStringLiteral("Failed... (error 111)"), PageStatus::Icon::Failed, false,
                                 QStringLiteral("Connection refused")};
        area.show(loading);
        QCOMPARE(text->text(), loading.text);
        QVERIFY(spinner->isVisible());
        QCOMPARE(spinner->maximum(), 0); // busy
        QVERIFY(!connected->isVisible() && !failed->isVisible());
        QCOMPARE(failed->toolTip(), QStringLiteral("Failed"));

        area.show(failure);
        QCOMPARE(text->text(), failure.text);
        QVERIFY(!spinner->isVisible());
        QCOMPARE(spinner->maximum(), 1);
        QVERIFY(failed->isVisible() && !connected->isVisible());
        QCOMPARE(text->toolTip(), failure.toolTip);
        QCOMPARE(failed->toolTip(), failure.toolTip);

        // Written over from outside, the widgets are put right by the next
        // status shown, the spinner by showAll.
        text->setText(QStringLiteral("something else"));
        failed->hide();
        spinner->show();
        area.show(failure);
        QCOMPARE(text->text(), failure.text);
        QVERIFY(failed->isVisible());
        area.showAll(failure);
        QVERIFY(!spinner->isVisible());
    }

    // One action per window acts on the page current when it is triggered,
    // and only when that page takes it.
    void pageActionActsOnTheCurrentPage()
    {
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *viewA = new PageView;
        auto *viewB = new PageView;
        row->addWidget(viewA);
        row->addWidget(viewB);
        Page a(viewA, &window);
        Page b(viewB, &window);
        Page *current = &a;
        QList<Page *> acted;
        bool allowedB = true;
        QAction action;
        PageAction bound(
            &action, [&] { return current; }, [&](const Page &page) { return &page != &b || allowedB; },
            [&](Page &page) { acted << &page; });

        action.trigger();
        current = &b;
        action.trigger();
        allowedB = false;
        action.trigger();
        current = nullptr;
        action.trigger();
        QCOMPARE(acted, (QList<Page *>{&a, &b}));
    }
};

QTEST_MAIN(WindowPartsTest)
#include "tst_windowparts.moc"
