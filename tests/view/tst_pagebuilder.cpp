#include "view/PageBuilder.h"
#include "view/PageRendering.h"

#include <QApplication>
#include <QPalette>
#include <QProcess>
#include <QSemaphore>
#include <QTest>
#include <QTextDocument>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Time enough for a build of several MB on a busy machine under the
// sanitizers; only ever reached when something is wrong.
constexpr int BuildMs = 60000;

View::PageStyle style()
{
    return View::pageStyle(QApplication::palette());
}

// Stands in for what keeps a response valid: tells when a build let go of
// it and on which thread, and with a gate holds the build's thread there
// (the build not ended) until the gate is opened.
struct Release {
    QSemaphore *gate = nullptr;
    std::atomic<int> arrived{0};
    std::atomic<bool> released{false};
    std::atomic<bool> onMainThread{false};

    std::shared_ptr<const void> holder()
    {
        QThread *main = QCoreApplication::instance()->thread();
        return std::shared_ptr<const void>(new int(0), [this, main](const int *held) {
            delete held;
            onMainThread = QThread::currentThread() == main;
            ++arrived;
            if (gate)
                gate->acquire();
            released = true;
        });
    }
};

// Until `done` or a while has passed, without running the event loop: what
// is posted to this thread stays queued.
bool waitWithoutEvents(const std::function<bool()> &done)
{
    for (int i = 0; i < 20000 && !done(); ++i)
        QThread::msleep(1);
    return done();
}

// Deletes the builder here. Should the delete wait for the gate, a watchdog
// opens it after a long while so that the test ends, failing: true when the
// delete returned with the gate still shut. The gate is open afterwards.
bool deletedBeforeTheGateOpened(PageBuilder *builder, QSemaphore &gate, int held)
{
    std::mutex mutex;
    std::condition_variable returned;
    bool deleted = false;
    std::atomic<bool> opened{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!returned.wait_for(lock, std::chrono::seconds(30), [&] { return deleted; })) {
            opened = true;
            gate.release(held);
        }
    });
    delete builder;
    const bool before = !opened;
    {
        const std::lock_guard lock(mutex);
        deleted = true;
    }
    returned.notify_all();
    watchdog.join();
    if (before)
        gate.release(held);
    return before;
}

// A text of about `size` bytes, several pieces and a first screen long.
QByteArray text(qsizetype size)
{
    return QByteArray("a line of a long text to build\n").repeated(size / 31 + 1);
}

// What a builder delivered.
struct Delivered {
    std::atomic<int> pages{0};
    std::atomic<int> firstScreens{0};
    PageBuilder::Done done()
    {
        return [this](View::BuiltPage page) {
            delete page.document;
            ++pages;
        };
    }
    View::FirstScreen firstScreen()
    {
        return [this](QTextDocument *document, bool) {
            delete document;
            ++firstScreens;
        };
    }
};

} // namespace

// A builder goes at once, whatever its builds are doing: nothing of them
// arrives afterwards, and what they hold is freed on their own threads.
class PageBuilderTest : public QObject {
    Q_OBJECT
private slots:
    // Every build thread held by other builders' builds: the builder's own
    // build waits in the queue, and deleting the builder does not wait for
    // a thread to come free.
    void deletedWhileQueuedBehindOthers()
    {
        QSemaphore gate;
        std::vector<std::unique_ptr<PageBuilder>> others;
        std::vector<std::unique_ptr<Release>> held;
        Delivered othersDelivered;
        // As many as there are build threads, each kept from ending.
        constexpr int Threads = 4;
        for (int i = 0; i < Threads; ++i) {
            held.push_back(std::make_unique<Release>());
            held.back()->gate = &gate;
            others.push_back(std::make_unique<PageBuilder>());
            others.back()->start(QByteArray("a short text\n"), style(), othersDelivered.done(), {},
                                 held.back()->holder());
        }
        QVERIFY(waitWithoutEvents([&] {
            for (const auto &release : held) {
                if (release->arrived == 0)
                    return false;
            }
            return true;
        }));

        Delivered delivered;
        Release release;
        auto *builder = new PageBuilder;
        builder->start(text(2 * 1024 * 1024), style(), delivered.done(), delivered.firstScreen(), release.holder());
        QVERIFY(deletedBeforeTheGateOpened(builder, gate, Threads));

        // The queued build lets go of what it holds, there, without a word.
        QTRY_VERIFY_WITH_TIMEOUT(release.released, BuildMs);
        QVERIFY(!release.onMainThread);
        QTRY_COMPARE_WITH_TIMEOUT(othersDelivered.pages.load(), Threads, BuildMs);
        for (const auto &other : held)
            QTRY_VERIFY_WITH_TIMEOUT(other->released, BuildMs);
        QCoreApplication::processEvents();
        QCOMPARE(delivered.pages.load(), 0);
        QCOMPARE(delivered.firstScreens.load(), 0);
    }

    // The page built and posted, the build not yet ended: the delete does
    // not wait for it to end, and the page posted never arrives (it is freed).
    void deletedWithItsPageOnTheWay()
    {
        QSemaphore gate;
        Release release;
        release.gate = &gate;
        Delivered delivered;
        auto *builder = new PageBuilder;
        builder->start(text(1024 * 1024), style(), delivered.done(), {}, release.holder());
        // The holder goes after the page is posted.
        QVERIFY(waitWithoutEvents([&] { return release.arrived == 1; }));
        QVERIFY(deletedBeforeTheGateOpened(builder, gate, 1));
        QTRY_VERIFY_WITH_TIMEOUT(release.released, BuildMs);
        QCoreApplication::processEvents();
        QCOMPARE(delivered.pages.load(), 0);
    }

    // Deleted while its build runs (its first screen shown, the rest being
    // built): the rest never arrives and the build's hold goes on its thread.
    void deletedWhileBuilding()
    {
        Release release;
        Delivered delivered;
        auto *builder = new PageBuilder;
        builder->start(text(16 * 1024 * 1024), style(), delivered.done(), delivered.firstScreen(), release.holder());
        QTRY_COMPARE_WITH_TIMEOUT(delivered.firstScreens.load(), 1, BuildMs);
        delete builder;
        QTRY_VERIFY_WITH_TIMEOUT(release.released, BuildMs);
        QVERIFY(!release.onMainThread);
        QCoreApplication::processEvents();
        QCOMPARE(delivered.pages.load(), 0);
    }

    // A build that outlives its builder's replacement: the new builder's
    // page arrives, the old one's never does.
    void newBuilderUnaffected()
    {
        Delivered old;
        Release oldRelease;
        auto *first = new PageBuilder;
        first->start(text(8 * 1024 * 1024), style(), old.done(), old.firstScreen(), oldRelease.holder());
        delete first;
        Delivered delivered;
        PageBuilder second;
        second.start(QByteArray("hello\n"), style(), delivered.done());
        QTRY_COMPARE_WITH_TIMEOUT(delivered.pages.load(), 1, BuildMs);
        QTRY_VERIFY_WITH_TIMEOUT(oldRelease.released, BuildMs);
        QCoreApplication::processEvents();
        QCOMPARE(old.pages.load(), 0);
        QCOMPARE(old.firstScreens.load(), 0);
    }

    // The program ends while pages are built, one for a builder already
    // gone and one for a builder that goes with the application: the builds
    // touch neither the application nor what went with it.
    void programEndsWhileBuilding()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--end-while-building")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

namespace {

int endWhileBuilding(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Delivered kept, gone;
    auto *staying = new PageBuilder(&app);
    auto *going = new PageBuilder;
    staying->start(text(32 * 1024 * 1024), style(), kept.done(), kept.firstScreen());
    going->start(text(32 * 1024 * 1024), style(), gone.done(), gone.firstScreen());
    // Both under way, past their first screens.
    for (int i = 0; i < 60000 && (kept.firstScreens == 0 || gone.firstScreens == 0); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    delete going;
    if (kept.firstScreens == 0 || gone.firstScreens == 0 || kept.pages != 0)
        return 1;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--end-while-building") == 0)
        return endWhileBuilding(argc, argv);
    QApplication app(argc, argv);
    PageBuilderTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagebuilder.moc"
