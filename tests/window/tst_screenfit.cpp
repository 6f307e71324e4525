#include "app/AppDelegate.h"
#include "support/ToolsSession.h"
#include "window/ScreenFit.h"

#include <QMainWindow>
#include <QScreen>
#include <QLabel>
#include <QTest>

// The first window fits the screen it opens on, whatever the scale factor.
class ScreenFitTest : public QObject {
    Q_OBJECT
private slots:
    void fittedSize_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("expected");
        // 1920 x 1080 at scale 2, with a 24 px panel.
        QTest::newRow("scale 2 on 1920x1080") << QSize(960, 720) << QRect(0, 24, 960, 516) << QSize(952, 480);
        QTest::newRow("room enough") << QSize(960, 720) << QRect(0, 0, 1920, 1050) << QSize(960, 720);
        QTest::newRow("too wide only") << QSize(960, 300) << QRect(100, 0, 800, 600) << QSize(792, 300);
        QTest::newRow("a tiny screen") << QSize(960, 720) << QRect(0, 0, 320, 200) << QSize(312, 164);
        QTest::newRow("no room at all") << QSize(960, 720) << QRect(0, 0, 4, 4) << QSize(1, 1);
    }

    void fittedSize()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QSize, expected);
        QCOMPARE(ScreenFit::fittedSize(wanted, available, QMargins(4, 32, 4, 4)), expected);
    }

    // At scale 2 the test screen is smaller than the window's own size: the
    // main window opens inside it, its status bar on screen.
    void mainWindowFitsItsScreen()
    {
        ToolsSession::resetSettings();
        AppDelegate d;
        const QRect available = d.window->screen()->availableGeometry();
        qInfo("screen %dx%d", available.width(), available.height());
        QVERIFY2(available.height() < 720, "the screen is large enough to fit any window");
        QVERIFY(d.window->height() <= available.height());
        QVERIFY(d.window->width() <= available.width());
        QVERIFY(available.contains(d.window->geometry()));
        d.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        const QRect status(d.statusLabel->mapTo(d.window, QPoint(0, 0)), d.statusLabel->size());
        QVERIFY(d.window->rect().contains(status));
    }
};

// At scale 2, as on a 1920 x 1080 screen of a high-density desktop.
int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ScreenFitTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screenfit.moc"
