// Find in page on a 100,000-item menu in the real main window, offscreen:
// for each query typed one keystroke at a time, the time a keystroke holds
// up the event loop (search slice, selection, highlights and the repaint of
// the page: the first screen of matches) and the time until every match is
// counted, which happens in later slices while typing goes on. The first
// round of each query runs on a page the view has not laid out in full yet
// (its worst keystroke is shown apart), later rounds on a laid-out page.
// Two more cases, each in a process of its own for its peak memory: a
// 10,000-character query (pasted, then Return) over lines of a million
// characters that nearly match it everywhere, and "a" on a large page of
// nothing but matches. For each: the longest stretch the event loop was held
// up (one slice of searching with what follows it), the time until every
// match is counted, and the memory the search took on top of the page.
// Usage: bench_find [menu [items] [rounds] | longquery [lines] | manymatches [MiB]]
#include "BenchCases.h"
#include "BenchMenu.h"

#include "app/AppDelegate.h"
#include "find/FindBar.h"
#include "support/TestGopherServer.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <ctime>
#include <limits>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// The resident memory of this process now, in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident memory to what is resident now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool loadPage(AppDelegate &d, const QString &address)
{
    d.addressBar->setText(address);
    d.goClicked();
    if (!QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 1200000)) {
        std::fprintf(stderr, "the page did not load\n");
        return false;
    }
    QTest::qWait(200);
    return true;
}

// Runs the event loop until the bar has counted every match; the longest
// pass through it, and the time it all took.
struct Counted {
    double worstMs = 0;
    double worstCpuMs = 0;
    double allMs = 0;
};
double threadCpuMs();
Counted runUntilCounted(FindBar *bar, const QElapsedTimer &since)
{
    Counted counted;
    while (bar->isSearching()) {
        QElapsedTimer pass;
        pass.start();
        const double cpu = threadCpuMs();
        QCoreApplication::processEvents();
        counted.worstMs = std::max(counted.worstMs, pass.nsecsElapsed() / 1e6);
        counted.worstCpuMs = std::max(counted.worstCpuMs, threadCpuMs() - cpu);
    }
    counted.allMs = since.nsecsElapsed() / 1e6;
    return counted;
}

// The CPU time of this thread, in ms: on a busy machine the wall clock also
// counts other programs' turns.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Pasting the query, then Return (and Return again, and Shift+Return, while
// the count goes on), then every match counted.
int searchPage(AppDelegate &d, const QString &query, const char *what)
{
    FindBar *bar = d.findBar;
    bar->openBar();
    const qint64 before = residentKiB();
    resetPeak();
    QElapsedTimer all;
    all.start();
    QElapsedTimer key;
    key.start();
    double cpu = threadCpuMs();
    bar->field->setText(query);
    d.contentView()->viewport()->repaint();
    const double paste = key.nsecsElapsed() / 1e6;
    const double pasteCpu = threadCpuMs() - cpu;
    double worstReturn = 0;
    double worstReturnCpu = 0;
    for (const bool back : {false, false, true}) {
        key.start();
        cpu = threadCpuMs();
        QTest::keyClick(bar->field, Qt::Key_Return, back ? Qt::ShiftModifier : Qt::NoModifier);
        d.contentView()->viewport()->repaint();
        worstReturn = std::max(worstReturn, key.nsecsElapsed() / 1e6);
        worstReturnCpu = std::max(worstReturnCpu, threadCpuMs() - cpu);
    }
    const Counted counted = runUntilCounted(bar, all);
    // Stepping once all are counted.
    double worstStep = 0;
    double worstStepCpu = 0;
    for (int i = 0; i < 20; ++i) {
        key.start();
        cpu = threadCpuMs();
        QTest::keyClick(bar->field, Qt::Key_Return, i % 5 == 4 ? Qt::ShiftModifier : Qt::NoModifier);
        d.contentView()->viewport()->repaint();
        worstStep = std::max(worstStep, key.nsecsElapsed() / 1e6);
        worstStepCpu = std::max(worstStepCpu, threadCpuMs() - cpu);
    }
    std::printf("%s (wall / main-thread CPU):\n"
                "  paste %.1f / %.1f ms, Return while counting %.1f / %.1f ms, longest slice %.1f / %.1f ms,\n"
                "  all %lld counted after %.0f ms (\"%s\"), Return after that %.1f / %.1f ms, search memory +%lld MiB\n",
                what, paste, pasteCpu, worstReturn, worstReturnCpu, counted.worstMs, counted.worstCpuMs,
                (long long)bar->matchCount(), counted.allMs, qPrintable(bar->countLabel->text()), worstStep,
                worstStepCpu, (long long)((Bench::peakResidentKiB() - before) / 1024));
    std::fflush(stdout);
    return 0;
}

int longQuery(int lines)
{
    // Lines of a million "a"s with a "b" every 9,999: the query (9,999 "a"s
    // and a "b") nearly matches at every place, and matches once a line.
    constexpr int Width = 1000000;
    QByteArray line(Width, 'a');
    for (int at = 9999; at < Width; at += 10000)
        line[at] = 'c';
    line[Width - 1] = 'b';
    line[Width - 2 - 9999] = 'c';
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += line + '\n';
    TestGopherServer server;
    server.setReply("/long", text);
    AppDelegate d;
    d.homeAddress = server.address(QStringLiteral("/long"));
    d.window->show();
    (void)QTest::qWaitForWindowExposed(d.window);
    d.applicationDidFinishLaunching();
    if (!QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 1200000))
        return 1;
    QTest::qWait(200);
    const QString query = QString(9999, u'a') + u'b';
    char what[96];
    std::snprintf(what, sizeof what, "10,000-character query over %d lines of 1M", lines);
    return searchPage(d, query, what);
}

int manyMatches(int mib)
{
    // Lines of 79 "a"s: every character a match.
    QByteArray text;
    const QByteArray line = QByteArray(79, 'a') + '\n';
    text.reserve(qsizetype(mib) * 1024 * 1024 + line.size());
    while (text.size() < qsizetype(mib) * 1024 * 1024)
        text += line;
    TestGopherServer server;
    server.setReply("/many", text);
    text = QByteArray();
    AppDelegate d;
    d.pageSizeLimit = std::numeric_limits<std::int64_t>::max();
    d.homeAddress = server.address(QStringLiteral("/many"));
    d.window->show();
    (void)QTest::qWaitForWindowExposed(d.window);
    d.applicationDidFinishLaunching();
    if (!QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 1200000))
        return 1;
    QTest::qWait(500);
    server.setReply("/many", QByteArray());
    char what[64];
    std::snprintf(what, sizeof what, "\"a\" on a %d MiB page", mib);
    return searchPage(d, QStringLiteral("a"), what);
}

int menuCase(int items, int rounds)
{

    TestGopherServer server;
    server.setReply("", menuBytes(items));
    AppDelegate d;
    d.homeAddress = server.address();
    d.window->show();
    if (!QTest::qWaitForWindowExposed(d.window))
        std::fprintf(stderr, "the window was not shown\n");
    d.applicationDidFinishLaunching();
    if (!QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 120000)) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    QTest::qWait(200);
    std::printf("menu of %d items: %s\n", items, qPrintable(d.statusLabel->text()));

    FindBar *bar = d.findBar;
    bar->openBar();
    // Common letters (matches everywhere), a word, and a text whose only
    // match is at the very end of the page.
    const QStringList queries{QStringLiteral("e"), QStringLiteral("Directory 5"),
                              QStringLiteral("Search %1").arg(items - 1), QStringLiteral("zzz")};
    std::printf("%-16s %10s %10s %10s %12s %8s\n", "query", "first worst", "worst key", "median key", "all counted",
                "matches");
    for (const QString &query : queries) {
        std::vector<double> worstKey, medianKey, counted;
        qsizetype matches = 0;
        for (int round = 0; round < rounds; ++round) {
            bar->field->clear();
            QCoreApplication::processEvents();
            std::vector<double> keys;
            QElapsedTimer all;
            for (const QChar c : query) {
                QElapsedTimer key;
                key.start();
                if (c == query.back())
                    all.start();
                QTest::keyClicks(bar->field, QString(c));
                d.contentView()->viewport()->repaint();
                bar->repaint();
                keys.push_back(key.nsecsElapsed() / 1e6);
            }
            // Later slices run from the event loop, one at a time.
            while (bar->isSearching())
                QCoreApplication::processEvents();
            counted.push_back(all.nsecsElapsed() / 1e6);
            worstKey.push_back(*std::max_element(keys.begin(), keys.end()));
            medianKey.push_back(median(keys));
            matches = bar->matchCount();
        }
        std::printf("%-16s %8.1f ms %8.1f ms %8.1f ms %9.1f ms %8lld\n", qPrintable(query), worstKey.front(),
                    median(worstKey), median(medianKey), median(counted), (long long)matches);
    }
    // Stepping to the next match (Return) once all are counted.
    bar->field->setText(QStringLiteral("e"));
    while (bar->isSearching())
        QCoreApplication::processEvents();
    std::vector<double> steps;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer step;
        step.start();
        QTest::keyClick(bar->field, Qt::Key_Return);
        d.contentView()->viewport()->repaint();
        steps.push_back(step.nsecsElapsed() / 1e6);
    }
    std::printf("Return to the next match: median %.1f ms, worst %.1f ms\n", median(steps),
                *std::max_element(steps.begin(), steps.end()));
    // The end of the page, then a step round to the top.
    std::vector<double> wrap;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer step;
        step.start();
        QTest::keyClick(bar->field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(bar->field, Qt::Key_Return, Qt::ShiftModifier);
        d.contentView()->viewport()->repaint();
        wrap.push_back(step.nsecsElapsed() / 1e6 / 2);
    }
    std::printf("Shift+Return round the page and back: %.1f ms a step\n", median(wrap));

    // A 64 MiB text page: the first keystroke, and the one match at its end
    // found, shown (the view lays the whole page out to get there) and
    // counted.
    QByteArray text;
    const QByteArray line = QByteArray(79, 'y') + '\n';
    while (text.size() < 64 * 1024 * 1024)
        text += line;
    text += "needle\n";
    server.setReply("/text", text);
    bar->closeBar();
    d.addressBar->setText(server.address(QStringLiteral("/text")));
    d.goClicked();
    if (!QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 600000)) {
        std::fprintf(stderr, "the text page did not load\n");
        return 1;
    }
    QTest::qWait(200);
    bar->openBar();
    QElapsedTimer key;
    key.start();
    QTest::keyClicks(bar->field, QStringLiteral("n"));
    d.contentView()->viewport()->repaint();
    const double first = key.nsecsElapsed() / 1e6;
    QTest::keyClicks(bar->field, QStringLiteral("eedle"));
    while (bar->isSearching())
        QCoreApplication::processEvents();
    std::printf("64 MiB text page: first keystroke %.1f ms, \"needle\" at the end shown and counted after %.1f ms "
                "(%lld)\n",
                first, key.nsecsElapsed() / 1e6, (long long)bar->matchCount());
    return 0;
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto number = [&](int at, int otherwise) { return argc > at ? std::atoi(argv[at]) : otherwise; };
    return Bench::runCases({QStringLiteral("menu"), QStringLiteral("longquery"), QStringLiteral("manymatches")},
                           [&](const QString &name) {
                               if (name == QLatin1String("longquery"))
                                   return longQuery(number(2, 8));
                               if (name == QLatin1String("manymatches"))
                                   return manyMatches(number(2, 250));
                               return menuCase(number(2, 100000), number(3, 3));
                           },
                           "find in page: keystrokes, Return, slices and memory");
}
