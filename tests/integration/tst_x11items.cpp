/*
 * Repeats the main item actions with a real pointer on a virtual X server, where the window, the
 * dialogs and the clicks pass through the X protocol. The main function starts the server and sets
 * the environment before it creates the QApplication, then runs the tests. Each test opens a
 * window, waits until it is exposed and its page has loaded, and lets xdotool click at a screen
 * position. The results are read from the application's own objects, the saved file or the drawn
 * pixels.
 */
#include "app/AppDelegate.h"
#include "support/FileHash.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "integration/ItemHole.h"
#include "items/ItemActions.h"
#include "page/Page.h"
#include "pictures/PictureWindow.h"
#include "support/XvfbDisplay.h"
#include "window/BrowserWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <cstdio>
#include <unistd.h>

namespace {

// A real pointer click at a point of a widget, through the X server: the
// left button, or the xdotool commands given (a middle click: "click 2").
bool clickOnScreen(QWidget *widget, const QPoint &point, const QStringList &click = {QStringLiteral("click"), QStringLiteral("1")})
{
    // xdotool moves the pointer in screen coordinates, so the widget's point has to be converted
    // first.
    const QPoint global = widget->mapToGlobal(point);
    QProcess tool;
    // Move and click are one command line, and --sync makes xdotool wait for the pointer to
    // arrive, so the click cannot land at the old position.
    tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")),
               QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                           QString::number(global.y())}
                   + click);
    // The event loop runs meanwhile: the click is delivered as it happens.
    return QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 20000)
        && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Accepts a successful load and nothing else: a failed one runs into the 20 second limit and
// returns false.
bool waitForPage(AppDelegate &d)
{
    return QTest::qWaitFor([&] {
        return d.goButton->isEnabled() && d.statusLabel->text().startsWith(QLatin1String("Connected!"));
    }, 20000);
}

} // namespace

// Clicks on a real X server: a binary item saved through the save dialog,
// a picture item shown in its window.
class X11ItemsTest : public QObject {
    Q_OBJECT

    ItemHole hole;

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
        // The clicks come from the X server, so they would not reach a window of another platform
        // plugin. main asks for xcb, and this confirms that Qt took it.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(hole.server.isRunning(), qPrintable(hole.server.error()));
        QVERIFY(hole.make());
    }

    void clickSavesABinaryItem()
    {
        // Declared before the AppDelegate so that it is destroyed after it, and the folder is
        // still there while the application shuts down.
        QTemporaryDir downloads;
        AppDelegate d;
        d.itemActions->downloads()->downloadFolder = downloads.path();
        d.homeAddress = hole.server.address();
        d.window->setGeometry(40, 40, 900, 800);
        d.window->show();
        // The window must be on the screen before xdotool clicks, or the click would hit whatever
        // is at that position.
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        d.applicationDidFinishLaunching();
        QVERIFY(waitForPage(d));

        QVERIFY(clickOnScreen(d.contentView()->viewport(),
                              pointOfText(d.contentView(), QStringLiteral("[BIN] Binary file"))));
        // A QPointer, because the dialog may be deleted once it is accepted; the wait after the
        // click takes a deleted dialog and a hidden one alike as closed.
        QPointer<QFileDialog> dialog;
        QVERIFY(QTest::qWaitFor([&] {
            dialog = d.window->findChild<QFileDialog *>(QStringLiteral("SaveItemDialog"));
            return dialog && dialog->isVisible();
        }, 10000));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->selectedFiles(), QStringList{QDir(downloads.path()).filePath(QStringLiteral("big.bin"))});

        // Accept it with its own Save button.
        QPushButton *save = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // Button texts may carry an ampersand that marks the shortcut key, so "&Save" has to
            // compare as "Save".
            if (button->isVisible() && button->text().remove(u'&') == u"Save")
                save = button;
        }
        QVERIFY(save);
        QVERIFY(clickOnScreen(save, save->rect().center()));
        QTRY_VERIFY(!dialog || !dialog->isVisible());

        DownloadManager *manager = d.itemActions->downloads();
        QTRY_COMPARE(manager->downloads().size(), 1);
        Download *download = manager->downloads().first();
        QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 60000);
        QCOMPARE(download->state(), Download::State::Finished);
        const QString saved = QDir(downloads.path()).filePath(QStringLiteral("big.bin"));
        QCOMPARE(download->destination(), saved);
        // Hidden files are listed too: big.bin must be the one file in the folder, with no partial
        // or temporary file beside it.
        QCOMPARE(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bin")});
        QCOMPARE(sha256OfFile(saved), hole.bigSha256);
    }

    // A middle click or Ctrl+click on a link opens it in a background tab:
    // the page on show stays on show.
    void linkOpensInABackgroundTab_data()
    {
        QTest::addColumn<QStringList>("click");
        QTest::newRow("middle click") << QStringList{QStringLiteral("click"), QStringLiteral("2")};
        // Ctrl is pressed before the click and released after it within the same run, so that it
        // is not still held down for later input.
        QTest::newRow("ctrl+click") << QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
                                                   QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")};
    }
    void linkOpensInABackgroundTab()
    {
        QFETCH(QStringList, click);
        AppDelegate d;
        d.homeAddress = hole.server.address();
        d.window->setGeometry(40, 40, 900, 800);
        d.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        d.applicationDidFinishLaunching();
        QVERIFY(waitForPage(d));
        // Both texts are kept from before the click, to show at the end that loading the tab did
        // not change what the window displays.
        const QString bar = d.addressBar->text();
        const QString status = d.statusLabel->text();

        QVERIFY(clickOnScreen(d.contentView()->viewport(), pointOfText(d.contentView(), QStringLiteral("Directory")), click));
        BrowserWindow *window = d.mainWindow;
        QTRY_COMPARE(window->pages().size(), 2);
        Page *tab = window->pages().last();
        // The new tab is followed through its own status, since the window's status label belongs
        // to the page on show and must not move.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->status().busy, 20000);
        QVERIFY2(tab->status().text.startsWith(QLatin1String("Connected!")), qPrintable(tab->status().text));
        QVERIFY2(tab->loadAddress().endsWith(QLatin1String("/docs")), qPrintable(tab->loadAddress()));
        QCOMPARE(window->currentPage(), d.page());
        QVERIFY(d.contentView()->isVisible());
        QVERIFY(!tab->view()->isVisible());
        QCOMPARE(d.addressBar->text(), bar);
        QCOMPARE(d.statusLabel->text(), status);
    }

    void clickShowsAPicture()
    {
        AppDelegate d;
        d.homeAddress = hole.server.address();
        d.window->setGeometry(40, 40, 900, 800);
        d.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.window));
        d.applicationDidFinishLaunching();
        QVERIFY(waitForPage(d));

        QVERIFY(clickOnScreen(d.contentView()->viewport(),
                              pointOfText(d.contentView(), QStringLiteral("[IMG] Picture"))));
        QTRY_COMPARE(d.itemActions->pictureWindows().size(), 1);
        PictureWindow *window = d.itemActions->pictureWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(!window->image().isNull(), 20000);
        QCOMPARE(window->image().size(), QSize(320, 200));
        // What the window draws is the picture.
        const QImage shown = window->grab().toImage();
        // The sample is taken at the centre of the window's last label, mapped to window
        // coordinates because the grabbed image covers the whole window. The expected colour is
        // that of the served picture.
        const QLabel *view = window->findChildren<QLabel *>().last();
        const QPoint middle = view->mapTo(window, view->rect().center());
        QCOMPARE(QColor(shown.pixel(middle)), QColor(10, 120, 200));
    }
};

// Written out instead of QTEST_MAIN because Qt reads these variables while QApplication is
// constructed, so they must be set before that. The display is declared first and so outlives the
// application.
int main(int argc, char *argv[])
{
    XvfbDisplay xvfb;
    // Without an X server no test can run, so the program prints the reason and ends with a
    // failing exit code.
    if (!xvfb.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(xvfb.problem));
        return 1;
    }
    qputenv("DISPLAY", xvfb.display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Widgets only: no OpenGL stack to load.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    // A Wayland session of the machine is removed from the environment, so that the X display
    // started above is the one left to use.
    qunsetenv("WAYLAND_DISPLAY");
    // Qt's own dialogs, whatever desktop the machine has: the test presses
    // the save dialog's button.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // Qt also picks its platform theme by the name of the desktop, so unsetting the theme variable
    // alone could still bring in a native file dialog, which findChild and the button search could
    // not work with.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    QApplication app(argc, argv);
    X11ItemsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11items.moc"
