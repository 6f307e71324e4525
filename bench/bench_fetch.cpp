// Times one page load through the controller, offscreen:
//   bench_fetch [--fetch-only] [--repeat N] [--resident] ADDRESS
// prints the median seconds; with --resident also the process's resident
// memory ("resident BYTES") once the last page is shown and has settled.
// Fetch+render runs until the status area says "Connected!" (the page is
// built on another thread and shown then);
// --fetch-only stops the clock when the finished transfer closes its socket.
#include "app/AppDelegate.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTcpSocket>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    const bool fetchOnly = args.removeAll(QStringLiteral("--fetch-only")) > 0;
    const bool resident = args.removeAll(QStringLiteral("--resident")) > 0;
    int repeat = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--repeat")); at >= 0 && at + 1 < args.size()) {
        repeat = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_fetch [--fetch-only] [--repeat N] ADDRESS\n");
        return 2;
    }

    std::vector<double> seconds;
    for (int run = 0; run < repeat; ++run) {
        AppDelegate d;
        QElapsedTimer timer;
        qint64 fetched = -1;
        d.addressBar->setText(args.first());
        timer.start();
        d.goClicked();
        // The finished transfer closes its socket; the page is shown when the
        // final status is set. (A polling wait during the transfer would
        // sleep between event-loop passes and slow the transfer itself, so
        // polling starts only once the socket is closed.)
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            const QString status = d.statusLabel->text();
            if (fetchOnly || status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Failed")))
                loop.quit();
        });
        const auto transferEnded = [&] {
            if (fetched < 0)
                fetched = timer.nsecsElapsed();
            poll.start(1);
        };
        if (d.transfer())
            QObject::connect(d.transfer(), &Gopher::Transfer::finished, &loop, transferEnded);
        QObject::connect(&d, &AppDelegate::loadFailed, &loop, transferEnded);
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        if (!d.statusLabel->text().startsWith(QLatin1String("Failed")))
            loop.exec();
        const bool done = fetched >= 0;
        const qint64 total = timer.nsecsElapsed();
        const bool shown = d.statusLabel->text().startsWith(QLatin1String("Connected!"));
        if (!done || (!shown && !fetchOnly)) {
            std::fprintf(stderr, "load failed: %s\n", qPrintable(d.statusLabel->text()));
            return 1;
        }
        seconds.push_back(double(fetchOnly && fetched >= 0 ? fetched : total) / 1e9);
        if (resident && run == repeat - 1) {
            // What stays while the page is shown: the response is put away
            // in the background after the page is built.
            QEventLoop settle;
            QTimer::singleShot(1000, &settle, &QEventLoop::quit);
            settle.exec();
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmRSS:"))
                        std::printf("resident %lld\n", line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024);
                }
            }
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f\n", seconds[seconds.size() / 2]);
    return 0;
}
