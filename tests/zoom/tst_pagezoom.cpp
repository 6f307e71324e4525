#include "base/Fonts.h"
#include "page/Page.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"
#include "zoom/PageZoom.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QWheelEvent>

using namespace ToolsSession;

namespace {

// A fixed-width font gives every character one advance. (QFontInfo's
// fixedPitch() is no help: it says false for some monospaced faces.)
bool fixedWidth(const QFont &font)
{
    // A narrow letter, a wide one and a dot must advance equally. The test for i > 0 rejects a
    // font without usable metrics, where three zero widths would compare as equal.
    const QFontMetricsF metrics(font);
    const qreal i = metrics.horizontalAdvance(u'i');
    return i > 0 && qFuzzyCompare(i, metrics.horizontalAdvance(u'W')) && qFuzzyCompare(i, metrics.horizontalAdvance(u'.'));
}

void wheel(QWidget *viewport, int delta, Qt::KeyboardModifiers modifiers)
{
    // The event sits at the viewport's centre. The delta counts eighths of a degree, so 120 is one
    // notch of a common wheel.
    const QPointF pos(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // sendEvent() delivers at once, so callers can read the font as soon as wheel() returns.
    QApplication::sendEvent(viewport, &event);
}

QFont pageFont(const AppDelegate &d)
{
    return d.contentView()->document()->defaultFont();
}

} // namespace

// Zoom changes the size of the page font and nothing else about it; the size
// holds for later pages, the history lists and the next run.
class PageZoomTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void stepsKeepAFixedWidthFont_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("factor");
        QTest::newRow("Ctrl++") << "Ctrl++" << 1.1;
        QTest::newRow("Ctrl+=") << "Ctrl+=" << 1.1;
        QTest::newRow("Ctrl+-") << "Ctrl+-" << 0.9;
        QTest::newRow("Ctrl+wheel up") << "wheel+" << 1.1;
        QTest::newRow("Ctrl+wheel down") << "wheel-" << 0.9;
    }
    void stepsKeepAFixedWidthFont()
    {
        QFETCH(QString, input);
        QFETCH(double, factor);
        TestGopherServer server;
        server.setReply("", "iBox \xe2\x94\x82 drawing\tfake\t(NULL)\t0\r\n1Docs\t/docs\t127.0.0.1\t70\r\n");
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(fixedWidth(pageFont(d)));
        const qreal normal = pageFont(d).pointSizeF();
        QCOMPARE(normal, 12.0);
        const QString family = pageFont(d).family();

        // Eight steps one way, then back, checking every size on the way.
        QList<qreal> sizes;
        d.contentView()->setFocus();
        for (int i = 0; i < 8; ++i) {
            if (input.startsWith(u'w')) {
                wheel(d.contentView()->viewport(), input.endsWith(u'+') ? 120 : -120, Qt::ControlModifier);
            } else {
                const QKeySequence key(input);
                QTest::keySequence(d.window, key);
            }
            const QFont font = pageFont(d);
            QVERIFY2(fixedWidth(font), qPrintable(QStringLiteral("at %1 pt").arg(font.pointSizeF())));
            QCOMPARE(font.family(), family);
            sizes.append(font.pointSizeF());
        }
        QCOMPARE(sizes.first(), normal * factor);
        QVERIFY(factor > 1 ? sizes.last() > sizes.first() : sizes.last() < sizes.first());
        QVERIFY(sizes.last() >= 6 && sizes.last() <= 36); // bounded at both ends

        // The widget font stays as it was: nothing proportional creeps in.
        QCOMPARE(d.contentView()->font(), QApplication::font(d.contentView()));

        // A plain wheel still scrolls, and does not zoom.
        wheel(d.contentView()->viewport(), 120, Qt::NoModifier);
        QCOMPARE(pageFont(d).pointSizeF(), sizes.last());

        QTest::keySequence(d.window, QKeySequence(QStringLiteral("Ctrl+0")));
        QCOMPARE(pageFont(d).pointSizeF(), normal);
    }

    void holdsForLaterPagesTheHistoryAndTheNextRun()
    {
        TestGopherServer server;
        server.setReply("", "iHome\tfake\t(NULL)\t0\r\n");
        server.setReply("/text", "Plain text page.\n");
        // Declared outside the block because the first session ends with it, and the next one has
        // to come up with the same size.
        qreal zoomed = 0;
        {
            Session s(server);
            AppDelegate &d = s.d;
            QVERIFY(waitIdle(d));
            // Two steps lead from 1.0 over 1.1 to 1.25, so 12 pt becomes 15 pt.
            d.pageZoom->zoomInAction->trigger();
            d.pageZoom->zoomInAction->trigger();
            zoomed = pageFont(d).pointSizeF();
            QCOMPARE(zoomed, 12 * 1.25);

            go(d, server.address(QStringLiteral("/text")));
            QVERIFY(waitIdle(d));
            QCOMPARE(pageFont(d).pointSizeF(), zoomed);
            QVERIFY(fixedWidth(pageFont(d)));

            // The history lists: entries in the page face, both at the zoom.
            d.ShowHistoryClicked();
            QTRY_VERIFY(d.HistorySheetWindow->isVisible());
            // The lists carry their fonts in the text itself, so the format of the first fragment
            // is read instead of the default font. Entries are 11 pt normally, 13.75 pt here; day
            // headings go from 12 to 15 pt.
            const QFont entry = d.HistorycontentView->document()->begin().begin().fragment().charFormat().font();
            QCOMPARE(entry.pointSizeF(), 11 * 1.25);
            QVERIFY(fixedWidth(entry));
            const QFont day = d.HistoryDatecontentView->document()->begin().begin().fragment().charFormat().font();
            QCOMPARE(day.pointSizeF(), 12 * 1.25);
            d.CloseHistoryClicked();
        }

        Session next(server);
        // Checked before the page has loaded: the stored factor must be there from the start.
        QCOMPARE(next.d.pageZoom->factor(), 1.25);
        QVERIFY(waitIdle(next.d));
        QCOMPARE(pageFont(next.d).pointSizeF(), zoomed);
        next.d.pageZoom->resetZoom();
        QCOMPARE(pageFont(next.d).pointSizeF(), 12.0);
        // Opened while the session before it is still alive, so the reset must have been stored at
        // once and not on closing.
        Session third(server);
        QCOMPARE(third.d.pageZoom->factor(), 1.0);
    }

    void actionsStopAtTheEnds()
    {
        TestGopherServer server;
        Session s(server);
        // Twenty calls are more than the steps there are. Calling zoomIn() directly goes past the
        // disabled action, so extra calls at the end must leave the factor at 3.0.
        for (int i = 0; i < 20; ++i)
            s.d.pageZoom->zoomIn();
        QVERIFY(!s.d.pageZoom->zoomInAction->isEnabled());
        QCOMPARE(s.d.pageZoom->factor(), 3.0);
        for (int i = 0; i < 20; ++i)
            s.d.pageZoom->zoomOut();
        QVERIFY(!s.d.pageZoom->zoomOutAction->isEnabled());
        QCOMPARE(s.d.pageZoom->factor(), 0.5);
        QVERIFY(waitIdle(s.d));
    }

    // One zoom for the window: its keys are bound once, every page view
    // attached to it shows the zoom, and Ctrl+wheel over any of them zooms.
    void oneZoomForEveryPageView()
    {
        QMainWindow window;
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        auto *a = new PageView;
        auto *b = new PageView;
        row->addWidget(a);
        row->addWidget(b);
        window.setCentralWidget(central);
        window.resize(800, 400);
        window.show();
        a->setPlainText(QStringLiteral("A page"));
        b->setPlainText(QStringLiteral("B page"));
        PageZoom zoom(&window);
        zoom.attach(a);
        zoom.attach(b);

        wheel(b->viewport(), 120, Qt::ControlModifier);
        QCOMPARE(zoom.factor(), 1.1);
        QCOMPARE(Fonts::zoom(), 1.1);
        const QFont zoomed = Fonts::fixedWidth(12);
        QCOMPARE(a->document()->defaultFont().pointSizeF(), zoomed.pointSizeF());
        QCOMPARE(b->document()->defaultFont().pointSizeF(), zoomed.pointSizeF());
        wheel(a->viewport(), -120, Qt::ControlModifier);
        QCOMPARE(zoom.factor(), 1.0);

        int zoomInKeys = 0;
        for (const QAction *action : window.findChildren<QAction *>())
            zoomInKeys += action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Equal));
        QCOMPARE(zoomInKeys, 1);

        // A view that has gone is left out.
        delete b;
        zoom.zoomIn();
        QCOMPARE(a->document()->defaultFont().pointSizeF(), Fonts::fixedWidth(12).pointSizeF());
        zoom.resetZoom();
    }

    // A stored value edited by hand: the nearest step, or the normal size
    // for anything that is no zoom of the menu's range (never the smallest).
    // One zoom for every window: a zoom in any shows on the pages of all,
    // and their actions stop at the same ends.
    void oneZoomForEveryWindow()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        BrowserWindow *other = d.browser->newWindow();
        auto *otherIn = other->findChild<QAction *>(QStringLiteral("actionZoomIn"));
        QVERIFY(otherIn && otherIn != d.pageZoom->zoomInAction);
        const qreal normal = pageFont(d).pointSizeF();
        otherIn->trigger();
        QCOMPARE(d.pageZoom->factor(), 1.1);
        QCOMPARE(pageFont(d).pointSizeF(), other->currentPage()->view()->document()->defaultFont().pointSizeF());
        QVERIFY(pageFont(d).pointSizeF() > normal);
        for (int i = 0; i < 40; ++i)
            d.pageZoom->zoomInAction->trigger();
        QVERIFY(!otherIn->isEnabled());
        QCOMPARE(other->currentPage()->view()->document()->defaultFont().pointSizeF(), pageFont(d).pointSizeF());
        other->findChild<QAction *>(QStringLiteral("actionActualSize"))->trigger();
        QCOMPARE(d.pageZoom->factor(), 1.0);
        QVERIFY(d.pageZoom->zoomInAction->isEnabled());
        QCOMPARE(pageFont(d).pointSizeF(), normal);
    }

    // A stored value edited by hand: the nearest step, or the normal size
    // for anything that is no zoom of the menu's range (never the smallest).
    void storedValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("factor");
        QTest::newRow("a step") << "150" << 1.5;
        // 130 lies 5 from 125 but 20 from 150, so it becomes 1.25.
        QTest::newRow("between steps") << "130" << 1.25;
        // Values out of range are not pulled to the nearest end: neither big number gives 3.0, and
        // zero and -5 do not give 0.5.
        QTest::newRow("exponent") << "1e9" << 1.0;
        QTest::newRow("not a number") << "NaN" << 1.0;
        QTest::newRow("huge") << "1000000000" << 1.0;
        QTest::newRow("negative") << "-5" << 1.0;
        QTest::newRow("zero") << "0" << 1.0;
        QTest::newRow("words") << "large" << 1.0;
    }
    void storedValues()
    {
        QFETCH(QString, stored);
        QFETCH(double, factor);
        // Must be stored before the session is made, as the factor is compared right after. The
        // setting is a percentage, factor() a ratio: "150" is 1.5.
        Settings::open()->setValue(QStringLiteral("view/zoomPercent"), stored);
        TestGopherServer server;
        Session s(server);
        QCOMPARE(s.d.pageZoom->factor(), factor);
        QVERIFY(waitIdle(s.d));
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(PageZoomTest)
#include "tst_pagezoom.moc"
