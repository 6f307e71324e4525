// Speed of the visit history on a two-year file of 150,000 visits: recording
// one visit, a click on a day in the history sheet, and a pruning pass. Then
// the longest main-thread stall (a 2 ms heartbeat timer on the main thread)
// of opening the sheet, a day click, an entry click, a keystroke in the
// search field and the first visit of a day, on three files: the two-year
// file, one day of 500,000 visits (29 MB) and 3.5 million visits (200 MB).
// Each step also shows how far the process's peak memory rose above what it
// held before the step (the worker's reading included).
// Also the days list of 300,000 days (dates, and keys that are no dates), and
// of 80,000 days in a file small enough to be read while the user waits,
// opened and scrolled to its end.
// Usage: bench_history [150k] [500k-day] [200mb] [300k-days] [300k-keys] [80k-days-1mb]
//        (all when none is named)
#include "app/AppDelegate.h"
#include "Heartbeat.h"
#include "history/HistoryLabels.h"
#include "history/HistorySheetLoader.h"
#include "history/HistoryStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QScrollBar>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDays = 730;
constexpr int kVisits = 150'000;

QByteArray twoYears(QDate lastDay)
{
    QByteArray bytes;
    bytes.reserve(kVisits * 64);
    int visit = 0;
    for (int day = 0; day < kDays; ++day) {
        const QDate date = lastDay.addDays(day - kDays + 1);
        bytes += '[' + date.toString(u"yyyy-MM-dd").toUtf8() + "]\n";
        const int today = kVisits / kDays + (day < kVisits % kDays ? 1 : 0);
        for (int i = 0; i < today; ++i, ++visit) {
            const int minute = i * 1440 / today;
            bytes += QTime(minute / 60, minute % 60).toString(u"HH:mm").toUtf8() + " - gopher://host"
                     + QByteArray::number(visit % 97) + ".example.org/1/menus/item" + QByteArray::number(visit) + '\n';
        }
    }
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The key of day (0 the oldest) of days days: dates up to lastDay, or keys
// that are no dates but sort the same way.
using DayKeys = std::function<QString(int day)>;
DayKeys datesUpTo(QDate lastDay, int days)
{
    return [lastDay, days](int day) { return lastDay.addDays(day - days + 1).toString(u"yyyy-MM-dd"); };
}
QString notADate(int day)
{
    return QStringLiteral("x%1").arg(day, 9, 10, QLatin1Char('0'));
}

// Visits spread evenly over days (keys from key), ending with the
// given day index and visit number in their address, so that a list shows
// whose entries it holds.
QByteArray visitsOverDays(const DayKeys &key, int days, int visits)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(visits) * 60 + days * 13);
    int visit = 0;
    for (int day = 0; day < days; ++day) {
        bytes += '[' + key(day).toUtf8() + "]\n";
        const int today = visits / days + (day < visits % days ? 1 : 0);
        for (int i = 0; i < today; ++i, ++visit) {
            const int minute = int(qint64(i) * 1440 / today);
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d", minute / 60, minute % 60);
            bytes += time;
            bytes += " - gopher://host" + QByteArray::number(visit % 97) + ".example.org/1/d"
                     + QByteArray::number(day) + "/item" + QByteArray::number(visit) + '\n';
        }
    }
    return bytes;
}

// Resident memory of this process in MB: now, or its peak since the last
// resetPeak() (Linux keeps the peak; writing 5 to clear_refs restarts it).
double residentMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Runs the event loop until done() holds (checked every millisecond), then
// 100 ms more. False when done() did not come within the time limit.
bool runUntil(const std::function<bool()> &done, int limitMs = 120'000)
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    bool reached = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!reached && done()) {
            reached = true;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        } else if (!reached && elapsed.elapsed() > limitMs) {
            loop.quit();
        }
    });
    poll.start(1);
    loop.exec();
    return reached;
}

struct Figures {
    double median = 0, worst = 0;
};

template <typename Setup, typename Work>
Figures measure(int runs, Setup setup, Work work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        setup();
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void report(const char *what, Figures f, double goal)
{
    std::printf("%-58s median %8.2f ms  worst %8.2f ms  (goal < %g ms)\n", what, f.median, f.worst, goal);
}


// The history sheet has finished every piece of work it started.
bool sheetSettled(const AppDelegate &d)
{
    return !d.historySheetLoader->isBusy();
}

QString firstLine(const QTextEdit *view)
{
    return view->document()->firstBlock().text();
}

void clickLine(QTextEdit *view, int line)
{
    const QTextBlock block = view->document()->findBlockByNumber(line);
    if (!block.isValid())
        qFatal("no line %d to click", line);
    const QRect rect = view->cursorRect(QTextCursor(block));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 20, rect.center().y()));
}

// Longest stall of each step on the history file bytes, of days days with
// keys from key (recorded at lastDay).
void measureStalls(const char *name, const QByteArray &bytes, QDate lastDay, int days, const DayKeys &key)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/Quillmere");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/history.history");
    writeFile(path, bytes);
    std::printf("\n%s: %.1f MB, %d day(s)\n", name, bytes.size() / 1e6, days);
    std::fflush(stdout);

    QDateTime now(lastDay, QTime(18, 0));
    AppDelegate d;
    d.historyStore = std::make_shared<HistoryStore>(folder, [&now] { return now; });
    d.window->resize(900, 640);
    d.window->show();
    Heartbeat heartbeat;
    const auto row = [&](const char *what, const std::function<void()> &step, const std::function<bool()> &done) {
        runUntil([] { return true; });
        const bool peakReset = resetPeak();
        const double before = residentMb("VmRSS");
        heartbeat.reset();
        QElapsedTimer total;
        total.start();
        step();
        const bool reached = runUntil([&] { return sheetSettled(d) && done(); });
        const double totalMs = double(total.nsecsElapsed()) / 1e6 - 100;
        const double peak = residentMb("VmHWM");
        std::printf("  %-34s longest stall %8.1f ms   done after %8.1f ms   peak %6.0f MB (+%.0f)%s%s\n", what,
                    heartbeat.worstMs(), totalMs, peak, peak - before, peakReset ? "" : " since start",
                    reached ? "" : "   NOT DONE");
        std::fflush(stdout);
    };

    const QString dayKey = key(days - 1 - std::min(days - 1, 3));
    const QString dayMark = QStringLiteral("/d%1/").arg(days - 1 - std::min(days - 1, 3));
    QTextEdit *dayList = d.HistoryDatecontentView;
    QScrollBar *dayBar = dayList->verticalScrollBar();
    const auto lastDayDrawn = [&] {
        return d.historySheetLoader->firstDrawnDate() + d.historySheetLoader->drawnDates() == days;
    };
    const auto firstDayInView = [&] { return d.historySheetLoader->firstDrawnDate() == 0 && dayBar->value() == 0; };
    const bool noVisits = !bytes.contains(" - ");
    const auto showsDay = [&](int day) {
        return noVisits || firstLine(d.HistorycontentView).contains(QStringLiteral("/d%1/").arg(day));
    };
    for (int run = 0; run < 2; ++run) {
        d.HistorySearchField->clear();
        row("open History", [&] { d.showHistoryPanel(); }, [&] {
            return d.historySheetLoader->shownDates().size() == days && showsDay(days - 1);
        });
        // The thumb held at the bottom of the days list until the last day
        // is drawn, then at its top until the first is in view again.
        QTimer dragging;
        int thumbAt = 0;
        QObject::connect(&dragging, &QTimer::timeout, [&] { dayBar->setValue(thumbAt < 0 ? dayBar->maximum() : thumbAt); });
        thumbAt = -1;
        row("scroll the days to their end", [&] { dragging.start(5); }, lastDayDrawn);
        dragging.stop();
        dayBar->setValue(dayBar->maximum());
        row("click on the last day", [&] { clickLine(dayList, dayList->document()->blockCount() - 2); },
            [&] { return d._hSelDate() == key(0) && showsDay(0); });
        thumbAt = 0;
        row("scroll the days back to their start", [&] { dragging.start(5); }, firstDayInView);
        dragging.stop();
        row("day click", [&] { clickLine(d.HistoryDatecontentView, std::min(days - 1, 3)); },
            [&] { return d._hSelDate() == dayKey && (noVisits || firstLine(d.HistorycontentView).contains(dayMark)); });
        if (!noVisits) {
            const int entry = d.historySheetLoader->shownEntries().size() > 1 ? 1 : 0;
            row("entry click", [&] { clickLine(d.HistorycontentView, entry); }, [&] { return d._hSelIdx() == entry; });
            // The thumb held at the bottom of the entries list until the
            // day's last visit is drawn; then a click on it.
            QScrollBar *entryBar = d.HistorycontentView->verticalScrollBar();
            QTimer entryDragging;
            QObject::connect(&entryDragging, &QTimer::timeout, [&] { entryBar->setValue(entryBar->maximum()); });
            const qsizetype shown = d.historySheetLoader->shownEntries().size();
            row("scroll the entries to their end", [&] { entryDragging.start(5); },
                [&] { return d.historySheetLoader->firstDrawnEntry() + d.historySheetLoader->drawnEntries() == shown; });
            entryDragging.stop();
            entryBar->setValue(entryBar->maximum());
            row("then click on the last entry",
                [&] { clickLine(d.HistorycontentView, d.HistorycontentView->document()->blockCount() - 2); },
                [&] { return d._hSelIdx() == shown - 1; });
        }
        row("keystroke in the search field", [&] { QTest::keyClick(d.HistorySearchField, '7'); }, [&] {
            return firstLine(d.HistorycontentView).contains(u'7') || firstLine(d.HistorycontentView).isEmpty();
        });
        d.CloseHistoryClicked();
        now = QDateTime(lastDay.addDays(1), QTime(0, 5));
        row("first visit of a day", [&] { d.writeHistoryEntry(QStringLiteral("gopher://host.example.org/1/new")); },
            [] { return true; });
        d.historyPrunePool->waitForDone();
        now = QDateTime(lastDay, QTime(18, 0));
        writeFile(path, bytes);
    }
}

// Time of each store operation and of a day click on the two-year file.
void measureTimes()
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/Quillmere");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/history.history");
    const QDate lastDay(2026, 3, 10);
    const QByteArray history = twoYears(lastDay);
    writeFile(path, history);
    std::printf("history: %d visits over %d days, %.1f MB\n\n", kVisits, kDays, history.size() / 1e6);

    QDateTime now(lastDay, QTime(18, 0));
    auto store = std::make_shared<HistoryStore>(folder, [&now] { return now; });
    const auto restore = [&] { writeFile(path, history); };

    report("record a visit (day header present)",
           measure(50, restore, [&] { store->writeHistoryEntry(QStringLiteral("gopher://host.example.org/1/new")); }), 5);
    report("record the first visit of a day (header absent)", measure(50, [&] {
        restore();
        now = QDateTime(lastDay.addDays(1), QTime(0, 5));
    }, [&] { store->writeHistoryEntry(QStringLiteral("gopher://host.example.org/1/new")); }), 5);
    now = QDateTime(lastDay, QTime(18, 0));

    const QString someDay = lastDay.addDays(-100).toString(u"yyyy-MM-dd");
    report("day click, store only: 2 x historyDates, labels, entries", measure(30, restore, [&] {
        const QStringList first = store->historyDates();
        const QStringList dates = store->historyDates();
        const HistoryDayLabels labels;
        QStringList shown;
        for (const QString &day : dates)
            shown.append(labels.labelForDate(day));
        const QStringList entries = store->entriesForDate(someDay);
        if (first.size() != kDays || shown.size() != kDays || entries.isEmpty())
            qFatal("unexpected history");
    }), 50);

    {
        AppDelegate d;
        d.historyStore = store;
        d.window->show();
        // Until the sheet has drawn what it went to read (off the main thread).
        const auto settle = [&] {
            while (d.historySheetLoader->isBusy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        d.showHistoryPanel();
        settle();
        QTextEdit *days = d.HistoryDatecontentView;
        const int line = 100;
        report("day click in the open sheet, until both lists drawn", measure(30, [&] {
            QTextCursor top(days->document());
            days->setTextCursor(top);
            settle();
        }, [&] {
            QTextCursor cursor(days->document()->findBlockByNumber(line));
            days->setTextCursor(cursor); // runs dateSelChanged
            settle();
        }), 50);
        if (d._hSelDate() != lastDay.addDays(-line).toString(u"yyyy-MM-dd"))
            qFatal("day click missed: %s", qPrintable(d._hSelDate().value_or(QString())));
        d.CloseHistoryClicked();
    }

    report("pruning pass, nothing to drop", measure(20, restore, [&] { store->pruneHistory(); }), 200);
    report("pruning pass, oldest day dropped (rewrite)", measure(20, [&] {
        restore();
        // Two years after the second day's start: exactly the first day goes.
        now = QDateTime(lastDay.addDays(-kDays + 2), QTime(0, 0)).addYears(2);
    }, [&] { store->pruneHistory(); }), 200);
    QFile check(path);
    check.open(QIODevice::ReadOnly);
    if (check.size() >= history.size())
        qFatal("pruning dropped nothing");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        measureTimes();
        files = {QStringLiteral("150k"), QStringLiteral("200mb"), QStringLiteral("500k-day"), QStringLiteral("300k-days"),
                 QStringLiteral("300k-keys"), QStringLiteral("80k-days-1mb")};
    }
    std::printf("\nlongest main-thread stall per step (goal: 50 ms on the 150k and the many-day files, 250 ms on the others)\n");
    const QDate lastDay(2026, 3, 10);
    for (const QString &file : std::as_const(files)) {
        const auto stalls = [&](const char *name, int days, int visits, bool dates = true) {
            const DayKeys key = dates ? datesUpTo(lastDay, days) : DayKeys(notADate);
            measureStalls(name, visitsOverDays(key, days, visits), lastDay, days, key);
        };
        if (file == QLatin1String("150k"))
            stalls("150,000 visits over two years", kDays, kVisits);
        else if (file == QLatin1String("500k-day"))
            stalls("500,000 visits in one day", 1, 500'000);
        else if (file == QLatin1String("200mb"))
            stalls("3.5 million visits over two years", kDays, 3'500'000);
        else if (file == QLatin1String("300k-days"))
            stalls("300,000 days of one visit each", 300'000, 300'000);
        else if (file == QLatin1String("300k-keys"))
            stalls("300,000 days whose keys are no dates", 300'000, 300'000, false);
        else if (file == QLatin1String("80k-days-1mb"))
            stalls("80,000 days in a file read at once", 80'000, 0);
        else
            qFatal("unknown file %s", qPrintable(file));
    }
    return 0;
}
