// Times saving one Gopher item to a file through the downloads component,
// with the main window up, offscreen:
//   bench_download [--repeat N] ADDRESS FILE
// prints the median seconds and, over all runs, the longest a main-thread
// timer (due every 5 ms) had to wait beyond its due time, in milliseconds.
#include "app/AppDelegate.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "gopher/GopherAddress.h"
#include "items/ItemActions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    int repeat = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--repeat")); at >= 0 && at + 1 < args.size()) {
        repeat = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_download [--repeat N] ADDRESS FILE\n");
        return 2;
    }
    const Gopher::Address address = Gopher::parseAddress(args.at(0));

    AppDelegate d;
    d.window->show();
    std::vector<double> seconds;
    double worstLateMs = 0;
    for (int run = 0; run < repeat; ++run) {
        QFile::remove(args.at(1));
        // A timer on the main thread, as the page would have: how late it
        // comes while the download runs.
        QElapsedTimer clock;
        qint64 last = -1;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                worstLateMs = std::max(worstLateMs, double(now - last) / 1e6 - 5.0);
            last = now;
        });

        QElapsedTimer timer;
        timer.start();
        clock.start();
        ticker.start();
        Download *download = d.itemActions->downloads()->saveTo(address.host, address.port, address.selector, args.at(1));
        QEventLoop loop;
        QObject::connect(download, &Download::finished, &loop, &QEventLoop::quit);
        if (download->isRunning())
            loop.exec();
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        ticker.stop();
        if (download->state() != Download::State::Finished) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(download->errorString()));
            return 1;
        }
        seconds.push_back(elapsed);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f %.1f\n", seconds[seconds.size() / 2], worstLateMs);
    QFile::remove(args.at(1));
    return 0;
}
