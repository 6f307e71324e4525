// Bookmarks on a large file: how long the window takes to be made (start-up
// must not wait for the file), then how long each opening of the Bookmarks
// menu takes once the bookmarks are in, and a change by another copy; then
// the longest main-thread stall (a 2 ms heartbeat timer) opening Manage
// Bookmarks and scrolling through it (goal: 50 ms with 300,000 bookmarks).
// Usage: bench_bookmarks [COUNT]   (100,000 when none is given)
#include "app/AppDelegate.h"
#include "Heartbeat.h"
#include "bookmarks/BookmarkStore.h"
#include "bookmarks/Bookmarks.h"
#include "bookmarks/ManageBookmarksWindow.h"
#include "bookmarks/Xbel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Runs the event loop for a while: what a step left to do (layout, paint)
// happens here, under the heartbeat.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

    QList<Bookmark> seed;
    for (int i = 0; i < count; ++i)
        seed.append({QStringLiteral("b%1").arg(i), QStringLiteral("gopher://hole.example/1/phlog/%1").arg(i),
                     QStringLiteral("A bookmark with an ordinary title, number %1").arg(i), std::nullopt});
    const QString path = BookmarkStore::defaultPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Xbel::serialize(seed)) < 0)
        return 1;
    file.close();
    std::printf("%d bookmarks, %.1f MB\n", count, double(QFileInfo(path).size()) / 1e6);

    QElapsedTimer timer;
    timer.start();
    AppDelegate d;
    std::printf("window made:               %7.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
    timer.restart();
    if (!QTest::qWaitFor([&] { return !d.bookmarks->isLoading(); }, 600000))
        return 1;
    std::printf("bookmarks read (background): %5.1f ms\n", double(timer.nsecsElapsed()) / 1e6);

    const auto openMenu = [&](const char *what) {
        timer.restart();
        d.bookmarks->menu->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        d.bookmarks->menu->hide();
        QCoreApplication::processEvents();
        std::printf("%-27s%7.1f ms\n", what, ms);
    };
    openMenu("menu opened:");
    openMenu("menu opened again:");
    BookmarkStore other(path);
    other.rename(seed[0], QStringLiteral("Renamed"));
    openMenu("after another copy's change:");
    // The change is read in the background; the window opens after it.
    if (!QTest::qWaitFor([&] { return d.bookmarks->store().bookmarks().value(0).title == u"Renamed"; }, 600000))
        return 1;

    // Manage Bookmarks: opened, then scrolled as a reader does.
    std::printf("\nManage Bookmarks, longest main-thread stall:\n");
    Heartbeat heartbeat;
    double worstOfAll = 0;
    const auto step = [&](const char *what, const std::function<void()> &action) {
        heartbeat.reset();
        timer.restart();
        action();
        const double took = double(timer.nsecsElapsed()) / 1e6;
        runFor(150);
        worstOfAll = std::max(worstOfAll, heartbeat.worstMs());
        std::printf("  %-30s %7.1f ms   (the step itself %6.1f ms)\n", what, heartbeat.worstMs(), took);
    };
    step("opened (first time):", [&] { d.bookmarks->showManageWindow(); });
    ManageBookmarksWindow *window = d.bookmarks->manageWindow();
    if (!window || window->rowCount() != count)
        return 1;
    QListView *list = window->list;
    list->setFocus();
    step("first row chosen:", [&] { window->setCurrentRow(0); });
    step("Page Down x 20:", [&] {
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(list, Qt::Key_PageDown);
            QCoreApplication::processEvents();
        }
    });
    step("wheel x 20:", [&] {
        for (int i = 0; i < 20; ++i) {
            QWheelEvent wheel(QPointF(20, 20), list->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(list->viewport(), &wheel);
            QCoreApplication::processEvents();
        }
    });
    step("scroll bar to the middle:", [&] {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    });
    step("End (last row):", [&] { QTest::keyClick(list, Qt::Key_End); });
    step("Home (first row):", [&] { QTest::keyClick(list, Qt::Key_Home); });
    step("closed and opened again:", [&] {
        window->close();
        QCoreApplication::processEvents();
        d.bookmarks->showManageWindow();
    });
    // Another copy changes the file while the window is closed: it opens at
    // once and the change comes in when the file has been read again.
    window->close();
    QCoreApplication::processEvents();
    other.rename(seed[1], QStringLiteral("Renamed too"));
    step("opened after another copy's change:", [&] {
        d.bookmarks->showManageWindow();
        QTest::qWaitFor([&] { return window->bookmarkAt(1).title == u"Renamed too"; }, 600000);
    });
    // Changes made in the window: each is saved to the file.
    window->setCurrentRow(count / 2);
    step("renamed:", [&] {
        list->model()->setData(list->currentIndex(), QStringLiteral("A new title"));
        QTest::qWaitFor([&] { return window->bookmarkAt(count / 2).title == u"A new title"; }, 600000);
    });
    step("moved down (Alt+Down):", [&] { QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier); });
    step("deleted (Delete):", [&] { QTest::keyClick(list, Qt::Key_Delete); });
    if (window->rowCount() != count - 1)
        return 1;
    std::printf("  %-30s %7.1f ms   (goal: 50 ms)\n", "longest of all:", worstOfAll);
    return 0;
}
