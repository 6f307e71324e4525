// Loads under an address-space limit, through the controller, offscreen,
// against a streaming Gopher server on loopback:
//   bench_memory [RUNS]        every row RUNS times (20), each run a process
//                              of its own; counts how the runs ended
//   bench_memory --child ROW   one run of one row (a name from the table)
//   bench_memory --measure     what pages of each kind cost the process, beside
//                              the estimate a page is refused by (each in a
//                              process of its own)
// A run starts the program, shows a small page, limits the address space to
// what the process has mapped plus the row's room and loads the row's item.
// It ends "in words" when the load fails with "Failed... (error 12)" and the
// next page still loads ("sentence": and the page says why); a crash is a
// signal; a hang is no end within 120 s.
// Pin the cores with taskset to see a machine of fewer.
#include "app/AppDelegate.h"
#include "support/StreamingGopherServer.h"
#include "support/TestGopherServer.h"
#include "view/PageBuilder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int HangMs = 120000;

struct Row {
    const char *name;
    const char *what;
    bool menu;
    qint64 size;   // items of a menu, bytes of a text
    qint64 roomMb; // address space left beside what is mapped at the start
};

const Row Rows[] = {
    {"menu", "menu of 1,000,000 items (48 MB), room 250 MB", true, 1000000, 250},
    {"text", "text of 400 MB, room 700 MB (the bytes fit, the page not)", false, 400 * MiB, 700},
    {"text-receiving", "text of 400 MB, room 250 MB (the bytes do not fit)", false, 400 * MiB, 250},
};

const char MenuItem[] = "1Item number 0000000\t/items/0000000\t127.0.0.1\t70\r\n";
constexpr qint64 MenuItemLength = sizeof MenuItem - 1;

// Items that all differ, each with a link target of its own (the item's
// number, in both runs of zeros of the pattern).
StreamingGopherServer::Fill menuItems()
{
    return [](qint64 offset, char *out, qint64 count) {
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = offset + i;
            const qint64 column = at % MenuItemLength;
            char c = MenuItem[column];
            if (c == '0') {
                // Places from the right within the run of seven.
                const qint64 place = (column < 20 ? 19 : 34) - column;
                qint64 n = at / MenuItemLength;
                for (qint64 k = 0; k < place; ++k)
                    n /= 10;
                c = char('0' + n % 10);
            }
            out[i] = c;
        }
    };
}

qint64 statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

template <typename Condition>
bool runUntil(Condition condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

int child(const QByteArray &name)
{
    const Row *row = nullptr;
    for (const Row &r : Rows)
        row = name == r.name ? &r : row;
    if (!row)
        return 2;
    StreamingGopherServer::Script script;
    script.size = row->menu ? row->size * MenuItemLength : row->size;
    script.chunk = MiB;
    script.fill = row->menu ? menuItems() : StreamingGopherServer::textLines(80);
    StreamingGopherServer server(script);
    TestGopherServer small;
    small.setReply("/small", "iSmall page\tfake\t(NULL)\t0\r\n");

    AppDelegate d;
    // The row's item is loaded as a page, however large.
    d.pageSizeLimit = std::numeric_limits<std::int64_t>::max();
    d.window->resize(800, 600);
    d.window->show();
    const auto load = [&](const QString &address) {
        d.addressBar->setText(address);
        d.goClicked();
        return runUntil([&] { return d.goButton->isEnabled(); }, HangMs);
    };
    if (!load(small.address(QStringLiteral("/small"))))
        return 3;

    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(statusField("VmSize:") + row->roomMb * MiB);
    setrlimit(RLIMIT_AS, &limited);
    const bool ended = load(server.address(QStringLiteral("/item")));
    const QString status = d.statusLabel->text();
    const QString page = d.contentView()->toPlainText().left(200);
    const bool next = ended && load(small.address(QStringLiteral("/small")));
    setrlimit(RLIMIT_AS, &saved);
    const bool words = status == QLatin1String("Failed... (error 12)") && next
                       && d.statusLabel->text().startsWith(QLatin1String("Connected!"));
    std::printf("OUTCOME %s%s: %s | %s\n", words ? "words" : "other", page.isEmpty() ? "" : " and a sentence",
                qPrintable(status), qPrintable(page));
    std::fflush(stdout);
    return 0;
}

int runAll(int runs)
{
    std::printf("%-60s %6s %9s %6s %6s %6s\n", "row", "words", "sentence", "crash", "hang", "other");
    for (const Row &row : Rows) {
        int words = 0, sentence = 0, crash = 0, hang = 0, other = 0;
        QString lastOther;
        for (int i = 0; i < runs; ++i) {
            QProcess run;
            run.setProcessChannelMode(QProcess::SeparateChannels);
            run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(row.name)});
            if (!run.waitForFinished(HangMs + 30000)) {
                run.kill();
                run.waitForFinished();
                ++hang;
                continue;
            }
            const QByteArray output = run.readAllStandardOutput();
            if (run.exitStatus() == QProcess::CrashExit)
                ++crash;
            else if (output.contains("OUTCOME words")) {
                ++words;
                sentence += output.contains("OUTCOME words and a sentence") ? 1 : 0;
            }
            else {
                ++other;
                lastOther = QString::fromLocal8Bit(output.trimmed());
            }
        }
        std::printf("%-60s %6d %9d %6d %6d %6d\n", row.what, words, sentence, crash, hang, other);
        if (!lastOther.isEmpty())
            std::printf("  last other: %s\n", qPrintable(lastOther.left(300)));
        std::fflush(stdout);
    }
    return 0;
}

// The address space and resident memory a page takes while it is built on a
// thread of its own, as the program builds it, against its estimate; each
// kind in a process of its own (kind -1: every kind).
int measure(int only)
{
    struct Kind {
        const char *what;
        QByteArray bytes;
        bool menu;
    };
    QList<Kind> kinds;
    {
        QByteArray links(1000000 * MenuItemLength, Qt::Uninitialized);
        menuItems()(0, links.data(), links.size());
        kinds.append({"menu, 1,000,000 items, each its own link target", links, true});
    }
    {
        QByteArray links;
        for (int i = 0; i < 1000000; ++i) {
            const QByteArray n = QByteArray::number(i % 10).repeated(7);
            links += "1Item number " + n + "\t/items/" + n + "\t127.0.0.1\t70\r\n";
        }
        kinds.append({"menu, 1,000,000 items, ten link targets", links, true});
    }
    {
        QByteArray info;
        for (int i = 0; i < 1000000; ++i)
            info += "iInformation line " + QByteArray::number(i) + "\tfake\t(NULL)\t0\r\n";
        kinds.append({"menu, 1,000,000 information lines", info, true});
    }
    {
        QByteArray names;
        for (int i = 0; i < 50000; ++i)
            names += "1" + QByteArray(1000, 'x') + QByteArray::number(i) + "\t/item/" + QByteArray::number(i) + "\th\t70\r\n";
        kinds.append({"menu, 50,000 items with 1000-character names", names, true});
    }
    {
        QByteArray text(300 * MiB, Qt::Uninitialized);
        StreamingGopherServer::textLines(80)(0, text.data(), text.size());
        kinds.append({"text, 300 MB of 80-character lines", text, false});
    }
    {
        QByteArray words(100 * MiB, 'a');
        for (qsizetype i = 7; i < words.size(); i += 8)
            words[i] = ' ';
        kinds.append({"text, 100 MB of words without line ends (wrapped)", words, false});
    }
    {
        kinds.append({"text, 100 MB of line feeds", QByteArray(100 * MiB, '\n'), false});
    }
    View::PageStyle style = View::pageStyle(QPalette());
    style.pageWidth = 800;
    const View::PageMetrics metrics = View::pageMetrics(style);
    if (only < 0) {
        std::printf("%-50s %10s %10s %12s %10s\n", "page", "space MB", "resident", "estimate MB", "estimate/space");
        std::fflush(stdout);
        for (int i = 0; i < kinds.size(); ++i) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            one.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), QString::number(i)});
            one.waitForFinished(-1);
        }
        return 0;
    }
    for (const Kind &kind : {kinds.at(only)}) {
        const qint64 space = statusField("VmSize:");
        const qint64 resident = statusField("VmRSS:");
        qint64 spaceAfter = 0, residentAfter = 0;
        std::unique_ptr<QTextDocument> document;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            const std::atomic<bool> cancelled{false};
            document.reset(View::buildPage(kind.bytes, style, metrics, cancelled, nullptr).document);
            spaceAfter = statusField("VmSize:");
            residentAfter = statusField("VmRSS:");
        }));
        thread->start();
        thread->wait();
        const qint64 estimate = View::pageCost(kind.bytes, kind.menu);
        std::printf("%-50s %10.0f %10.0f %12.0f %10.2f\n", kind.what, double(spaceAfter - space) / MiB,
                    double(residentAfter - resident) / MiB, double(estimate) / MiB,
                    double(estimate) / double(spaceAfter - space));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2).toLatin1());
    if (args.size() >= 2 && args.at(1) == QLatin1String("--measure"))
        return measure(args.size() == 3 ? args.at(2).toInt() : -1);
    return runAll(args.size() == 2 ? std::max(1, args.at(1).toInt()) : 20);
}
