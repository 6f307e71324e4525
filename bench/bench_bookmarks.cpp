// Bookmarks on a large file: how long the window takes to be made (start-up
// must not wait for the file), then how long each opening of the Bookmarks
// menu takes once the bookmarks are in, and a change by another copy.
// Usage: bench_bookmarks [COUNT]   (100,000 when none is given)
#include "app/AppDelegate.h"
#include "bookmarks/BookmarkStore.h"
#include "bookmarks/Bookmarks.h"
#include "bookmarks/Xbel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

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
    return 0;
}
