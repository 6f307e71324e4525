#include "pictures/PictureTask.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace Pictures {

// What a task's thread shares with the main thread. The owner pointer is
// read on the main thread only.
struct Task::Shared {
    QPointer<Task> owner;
};

namespace {

// Main thread only.
int runningSlots = 0;
QList<QPointer<Task>> waiting;

// Shared with the threads.
std::mutex exitLock;
bool applicationGone = false;
int liveThreads = 0;

// Runs when the application object goes away, after the program's own
// state is saved. A picture thread still running then may be inside a
// format plugin that the coming teardown unloads: end the process here
// rather than wait for the thread or let it crash.
void endWithoutWaiting()
{
    std::lock_guard<std::mutex> lock(exitLock);
    applicationGone = true;
    if (liveThreads > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

void lowerThreadPriority()
{
    // Linux threads have their own nice value; lowering it needs no rights.
    setpriority(PRIO_PROCESS, ::gettid(), 10);
}

} // namespace

Task::Task(Work work, int timeLimitMs, QObject *parent)
    : QObject(parent), work(std::move(work)), timeLimitMs(timeLimitMs), shared(std::make_shared<Shared>())
{
    static const bool registered = [] {
        qAddPostRoutine(endWithoutWaiting);
        return true;
    }();
    Q_UNUSED(registered);
    shared->owner = this;
}

Task::~Task()
{
    // Abandoned: the thread's result will find no owner.
    shared->owner = nullptr;
    leave();
}

int Task::runningThreads()
{
    std::lock_guard<std::mutex> lock(exitLock);
    return liveThreads;
}

void Task::start()
{
    if (phase != Phase::New)
        return;
    phase = Phase::Waiting;
    if (runningSlots < MaxRunning)
        run();
    else
        waiting.append(this);
}

void Task::run()
{
    phase = Phase::Running;
    ++runningSlots;
    if (timeLimitMs > 0) {
        limit = new QTimer(this);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this] {
            finish(QStringLiteral("it took longer than %1 seconds").arg(timeLimitMs / 1000.0));
        });
        limit->start(timeLimitMs);
    }
    {
        std::lock_guard<std::mutex> lock(exitLock);
        ++liveThreads;
    }
    try {
        std::thread([shared = shared, work = std::move(work)]() mutable {
            lowerThreadPriority();
            QString failure;
            try {
                work();
            } catch (const std::bad_alloc &) {
                failure = QStringLiteral("there is not enough memory");
            } catch (...) {
                failure = QStringLiteral("it failed");
            }
            try {
                // Frees what the work held here, not on the main thread.
                work = nullptr;
            } catch (...) {
            }
            std::lock_guard<std::mutex> lock(exitLock);
            if (!applicationGone) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [shared, failure] {
                    if (shared->owner)
                        shared->owner->finish(failure);
                }, Qt::QueuedConnection);
            }
            --liveThreads;
        }).detach();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(exitLock);
            --liveThreads;
        }
        QTimer::singleShot(0, this, [this] { finish(QStringLiteral("no thread could be started for it")); });
    }
}

void Task::finish(const QString &failure)
{
    if (phase != Phase::Running)
        return;
    leave();
    if (failure.isEmpty())
        emit done();
    else
        emit failed(failure);
}

void Task::leave()
{
    if (limit)
        limit->stop();
    if (phase == Phase::Waiting)
        waiting.removeAll(this);
    const bool heldSlot = phase == Phase::Running;
    phase = Phase::Over;
    if (!heldSlot)
        return;
    --runningSlots;
    // The next task in line takes the slot.
    while (!waiting.isEmpty() && runningSlots < MaxRunning) {
        QPointer<Task> next = waiting.takeFirst();
        if (next)
            next->run();
    }
}

} // namespace Pictures
