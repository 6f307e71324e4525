// Find in page on a 100,000-item menu in the real main window, offscreen:
// for each query typed one keystroke at a time, the time a keystroke holds
// up the event loop (search slice, selection, highlights and the repaint of
// the page: the first screen of matches) and the time until every match is
// counted, which happens in later slices while typing goes on. The first
// round of each query runs on a page the view has not laid out in full yet
// (its worst keystroke is shown apart), later rounds on a laid-out page.
// Usage: bench_find [items] [rounds]
#include "BenchMenu.h"

#include "app/AppDelegate.h"
#include "find/FindBar.h"
#include "support/TestGopherServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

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
                d.contentView->viewport()->repaint();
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
        d.contentView->viewport()->repaint();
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
        d.contentView->viewport()->repaint();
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
    d.contentView->viewport()->repaint();
    const double first = key.nsecsElapsed() / 1e6;
    QTest::keyClicks(bar->field, QStringLiteral("eedle"));
    while (bar->isSearching())
        QCoreApplication::processEvents();
    std::printf("64 MiB text page: first keystroke %.1f ms, \"needle\" at the end shown and counted after %.1f ms "
                "(%lld)\n",
                first, key.nsecsElapsed() / 1e6, (long long)bar->matchCount());
    return 0;
}
