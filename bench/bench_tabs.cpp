// Tabs, offscreen, against Gopher servers on loopback that run in threads of
// their own:
//   bench_tabs               every row: each run a process of its own, the
//                            median of the runs (5 unless told: --runs N)
//   bench_tabs --run ROW     one run of one row, its figures on one line
// The rows:
//   switch-100k   two tabs of a 100,000-item menu, switched between 50 times
//                 (50 ms apart): the longest gap of a 2 ms timer on the main
//                 thread over the switches, and the median time from the
//                 switch to the end of the new tab's first paint. The second
//                 tab loads in the background: its first show (the switch
//                 before those 50) is given apart.
//   background    a 64 MiB text loaded and built in a background tab while
//                 the current tab shows a menu of 200 items: the longest gap
//                 from the start of the load until 300 ms after its page is
//                 built, and how long the background load took.
//   memory-20     resident memory of the whole process (VmRSS) with one tab
//                 of a 200-item menu, and with 20 (each shown once as it
//                 loads), each after 1 s of rest: the difference.
//   hand-over     the program running with its home page; the real program
//                 started again with an address: from that start until the
//                 running one took the request, until the first paint of a
//                 new tab's view (when the address opens in one), and until
//                 the first paint of the page of the address; when the
//                 second process ended (its exit status must be 0); and the
//                 longest gap of a 2 ms timer in the running program meanwhile;
//                 and the running program's own part: from the request taken
//                 to the page drawn.
//                 The second start is the real program, offscreen as well.
//   close-building  a background tab closed while its 64 MiB text is built:
//                 the longest gap of a 2 ms timer from just before the close
//                 until 300 ms after it, and how long the close itself took.
//   close-queued  the same, while four other background tabs build 64 MiB
//                 texts, so that the closed tab's build waits behind theirs.
//   close-shown   the same for a background tab whose 64 MiB text is built
//                 and shown.
#include "BenchMenu.h"
#include "Heartbeat.h"
#include "app/AppDelegate.h"
#include "app/HandOverReceiver.h"
#include "app/SingleInstance.h"
#include "gopher/Transfer.h"
#include "support/StreamingGopherServer.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int LoadMs = 300000;

// Serves the same bytes to every request.
StreamingGopherServer::Script serving(const QByteArray &bytes)
{
    auto shared = std::make_shared<QByteArray>(bytes);
    StreamingGopherServer::Script script;
    script.size = shared->size();
    script.chunk = 256 * 1024;
    script.fill = [shared](qint64 offset, char *out, qint64 count) {
        std::memcpy(out, shared->constData() + offset, size_t(count));
    };
    return script;
}

// Paragraphs of 70-column lines, a blank line after each, for `size` bytes.
StreamingGopherServer::Script book(qint64 size)
{
    const QByteArray words = "the quick brown fox jumps over a lazy dog while gophers dig their "
                             "burrows under quiet meadows and old servers keep answering ";
    QByteArray period;
    qint64 w = 0;
    for (int paragraph = 0; paragraph < 7; ++paragraph) {
        for (int line = 0; line < 6 + paragraph % 3; ++line) {
            QByteArray text;
            while (text.size() < 70)
                text += words.at(w++ % words.size());
            period += text.trimmed() + '\n';
        }
        period += '\n';
    }
    auto shared = std::make_shared<QByteArray>(period);
    StreamingGopherServer::Script script;
    script.size = size;
    script.chunk = 256 * 1024;
    script.fill = [shared](qint64 offset, char *out, qint64 count) {
        while (count > 0) {
            const qint64 at = offset % shared->size();
            const qint64 n = std::min<qint64>(count, shared->size() - at);
            std::memcpy(out, shared->constData() + at, size_t(n));
            out += n;
            offset += n;
            count -= n;
        }
    };
    return script;
}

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

void rest(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` says so (checked on every signal that
// calls `check`) or the time is up; false then.
bool waitUntil(const std::function<bool()> &done, int ms = LoadMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Opens the address on the page as typed, and waits until its page is built
// and shown (or the load fails: false).
bool load(Page *page, const QString &address)
{
    bool finished = false, failed = false;
    QEventLoop loop;
    const QMetaObject::Connection shown = QObject::connect(page, &Page::loadFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    const QMetaObject::Connection lost = QObject::connect(page, &Page::loadFailed, &loop, [&] {
        failed = true;
        loop.quit();
    });
    if (!page->open(address, std::nullopt, Page::Opening(Page::Reading::Typed, Page::Record::Push)))
        return false;
    QTimer::singleShot(LoadMs, &loop, &QEventLoop::quit);
    if (!finished && !failed)
        loop.exec();
    QObject::disconnect(shown);
    QObject::disconnect(lost);
    if (!finished)
        std::fprintf(stderr, "%s: %s\n", qPrintable(address), qPrintable(page->status().text));
    return finished;
}

// Tells when a widget has been painted: `painted` runs once the paint and
// whatever the event loop did with it are over.
class PaintWatch : public QObject {
public:
    std::function<void(QObject *)> painted;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && painted) {
            QPointer<QObject> target(watched);
            QTimer::singleShot(0, this, [this, target] {
                if (target && painted)
                    painted(target);
            });
        }
        return false;
    }
};

struct Program {
    AppDelegate d;
    BrowserWindow *window() const { return d.mainWindow; }
    Program()
    {
        d.window->resize(1000, 700);
        d.window->show();
        QApplication::processEvents();
    }
};

int switching()
{
    StreamingGopherServer server(serving(menuBytes(100000)));
    Program p;
    Page *first = p.window()->currentPage();
    if (!load(first, server.address(QStringLiteral("/1/first"))))
        return 1;
    // Loaded in the background, as a link opened in a new tab: the first
    // switch shows it for the first time.
    Page *second = p.window()->newPage();
    if (!load(second, server.address(QStringLiteral("/1/second"))))
        return 1;
    rest(500);

    PaintWatch watch;
    for (Page *page : {first, second})
        page->view()->viewport()->installEventFilter(&watch);
    QElapsedTimer clock;
    clock.start();
    std::vector<double> times;
    qint64 switchedAt = -1;
    watch.painted = [&](QObject *viewport) {
        if (switchedAt >= 0 && viewport == p.window()->currentPage()->view()->viewport()) {
            times.push_back(double(clock.nsecsElapsed() - switchedAt) / 1e6);
            switchedAt = -1;
        }
    };
    Heartbeat beat;
    rest(100);
    double firstStall = 0;
    beat.reset();
    for (int i = 0; i <= 50; ++i) {
        switchedAt = clock.nsecsElapsed();
        p.window()->showPage(p.window()->currentPage() == first ? second : first);
        if (!waitUntil([&] { return switchedAt < 0; }, 10000)) {
            std::fprintf(stderr, "switch %d: the tab was never painted\n", i);
            return 1;
        }
        rest(50);
        if (i == 0) {
            firstStall = beat.worstMs();
            beat.reset();
        }
    }
    const double stall = beat.worstMs();
    const double firstTime = times.front();
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    std::printf("%.2f %.2f %.2f %.2f %.2f\n", stall, times[times.size() / 2], times.back(), firstStall, firstTime);
    return 0;
}

int background()
{
    StreamingGopherServer menus(serving(menuBytes(200)));
    StreamingGopherServer text(book(64 * MiB));
    Program p;
    Page *front = p.window()->currentPage();
    if (!load(front, menus.address(QStringLiteral("/1/front"))))
        return 1;
    rest(500);
    const QString status = p.d.statusLabel->text();
    const QString address = p.d.addressBar->text();
    QElapsedTimer clock;
    Heartbeat beat;
    rest(100);
    Page *back = p.window()->newPage();
    beat.reset();
    clock.start();
    if (!load(back, text.address(QStringLiteral("/0/book"))))
        return 1;
    const double took = double(clock.nsecsElapsed()) / 1e6;
    rest(300);
    const double stall = beat.worstMs();
    // The window kept showing the tab in front.
    if (p.d.statusLabel->text() != status || p.d.addressBar->text() != address
        || p.window()->currentPage() != front) {
        std::fprintf(stderr, "the background load showed in the window: %s\n", qPrintable(p.d.statusLabel->text()));
        return 1;
    }
    std::printf("%.2f %.0f\n", stall, took);
    return 0;
}

int memory()
{
    StreamingGopherServer menus(serving(menuBytes(200)));
    Program p;
    if (!load(p.window()->currentPage(), menus.address(QStringLiteral("/1/tab/1"))))
        return 1;
    rest(1000);
    const qint64 one = residentKiB();
    for (int i = 2; i <= 20; ++i) {
        Page *page = p.window()->newPage();
        p.window()->showPage(page);
        if (!load(page, menus.address(QStringLiteral("/1/tab/%1").arg(i))))
            return 1;
        QApplication::processEvents();
    }
    rest(1000);
    const qint64 twenty = residentKiB();
    if (p.window()->pages().size() != 20)
        return 1;
    std::printf("%.1f %.1f %.1f\n", double(twenty - one) / 1024, double(one) / 1024, double(twenty) / 1024);
    return 0;
}

int handOver()
{
    StreamingGopherServer menus(serving(menuBytes(200)));
    SingleInstance instance;
    if (instance.claim({}) != SingleInstance::Claim::Running) {
        std::fprintf(stderr, "no socket to listen on in %s\n", qPrintable(SingleInstance::defaultFolder()));
        return 1;
    }
    // As the program starts.
    AppDelegate d;
    d.homeAddress = menus.address(QStringLiteral("/1/home"));
    auto *receiver = new HandOverReceiver(*d.browser, instance);
    d.window->resize(1000, 700);
    d.window->show();
    d.applicationDidFinishLaunching();
    receiver->launched();
    BrowserWindow *window = d.mainWindow;
    if (!waitUntil([&] { return window->currentPage()->status().text.startsWith(QLatin1String("Connected!")); }))
        return 1;
    rest(1000);

    const QString address = menus.address(QStringLiteral("/1/handed/over"));
    QElapsedTimer clock;
    double taken = -1, tabDrawn = -1, pageDrawn = -1, ended = -1;
    PaintWatch watch;
    QList<Page *> before = window->pages();
    QPointer<Page> shown;
    QObject::connect(&instance, &SingleInstance::requested, &watch, [&] {
        if (taken < 0)
            taken = double(clock.nsecsElapsed()) / 1e6;
    });
    const auto follow = [&](Page *page) {
        page->view()->viewport()->installEventFilter(&watch);
        QObject::connect(page, &Page::loadFinished, &watch, [&, page] {
            if (page->loadAddress().contains(QLatin1String("/handed/over")))
                shown = page;
        });
    };
    for (Page *page : before)
        follow(page);
    QObject::connect(window, &BrowserWindow::pageAdded, &watch, follow);
    watch.painted = [&](QObject *viewport) {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        for (Page *page : window->pages()) {
            if (page->view()->viewport() != viewport)
                continue;
            if (tabDrawn < 0 && !before.contains(page) && page == window->currentPage())
                tabDrawn = now;
            if (pageDrawn < 0 && page == shown)
                pageDrawn = now;
        }
    };

    Heartbeat beat;
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&second, &QProcess::finished, &watch, [&] { ended = double(clock.nsecsElapsed()) / 1e6; });
    beat.reset();
    clock.start();
    second.start(QStringLiteral(QUILLMERE_BINARY_DIR "/quillmere"), {address});
    if (!waitUntil([&] { return pageDrawn >= 0 && ended >= 0; }, 20000)) {
        std::fprintf(stderr, "the handed-over page was never drawn (status %s)\n",
                     qPrintable(window->currentPage()->status().text));
        return 1;
    }
    if (second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0) {
        std::fprintf(stderr, "the second start ended with %d\n", second.exitCode());
        return 1;
    }
    const auto figure = [](double ms) { return ms >= 0 ? QByteArray::number(ms, 'f', 1) : QByteArray("-"); };
    std::printf("%s %s %s %s %.1f %.1f\n", figure(taken).constData(), figure(tabDrawn).constData(),
                figure(pageDrawn).constData(), figure(ended).constData(), beat.worstMs(), pageDrawn - taken);
    return 0;
}

// Closes the tab: the longest stall from just before until 300 ms after, and
// how long the close took.
int closeMeasured(BrowserWindow *window, Page *closed)
{
    Heartbeat beat;
    rest(100);
    beat.reset();
    QElapsedTimer clock;
    clock.start();
    if (!window->closePage(closed))
        return 1;
    const double took = double(clock.nsecsElapsed()) / 1e6;
    rest(300);
    const double stall = beat.worstMs();
    std::printf("%.2f %.2f\n", stall, took);
    return 0;
}

// Closes a background tab while its 64 MiB text is built (after `others`
// background tabs have started building theirs, all still building).
int closeBuilding(int others)
{
    StreamingGopherServer menus(serving(menuBytes(200)));
    StreamingGopherServer text(book(64 * MiB));
    Program p;
    if (!load(p.window()->currentPage(), menus.address(QStringLiteral("/1/front"))))
        return 1;
    rest(500);
    std::vector<Page *> building;
    auto ended = std::make_shared<int>(0);
    QObject watch;
    const auto open = [&](const QString &selector) {
        Page *page = p.window()->newPage();
        QObject::connect(page, &Page::loadFinished, &watch, [ended] { ++*ended; });
        QObject::connect(page, &Page::loadFailed, &watch, [ended] { ++*ended; });
        if (!page->open(text.address(selector), std::nullopt, Page::Opening(Page::Reading::Typed, Page::Record::Push)))
            return static_cast<Page *>(nullptr);
        return page;
    };
    // Received in full: its build is queued or running.
    const auto received = [](Page *page) { return page->transfer() && !page->transfer()->running(); };
    for (int i = 0; i < others; ++i) {
        Page *page = open(QStringLiteral("/0/other/%1").arg(i));
        if (!page)
            return 1;
        building.push_back(page);
    }
    if (!waitUntil([&] { return std::all_of(building.begin(), building.end(), received); }))
        return 1;
    Page *closed = open(QStringLiteral("/0/closed"));
    if (!closed || !waitUntil([&] { return received(closed); }))
        return 1;
    if (*ended != 0) {
        std::fprintf(stderr, "a build ended before the tab was closed\n");
        return 1;
    }
    return closeMeasured(p.window(), closed);
}

int closeShown()
{
    StreamingGopherServer menus(serving(menuBytes(200)));
    StreamingGopherServer text(book(64 * MiB));
    Program p;
    if (!load(p.window()->currentPage(), menus.address(QStringLiteral("/1/front"))))
        return 1;
    Page *closed = p.window()->newPage();
    if (!load(closed, text.address(QStringLiteral("/0/closed"))))
        return 1;
    rest(1000);
    return closeMeasured(p.window(), closed);
}

int closeBuildingAlone()
{
    return closeBuilding(0);
}

int closeQueued()
{
    return closeBuilding(4);
}

struct Figure {
    const char *name;
    const char *goal; // "" when the figure has none
};

struct Row {
    const char *name;
    int (*run)();
    std::vector<Figure> figures;
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> all{
        {"switch-100k", switching,
         {{"longest stall ms", "<= 16"}, {"switch ms, median", "<= 16"}, {"switch ms, slowest", ""},
          {"first show stall ms", "<= 16"}, {"first show ms", ""}}},
        {"background", background, {{"longest stall ms", "<= 50"}, {"background load ms", ""}}},
        {"memory-20", memory, {{"extra resident MB", "<= 150"}, {"one tab MB", ""}, {"20 tabs MB", ""}}},
        {"hand-over", handOver,
         {{"request taken ms", ""}, {"new tab drawn ms", "<= 300"}, {"page drawn ms", "<= 300"},
          {"second ended ms", "<= 1000"}, {"longest stall ms", ""}, {"request to drawn ms", ""}}},
        {"close-building", closeBuildingAlone, {{"longest stall ms", "<= 16"}, {"close ms", ""}}},
        {"close-queued", closeQueued, {{"longest stall ms", "<= 16"}, {"close ms", ""}}},
        {"close-shown", closeShown, {{"longest stall ms", "<= 16"}, {"close ms", ""}}},
    };
    return all;
}

// The median of each figure over the runs; "-" where a run had none.
int measure(const Row &row, int runs)
{
    std::vector<std::vector<double>> values(row.figures.size());
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setReadChannel(QProcess::StandardOutput);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), QString::fromLatin1(row.name)});
        child.waitForFinished(-1);
        std::fputs(child.readAllStandardError().constData(), stderr);
        const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
            || fields.size() != qsizetype(row.figures.size())) {
            std::printf("%-14s failed\n", row.name);
            std::fflush(stdout);
            return 1;
        }
        for (std::size_t i = 0; i < row.figures.size(); ++i) {
            bool ok = false;
            const double value = fields.at(qsizetype(i)).toDouble(&ok);
            if (ok)
                values[i].push_back(value);
        }
    }
    for (std::size_t i = 0; i < row.figures.size(); ++i) {
        std::vector<double> &v = values[i];
        std::sort(v.begin(), v.end());
        const QByteArray median = v.empty() ? "-" : QByteArray::number(v[v.size() / 2], 'f', 1);
        const QByteArray worst = v.empty() ? "-" : QByteArray::number(v.back(), 'f', 1);
        std::printf("%-14s %-22s %10s %10s %8s\n", i == 0 ? row.name : "", row.figures[i].name, median.constData(),
                    worst.constData(), row.figures[i].goal);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Folders of its own: nothing is recorded into the reader's history or
    // settings, and the hand-over reaches only the program started here.
    QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("QUILLMERE_BENCH_HOME")) {
        qputenv("QUILLMERE_BENCH_HOME", home.path().toLocal8Bit());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = QDir(home.path()).filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, folder.toLocal8Bit());
        }
        qputenv("QUILLMERE_UPDATE_HOST", "");
    }
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    if (args.size() == 2 && args.first() == QLatin1String("--run")) {
        for (const Row &row : rows()) {
            if (args.at(1) == QLatin1String(row.name))
                return row.run();
        }
        std::fprintf(stderr, "unknown row %s\n", qPrintable(args.at(1)));
        return 2;
    }
    int runs = 5;
    if (args.size() >= 2 && args.first() == QLatin1String("--runs")) {
        runs = std::max(1, args.at(1).toInt());
        args = args.mid(2);
    }
    std::printf("%-14s %-22s %10s %10s %8s\n", "row", "figure", "median", "worst", "goal");
    std::fflush(stdout);
    int failures = 0;
    for (const Row &row : rows()) {
        if (args.isEmpty() || args.contains(QLatin1String(row.name)))
            failures += measure(row, runs);
    }
    return failures == 0 ? 0 : 1;
}
