#include "base/ProcessResources.h"

#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include <sys/resource.h>

namespace Process {

namespace {

// A "Name:   1234 kB" field of a /proc file, in bytes; -1 when missing.
std::int64_t procField(const char *path, QByteArrayView name)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name) && line.size() > name.size() && line.at(name.size()) == ':') {
            bool ok = false;
            const std::int64_t kb = line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? kb * 1024 : -1;
        }
    }
    return -1;
}

// What a resource limit leaves beside what is used of it.
std::int64_t leftUnder(int resource, std::int64_t used)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0)
        return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(limit.rlim_cur) - used;
}

} // namespace

std::int64_t memoryLeft()
{
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    left = std::min(left, leftUnder(RLIMIT_AS, procField("/proc/self/status", "VmSize")));
    left = std::min(left, leftUnder(RLIMIT_DATA, procField("/proc/self/status", "VmData")));
    if (const std::int64_t available = procField("/proc/meminfo", "MemAvailable"); available >= 0)
        left = std::min(left, available);
    return std::max<std::int64_t>(left, 0);
}

void startAllThreads(QThreadPool *pool)
{
    // Threads of the pool never end, so it never has to start one again.
    pool->setExpiryTimeout(-1);
    // As many tasks as threads, each held until all have started: the pool
    // gives each its own thread.
    struct Gate {
        std::atomic<int> arrived{0};
        QSemaphore open;
    };
    const auto gate = std::make_shared<Gate>();
    const int count = pool->maxThreadCount();
    for (int i = 0; i < count; ++i) {
        pool->start([gate, count] {
            if (++gate->arrived == count)
                gate->open.release(count);
            // A thread that could not start leaves the others waiting this
            // long, not for ever.
            gate->open.tryAcquire(1, 10000);
        });
    }
}

void startSharedThreads()
{
    static std::once_flag once;
    std::call_once(once, [] { startAllThreads(QThreadPool::globalInstance()); });
}

} // namespace Process
