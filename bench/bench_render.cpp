// Menu rendering against QTextDocument::setPlainText of the same text, and
// the menu test and decoding on large responses.
// Usage: bench_render [items] [rounds]
#include "BenchMenu.h"

#include "view/MenuDetection.h"
#include "view/PageRendering.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Best of several rounds, in milliseconds of wall time and of this thread's
// CPU time (the latter is steadier on a busy machine).
struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

Timing best(int rounds, const std::function<void()> &work)
{
    Timing fastest;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        const double cpuStart = threadCpuMs();
        timer.start();
        work();
        fastest.wall = std::min(fastest.wall, timer.nsecsElapsed() / 1e6);
        fastest.cpu = std::min(fastest.cpu, threadCpuMs() - cpuStart);
    }
    return fastest;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    const QByteArray bytes = menuBytes(items);
    const QString text = View::decodeResponse(bytes);
    const View::PageStyle style = View::pageStyle(QApplication::palette());

    // Documents are built inside the timing and freed outside it; the two
    // builds take turns so that a busy machine slows both alike.
    std::int64_t links = 0;
    std::unique_ptr<QTextDocument> document;
    Timing menu;
    Timing plain;
    for (int round = 0; round < rounds; ++round) {
        const Timing m = best(1, [&] {
            document = std::make_unique<QTextDocument>();
            links = View::renderMenu(*document, text, style);
        });
        document.reset();
        const Timing p = best(1, [&] {
            document = std::make_unique<QTextDocument>();
            document->setPlainText(text);
        });
        document.reset();
        menu = {std::min(menu.wall, m.wall), std::min(menu.cpu, m.cpu)};
        plain = {std::min(plain.wall, p.wall), std::min(plain.cpu, p.cpu)};
    }
    std::printf("menu of %d items (%.1f MB, %lld links)\n", items, bytes.size() / 1048576.0, (long long)links);
    std::printf("  renderMenu   %7.1f ms wall %7.1f ms cpu\n", menu.wall, menu.cpu);
    std::printf("  setPlainText %7.1f ms wall %7.1f ms cpu\n", plain.wall, plain.cpu);
    std::printf("  ratio        %7.2f wall    %7.2f cpu\n", menu.wall / plain.wall, menu.cpu / plain.cpu);

    const Timing decode = best(rounds, [&] { View::decodeResponse(bytes); });
    std::printf("decodeResponse of the menu: %.1f ms\n", decode.wall);

    // A menu head followed by 100 M characters: the test reads the head only.
    const QString big = QStringView(text).first(4096).toString() + QString(100 * 1024 * 1024, u'x');
    bool verdict = false;
    const Timing test = best(rounds, [&] { verdict = View::looksLikeGopherMenu(text); });
    const Timing testBig = best(rounds, [&] { verdict = verdict && View::looksLikeGopherMenu(big); });
    std::printf("looksLikeGopherMenu: menu %.1f us, 100 M characters %.1f us (%s)\n", test.wall * 1e3, testBig.wall * 1e3,
                verdict ? "menu" : "text");
    return 0;
}
