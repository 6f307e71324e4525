/*
 * Checks where the search and history sheets open relative to the main window: first the placement
 * function alone, then both real dialogs on a shown window.
 */
#include "app/AppDelegate.h"
#include "view/SearchSheetWindow.h"

#include <QDialog>
#include <QMainWindow>
#include <QTest>

// Sheets open on the main window, centred and a little below the top of its
// client area (under the menu bar).
class SheetsTest : public QObject {
    Q_OBJECT
private slots:
    void placementRule()
    {
        AppDelegate d;
        // The sheet takes x and width from the given rectangle, moves 35 pixels down (20 + 35 =
        // 55) and gets height 0.
        QCOMPARE(d.windowWillPositionSheet(d.window, nullptr, QRect(10, 20, 300, 200)), QRect(10, 55, 300, 0));
    }

    void sheetsComeOutBelowTheMenuBar_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("search") << "search";
        QTest::newRow("history") << "history";
    }
    void sheetsComeOutBelowTheMenuBar()
    {
        QFETCH(QString, sheet);
        AppDelegate d;
        d.window->setGeometry(120, 90, 900, 640);
        d.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.window));

        QDialog *dialog = nullptr;
        if (sheet == QLatin1String("search")) {
            d.showSearchPanel();
            dialog = d.SearchSheetWindow;
        } else {
            d.showHistoryPanel();
            dialog = d.HistorySheetWindow;
        }
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        const QRect client = d.window->geometry();
        // geometry() leaves out the window frame, so the offset counts from the client area: menu
        // bar height plus the same 35 pixels.
        QCOMPARE(dialog->pos().y(), client.y() + d.window->menuWidget()->height() + 35);
        QCOMPARE(dialog->pos().x(), client.x() + (client.width() - dialog->width()) / 2);
    }
};

QTEST_MAIN(SheetsTest)
#include "tst_sheets.moc"
