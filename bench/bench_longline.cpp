// Main-thread stalls of working inside long lines that are not the first
// line of the page: a text of 20 lines of 1 MB of words (and one of 10 MB)
// is loaded through the controller, then, in line 12 (or the big line),
// the reader clicks, double- and triple-clicks, drags, shift-clicks, moves with the keys, and
// finds a word that only that line holds. For each action: the longest gap
// between two ticks of a 2 ms timer from the action until 300 ms later, and
// the peak resident memory at the end.
#include "BenchCases.h"
#include "app/AppDelegate.h"
#include "find/FindBar.h"
#include "support/TestGopherServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct LongPage {
    const char *name;
    QByteArray bytes;
    int line; // the line worked in (0-based)
};

QByteArray words(qint64 size, const QByteArray &marker)
{
    QByteArray line = QByteArray("lorem ipsum dolor sit amet ").repeated(int(size / 27));
    line.replace(line.size() / 2, marker.size(), marker);
    return line;
}

int runPage(const LongPage &page)
{
    TestGopherServer server;
    server.setReply("/page", page.bytes);
    AppDelegate d;
    d.window->resize(1000, 700);
    d.window->show();
    QApplication::processEvents();

    d.addressBar->setText(server.address(QStringLiteral("/page")));
    d.goClicked();
    QElapsedTimer clock;
    clock.start();
    while (!d.statusLabel->text().startsWith(QLatin1String("Connected!"))) {
        if (clock.elapsed() > 120000 || d.statusLabel->text().startsWith(QLatin1String("Failed"))) {
            std::fprintf(stderr, "%s: %s\n", page.name, qPrintable(d.statusLabel->text()));
            return 1;
        }
        wait(5);
    }
    wait(300);

    QTextBrowser *view = d.contentView();
    QWidget *viewport = view->viewport();
    QScrollBar *bar = view->verticalScrollBar();
    // The worked line (a row of its own) in the middle of the view, its
    // middle in sight.
    const qreal rowHeight = std::ceil(QFontMetricsF(view->document()->defaultFont()).lineSpacing());
    const qreal top = view->document()->documentLayout()->blockBoundingRect(view->document()->begin()).top();
    bar->setValue(int(page.line * rowHeight) - viewport->height() / 2);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
    wait(300);
    const QPoint inLine(viewport->width() / 2, int(top + (page.line + 0.5) * rowHeight) - bar->value());
    if (inLine.y() < 0 || inLine.y() >= viewport->height()
        || view->cursorForPosition(inLine).block().length() < 100000) {
        std::fprintf(stderr, "%s: the long line is not in sight\n", page.name);
        return 1;
    }

    qint64 longest = 0;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
    const auto measure = [&](const char *action, const std::function<void()> &act) {
        wait(100);
        longest = 0;
        beat.start();
        heartbeat.start(2);
        act();
        // The timer cannot tick while an action runs without the event loop.
        longest = std::max(longest, beat.elapsed());
        wait(300);
        heartbeat.stop();
        std::printf("%-12s %-22s %10lld\n", page.name, action, longest);
        std::fflush(stdout);
    };

    measure("click", [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, inLine); });
    measure("double click", [&] { QTest::mouseDClick(viewport, Qt::LeftButton, {}, inLine + QPoint(40, 0)); });
    measure("triple click", [&] {
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, inLine);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, inLine);
    });
    measure("copy the line", [&] {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    });
    // A press inside a selection would start dragging it instead.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, inLine);
    measure("drag to select", [&] {
        QTest::mousePress(viewport, Qt::LeftButton, {}, inLine);
        for (int x = 10; x <= 300; x += 10)
            QTest::mouseMove(viewport, inLine + QPoint(x, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, inLine + QPoint(300, 0));
    });
    measure("shift click", [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, inLine + QPoint(200, 0));
    });
    measure("keys Right, Down, End", [&] {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_End);
    });
    measure("wheel, 3 steps down", [&] {
        for (int i = 0; i < 3; ++i) {
            QWheelEvent wheel(QPointF(inLine), viewport->mapToGlobal(QPointF(inLine)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            viewport->repaint();
        }
    });
    measure("find in the line", [&] {
        d.findBar->openBar();
        // Typed as a quick typist does, a key every 40 ms.
        for (const QChar c : QStringLiteral("needle")) {
            QTest::keyClick(d.findBar->field, c.toLatin1());
            wait(40);
        }
    });
    wait(1000);
    std::printf("%-12s %-22s %10lld MB peak\n", page.name, "memory", Bench::peakResidentKiB() / 1024);
    return 0;
}

QList<LongPage> pages()
{
    QByteArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty += words(1000 * 1000, i == 12 ? "needle" : "") + '\n';
    QByteArray big = "A short first line\n" + words(10 * 1000 * 1000, "needle") + "\nA last line\n";
    return {{"20x1MB", twenty, 12}, {"10MB-second", big, 1}};
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList names;
    for (const LongPage &page : pages())
        names.append(QString::fromLatin1(page.name));
    char header[64];
    std::snprintf(header, sizeof header, "%-12s %-22s %10s", "page", "action", "stall ms");
    return Bench::runCases(names, [](const QString &name) {
        for (const LongPage &page : pages()) {
            if (name == QLatin1String(page.name))
                return runPage(page);
        }
        return 2;
    }, header);
}
