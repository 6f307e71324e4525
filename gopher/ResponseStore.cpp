#include "gopher/ResponseStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gopher {

struct ResponseStore::File {
    int fd = -1;
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct ResponseStore::Mapped::Mapping {
    void *address = MAP_FAILED;
    size_t length = 0;
    ~Mapping()
    {
        if (address != MAP_FAILED)
            ::munmap(address, length);
    }
};

namespace {

// A file that no one can open by name: O_TMPFILE where the file system has
// it, else a new name removed at once.
int namelessFile(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray pattern = path + "/.response-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.constData());
    return fd;
}

bool writeAll(int fd, const char *bytes, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(std::min<qint64>(count, 64 * 1024 * 1024)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= written;
    }
    return true;
}

} // namespace

QString ResponseStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillmere");
}

ResponseStore ResponseStore::held(const QByteArray &bytes)
{
    ResponseStore store;
    store.byteCount = bytes.size();
    store.memory = bytes;
    return store;
}

ResponseStore ResponseStore::keep(const QByteArray &bytes, const QString &folder)
{
    // A file-size limit (ulimit -f) would end the whole process with SIGXFSZ
    // at the first write past it; ignored, the write fails with EFBIG and the
    // bytes stay in memory. A handler of the program's own stays.
    static std::once_flag ignoring;
    std::call_once(ignoring, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGXFSZ, SIG_IGN);
    });
    ResponseStore store;
    store.byteCount = bytes.size();
    if (bytes.isEmpty())
        return store;
    const QString where = folder.isEmpty() ? defaultFolder() : folder;
    QDir().mkpath(where);
    auto made = std::make_shared<File>();
    made->fd = namelessFile(where);
    const auto page = qint64(sysconf(_SC_PAGESIZE));
    store.lead = qint64(std::uintptr_t(bytes.constData()) % std::uintptr_t(page));
    store.origin = std::uintptr_t(bytes.constData());
    // A hole up to the lead: it takes no room on the disk.
    if (made->fd >= 0 && store.lead > 0 && ::lseek(made->fd, store.lead, SEEK_SET) != store.lead) {
        ::close(made->fd);
        made->fd = -1;
    }
    // A full disk (or a file-size limit) shows only here: then the bytes stay
    // in memory, and nothing is left behind on the disk.
    if (made->fd >= 0 && writeAll(made->fd, bytes.constData(), bytes.size())) {
        store.file = std::move(made);
        return store;
    }
    store.memory = bytes;
    return store;
}

ResponseStore::Mapped ResponseStore::map() const
{
    Mapped mapped;
    if (!file) {
        mapped.memory = memory;
        mapped.view = QByteArrayView(mapped.memory);
        return mapped;
    }
    auto mapping = std::make_shared<Mapped::Mapping>();
    mapping->length = size_t(lead + byteCount);
    // Private: the file is never changed through it. The descriptor may go
    // after this; the mapping keeps the file.
    mapping->address = ::mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, file->fd, 0);
    if (mapping->address == MAP_FAILED)
        return mapped;
    mapped.view = QByteArrayView(static_cast<const char *>(mapping->address) + lead, byteCount);
    mapped.mapping = std::move(mapping);
    return mapped;
}

namespace {

// The whole memory pages within bytes: [from, to).
std::pair<std::uintptr_t, std::uintptr_t> wholePages(const QByteArray &bytes)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(bytes.constData()) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(bytes.constData()) + std::uintptr_t(bytes.size())) & ~(page - 1);
    return {from, std::max(from, to)};
}

} // namespace

bool ResponseStore::replacePages(const QByteArray &bytes) const
{
    // Only a block far above the C library's largest mmap threshold is
    // surely a mapping of its own, unmapped when it is freed: pages put in
    // the heap would keep the file for as long as the process.
    constexpr qsizetype OwnMappingFrom = 64 * 1024 * 1024;
    if (!file || bytes.size() != byteCount || std::uintptr_t(bytes.constData()) != origin
        || bytes.capacity() < OwnMappingFrom)
        return false;
    const auto [from, to] = wholePages(bytes);
    // A few MB per call: each holds the process's memory map while the
    // memory it replaces is freed. Private and writable as the memory was:
    // a write would only ever change the process's own copy.
    constexpr std::uintptr_t Slice = 4 * 1024 * 1024;
    for (std::uintptr_t at = from; at < to; at += Slice) {
        const std::uintptr_t length = std::min(Slice, to - at);
        const off_t offset = off_t(qint64(at - std::uintptr_t(bytes.constData())) + lead);
        void *placed = ::mmap(reinterpret_cast<void *>(at), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                              file->fd, offset);
        // Failed, a slice keeps its memory (MAP_FIXED leaves it as it was).
        if (placed == MAP_FAILED)
            return false;
    }
    return true;
}

void ResponseStore::dropReadPages(const QByteArray &bytes)
{
    const auto [from, to] = wholePages(bytes);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

} // namespace Gopher
