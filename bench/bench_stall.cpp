// Main-thread stalls of page loads through the controller, offscreen, against
// a streaming Gopher server on loopback that runs in a thread of its own:
//   bench_stall            every row, each in a process of its own
//   bench_stall ROW        one row (a name from the table below)
// For each row: the longest gap between two ticks of a 2 ms timer on the main
// thread from Go until the page is shown, scrolled to its end (Ctrl+End) and
// 300 ms more have passed; the first screen (the first paint of a page
// after the last byte arrived, the page complete or its first screen); the total time from Go to the page shown at
// its end; and the peak resident memory of the process. Rows marked so are
// then resized (narrower, wider and back, 400 ms apart), which wraps their
// lines anew: the longest gap while that goes on.
#include "BenchCases.h"
#include "app/AppDelegate.h"
#include "support/StreamingGopherServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Fill = StreamingGopherServer::Fill;
constexpr qint64 MiB = 1024 * 1024;

// Repeats one period of bytes.
Fill repeating(const QByteArray &period)
{
    auto shared = std::make_shared<QByteArray>(period);
    return [shared](qint64 offset, char *out, qint64 count) {
        while (count > 0) {
            const qint64 at = offset % shared->size();
            const qint64 n = std::min<qint64>(count, shared->size() - at);
            std::memcpy(out, shared->constData() + at, size_t(n));
            out += n;
            offset += n;
            count -= n;
        }
    };
}

// Menu items of one length, each with its own number and link target.
constexpr char ItemPattern[] = "1Item number #######\t/items/#######\t127.0.0.1\t70\r\n";
constexpr qint64 ItemLength = sizeof ItemPattern - 1;

Fill menuItems()
{
    return [](qint64 offset, char *out, qint64 count) {
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = offset + i;
            const qint64 item = at / ItemLength;
            const qint64 column = at % ItemLength;
            char c = ItemPattern[column];
            if (c == '#') {
                // The digits of the item number, right-aligned in the 7 places.
                const qint64 end = column < 28 ? 20 : 35;
                qint64 digit = end - column; // 1-based from the right
                qint64 n = item;
                for (qint64 k = 1; k < digit; ++k)
                    n /= 10;
                c = char('0' + n % 10);
            }
            out[i] = c;
        }
    };
}

// Paragraphs of 70-column lines, a blank line after each.
QByteArray bookPeriod()
{
    const QByteArray words = "the quick brown fox jumps over a lazy dog while gophers dig their "
                             "burrows under quiet meadows and old servers keep answering ";
    QByteArray period;
    qint64 w = 0;
    for (int paragraph = 0; paragraph < 7; ++paragraph) {
        for (int line = 0; line < 6 + paragraph % 3; ++line) {
            QByteArray text;
            while (text.size() < 70) {
                text += words.at(w % words.size());
                ++w;
            }
            period += text.trimmed() + '\n';
        }
        period += '\n';
    }
    return period;
}

// Lines of 330 characters of prose: every one wraps.
QByteArray prosePeriod()
{
    const QByteArray words = "the quick brown fox jumps over a lazy dog while gophers dig their "
                             "burrows under quiet meadows and old servers keep answering ";
    QByteArray line;
    for (qint64 w = 0; line.size() < 330; ++w)
        line += words.at(w % words.size());
    return line + '\n';
}

constexpr char InfoLine[] = "iAn information line of a menu\tfake\t(NULL)\t0\r\n";

// Repeats a period made when the first bytes are asked for: only the row
// that runs holds its period.
Fill repeatingMade(QByteArray (*make)())
{
    auto fill = std::make_shared<Fill>();
    return [fill, make](qint64 offset, char *out, qint64 count) {
        if (!*fill)
            *fill = repeating(make());
        (*fill)(offset, out, count);
    };
}

// A menu whose first item has a name of 10 MB, then a few ordinary items.
constexpr qint64 LongName = 10 * 1000 * 1000;
constexpr char LongNamedTail[] = "\t/long\t127.0.0.1\t70\r\n";
constexpr char OrdinaryItem[] = "1Item\t/item\t127.0.0.1\t70\r\n";
constexpr qint64 LongNamedItemSize = 1 + LongName + (sizeof LongNamedTail - 1) + 20 * (sizeof OrdinaryItem - 1) + 3;
QByteArray longNamedItem()
{
    return "1" + QByteArray(LongName, 'n') + LongNamedTail + QByteArray(OrdinaryItem).repeated(20) + ".\r\n";
}

struct Row {
    const char *name;
    qint64 size;
    Fill fill;
    bool overLimit = false; // ends past the page-size limit
    bool resized = false;   // resized when shown
};

QList<Row> rows()
{
    return {
        {"menu-200", 200 * ItemLength, menuItems()},
        {"menu-100k", 100000 * ItemLength, menuItems()},
        {"book-5MB", 5 * 1000 * 1000, repeating(bookPeriod())},
        {"line-10MB", 10 * 1000 * 1000, repeating("x")},
        {"text-64MiB", 64 * MiB, repeating(bookPeriod()), false, true},
        {"prose-64MiB", 64 * MiB, repeating(prosePeriod()), false, true},
        {"linefeeds-500k", 500000, repeating("\n")},
        {"menu-1M", 1000000 * ItemLength, menuItems()},
        {"words-10MB", 10 * 1000 * 1000, repeating("lorem ipsum dolor sit amet ")},
        {"linefeeds-200MB", 200 * 1000 * 1000, repeating("\n")},
        // Hostile pages.
        {"lines-a-1M", 2 * 1000 * 1000, repeating("a\n")},
        {"menu-500k", 500000 * ItemLength, menuItems()},
        {"info-1M", 1000000 * qint64(sizeof InfoLine - 1), repeating(InfoLine)},
        {"text-128MB", 128 * 1000 * 1000, repeating(bookPeriod())},
        {"text-256MB", 256 * 1000 * 1000, repeating(bookPeriod())},
        {"lines-1MB-x20", 20 * 1000 * 1000,
         repeatingMade([] { return QByteArray("lorem ipsum dolor sit amet ").repeated(37037) + '\n'; })},
        {"menu-name-10MB", LongNamedItemSize, repeatingMade(longNamedItem)},
        // Stopped at the page-size limit; only its memory and stalls count.
        {"stream-1GB", 1024 * MiB, repeating(bookPeriod()), true},
        {"stream-endless", std::numeric_limits<qint64>::max() / 2, repeating(bookPeriod()), true},
    };
}

// Window widths a resized row goes through (from 1000).
constexpr int ResizeWidths[] = {600, 1300, 800, 1000};

// Tells when the page view is painted.
class PaintWatch : public QObject {
public:
    std::function<void()> painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && painted)
            painted();
        return false;
    }
};

int runRow(const Row &row)
{
    StreamingGopherServer::Script script;
    script.fill = row.fill;
    script.size = row.size;
    script.chunk = 256 * 1024;
    StreamingGopherServer server(script);

    AppDelegate d;
    // Past the page-size limit the load ends here instead of going on as a
    // download into the reader's download folder (measured on its own).
    QObject::disconnect(d.page(), &Page::responseTooLarge, nullptr, nullptr);
    d.window->resize(1000, 700);
    d.window->show();
    QApplication::processEvents();

    QElapsedTimer clock;
    QElapsedTimer beat;
    qint64 longest = 0;
    qint64 lastByte = -1, shown = -1, firstScreen = -1, atEnd = -1;
    qint64 stall = 0, resizeStall = -1;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });

    QEventLoop loop;
    PaintWatch watch;
    d.contentView()->viewport()->installEventFilter(&watch);
    watch.painted = [&] {
        // A large page's first screen comes before the page is complete.
        if (lastByte >= 0 && firstScreen < 0 && !d.contentView()->document()->isEmpty())
            firstScreen = clock.elapsed();
    };
    QTimer poll; // notices the final status without slowing anything down
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString status = d.statusLabel->text();
        if (shown < 0 && status.startsWith(QLatin1String("Failed"))) {
            if (row.overLimit) {
                std::printf("%-16s %10lld %12s %12lld %10lld %10s %10s\n", row.name, longest, "-", clock.elapsed(),
                            Bench::peakResidentKiB() / 1024, "-", "-");
                std::fflush(stdout);
                loop.exit(3);
                return;
            }
            std::fprintf(stderr, "%s: %s\n", row.name, qPrintable(status));
            loop.exit(1);
        }
    });

    d.addressBar->setText(server.address(QStringLiteral("/") + QLatin1String(row.name)));
    clock.start();
    beat.start();
    heartbeat.start(2);
    poll.start(50);
    d.goClicked();
    const auto transferEnded = [&] {
        if (lastByte < 0)
            lastByte = clock.elapsed();
    };
    if (d.transfer())
        QObject::connect(d.transfer(), &Gopher::Transfer::finished, &loop, transferEnded);
    QObject::connect(&d, &AppDelegate::loadFailed, &loop, transferEnded);
    // The page is shown when the final status is set.
    QTimer showWatch;
    showWatch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&showWatch, &QTimer::timeout, [&] {
        if (shown >= 0 || !d.statusLabel->text().startsWith(QLatin1String("Connected!")))
            return;
        shown = clock.elapsed();
        // The first scroll to the end, as the user would do it.
        QTimer::singleShot(0, [&] {
            d.contentView()->setFocus();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
            QApplication::sendEvent(d.contentView(), &press);
            // A read-only view scrolls with End where Ctrl+End does nothing.
            QScrollBar *bar = d.contentView()->verticalScrollBar();
            if (bar->value() != bar->maximum()) {
                QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
                QApplication::sendEvent(d.contentView(), &end);
            }
            if (bar->value() != bar->maximum())
                std::fprintf(stderr, "%s: not at the end\n", row.name);
            d.contentView()->viewport()->repaint();
            atEnd = clock.elapsed();
            QTimer::singleShot(300, &loop, [&] {
                if (!row.resized) {
                    loop.exit(0);
                    return;
                }
                stall = longest;
                longest = 0;
                beat.restart();
                // Each width in turn, 400 ms apart, then 400 ms more.
                for (int i = 0; i < int(std::size(ResizeWidths)); ++i) {
                    QTimer::singleShot(400 * i, &loop, [&, i] { d.window->resize(ResizeWidths[i], 700); });
                }
                QTimer::singleShot(400 * int(std::size(ResizeWidths)), &loop, [&] {
                    resizeStall = longest;
                    longest = stall;
                    loop.exit(0);
                });
            });
        });
    });
    showWatch.start(1);
    QTimer::singleShot(600000, &loop, [&] { loop.exit(2); });
    const int result = loop.exec();
    if (result == 3)
        return 0;
    if (result != 0)
        return result;

    stall = longest;
    // Leaving the page: the longest stall while the next (small) page loads.
    const qint64 peak = Bench::peakResidentKiB();
    StreamingGopherServer::Script next;
    next.fill = menuItems();
    next.size = 20 * ItemLength;
    StreamingGopherServer nextServer(next);
    longest = 0;
    d.addressBar->setText(nextServer.address(QStringLiteral("/next")));
    beat.restart();
    d.goClicked();
    QTimer nextWatch;
    QObject::connect(&nextWatch, &QTimer::timeout, [&] {
        if (d.statusLabel->text().startsWith(QLatin1String("Connected!")) && d.totalBytesReceived() == next.size)
            loop.exit(0);
    });
    nextWatch.start(1);
    if (loop.exec() != 0)
        return 1;

    std::printf("%-16s %10lld %12lld %12lld %10lld %10lld %10s\n", row.name, stall,
                firstScreen >= 0 && lastByte >= 0 ? firstScreen - lastByte : -1, atEnd, peak / 1024, longest,
                resizeStall >= 0 ? QByteArray::number(resizeStall).constData() : "-");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList names;
    for (const Row &row : rows())
        names.append(QString::fromLatin1(row.name));
    char header[128];
    std::snprintf(header, sizeof header, "%-16s %10s %12s %12s %10s %10s %10s", "page", "stall ms", "1st screen",
                  "total ms", "peak MB", "leave ms", "resize ms");
    return Bench::runCases(names, [](const QString &name) {
        for (const Row &row : rows()) {
            if (name == QLatin1String(row.name))
                return runRow(row);
        }
        return 2;
    }, header);
}
