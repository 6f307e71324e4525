// Speed of the visit history on a two-year file of 150,000 visits: recording
// one visit, a click on a day in the history sheet, and a pruning pass.
#include "app/AppDelegate.h"
#include "history/HistoryLabels.h"
#include "history/HistoryStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>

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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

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
        d.showHistoryPanel();
        QTextEdit *days = d.HistoryDatecontentView;
        const int line = 100;
        report("day click in the open sheet (dateSelChanged, redraws)", measure(30, [&] {
            QTextCursor top(days->document());
            days->setTextCursor(top);
        }, [&] {
            QTextCursor cursor(days->document()->findBlockByNumber(line));
            days->setTextCursor(cursor); // runs dateSelChanged
        }), 50);
        if (d._hSelDate != lastDay.addDays(-line).toString(u"yyyy-MM-dd"))
            qFatal("day click missed: %s", qPrintable(d._hSelDate.value_or(QString())));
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
    return 0;
}
