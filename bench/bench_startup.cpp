// Start-up: how long the main window takes to be made and first painted, and
// how much of that is the font database, which the first line edit loads
// (all of it: Qt reads every installed font's description at the first use).
//   bench_startup [RUNS]   medians of RUNS processes (5), each its own start
#include "app/AppDelegate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMainWindow>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One start in this process: the application object, the font database
// (when `fontsFirst`, else 0: then the window loads it), the window, its first
// paint.
int start(bool fontsFirst)
{
    QElapsedTimer clock;
    clock.start();
    int argc = 1;
    char name[] = "bench_startup";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const double application = double(clock.nsecsElapsed()) / 1e6;
    QElapsedTimer part;
    part.start();
    double fonts = 0;
    if (fontsFirst) {
        QFontDatabase::families();
        fonts = double(part.nsecsElapsed()) / 1e6;
        part.restart();
    }
    AppDelegate d;
    const double made = double(part.nsecsElapsed()) / 1e6;
    part.restart();
    d.window->show();
    d.window->repaint();
    const double painted = double(part.nsecsElapsed()) / 1e6;
    std::printf("%f %f %f %f %f\n", application, fonts, made, painted, double(clock.nsecsElapsed()) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && (argv[1] == QByteArray("--child") || argv[1] == QByteArray("--child-fonts-first")))
        return start(argv[1] == QByteArray("--child-fonts-first"));
    QCoreApplication parent(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%-34s %9s %9s %9s %9s %9s\n", "start (ms, median)", "app", "fonts", "window", "painted", "total");
    for (const char *mode : {"--child", "--child-fonts-first"}) {
        std::vector<std::vector<double>> columns(5);
        for (int run = 0; run < runs; ++run) {
            QProcess child;
            child.start(QString::fromLocal8Bit(argv[0]), {QString::fromLatin1(mode), QStringLiteral("x")});
            child.waitForFinished(60000);
            const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
            if (values.size() != 5)
                return 1;
            for (int i = 0; i < 5; ++i)
                columns[i].push_back(values[i].toDouble());
        }
        std::printf("%-34s", mode == QByteArray("--child") ? "window loads the font database" : "font database read first");
        for (auto &column : columns) {
            std::sort(column.begin(), column.end());
            std::printf(" %9.1f", column[column.size() / 2]);
        }
        std::printf("\n");
    }
    return 0;
}
