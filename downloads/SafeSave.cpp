#include "downloads/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace SafeSave {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A new file that is never reached through a link, nor an existing file.
int createExclusive(const QString &path)
{
    int fd;
    do {
        // With O_EXCL anything at the name, even a dangling link, gives EEXIST, which the callers
        // look for in errno.
        fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Moves `from` to `to` only while nothing is at `to`.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These codes mean that the flag is not supported here; another error, such as EEXIST, is the
    // answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // File systems without it: a hard link fails as well when the name is taken.
    if (::link(from.constData(), to.constData()) != 0)
        return -1;
    ::unlink(from.constData());
    return 0;
}

// The longest name the folder's file system takes.
qsizetype longestName(const QString &folder)
{
    const long longest = ::pathconf(native(folder).constData(), _PC_NAME_MAX);
    return longest > 0 ? qsizetype(longest) : 255;
}

// The longest start of `name` whose file-system form has at most `bytes`
// bytes, cut between characters.
QString cutToBytes(const QString &name, qsizetype bytes)
{
    QString cut = name;
    while (!cut.isEmpty() && native(cut).size() > bytes) {
        cut.chop(1);
        if (!cut.isEmpty() && cut.back().isHighSurrogate())
            cut.chop(1);
    }
    return cut;
}

// ---- The record of running saves ----
//
// A JSON file listing, for every save that has started and not ended, its
// part file and its placeholder, each with device, inode and (where the
// file system keeps one) birth time: a file removed and another made under
// its name may well get the same inode. A save is listed only once its
// part is locked, and a part is removed only while it is listed, unlocked
// and still the same file; so a clean-up never removes a running save's
// part, nor anything the program did not make.

constexpr qint64 MaxRecordSize = 1024 * 1024;

// Which file a name held.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 born = -1; // ns since 1970; -1 where the file system keeps none
    qint64 size = 0;  // not part of the identity

    bool operator==(const FileId &other) const
    {
        return device == other.device && inode == other.inode && born == other.born;
    }
};

// The regular file at `path` (never through a link), or at `fd` when path
// is empty.
std::optional<FileId> identify(int fd, const QString &path = QString())
{
    struct statx sx {};
    const QByteArray name = native(path);
    const int result = path.isEmpty() ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                                      : ::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW,
                                                STATX_BASIC_STATS | STATX_BTIME, &sx);
    if (result != 0 || !S_ISREG(sx.stx_mode))
        return std::nullopt;
    FileId id;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = ino_t(sx.stx_ino);
    if (sx.stx_mask & STATX_BTIME)
        id.born = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    id.size = qint64(sx.stx_size);
    return id;
}

struct Entry {
    QString part;
    FileId partId;
    QString placeholder; // empty when the save replaces a file that was there
    FileId placeholderId;
};

struct Record {
    bool sound = false; // false: damaged or unreadable, so nothing may be removed
    QList<Entry> entries;
};

// Held while the record is read and rewritten, by every copy of the program
// and every thread (each lock is an open file description of its own). A
// holder keeps it only to read and rewrite the small record.
class RecordLock {
public:
    RecordLock()
    {
        const QString path = recordPath();
        if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
            return;
        fd = ::open(native(path + QStringLiteral(".lock")).constData(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        int taken;
        do {
            taken = ::flock(fd, LOCK_EX);
        } while (taken != 0 && errno == EINTR);
        held = taken == 0;
    }
    ~RecordLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    bool isHeld() const { return held; }

private:
    int fd = -1;
    bool held = false;
};

bool readId(const QJsonObject &object, const QString &prefix, FileId *id)
{
    bool device = false;
    bool inode = false;
    bool born = false;
    id->device = dev_t(object.value(prefix + QStringLiteral("Device")).toString().toULongLong(&device));
    id->inode = ino_t(object.value(prefix + QStringLiteral("Inode")).toString().toULongLong(&inode));
    id->born = object.value(prefix + QStringLiteral("Born")).toString().toLongLong(&born);
    return device && inode && born;
}

void writeId(QJsonObject *object, const QString &prefix, const FileId &id)
{
    object->insert(prefix + QStringLiteral("Device"), QString::number(quint64(id.device)));
    object->insert(prefix + QStringLiteral("Inode"), QString::number(quint64(id.inode)));
    object->insert(prefix + QStringLiteral("Born"), QString::number(id.born));
}

Record readRecord()
{
    Record record;
    // Never through a link, and never waiting on a pipe planted there.
    const int fd = ::open(native(recordPath()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        record.sound = errno == ENOENT; // none: no save is running
        return record;
    }
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxRecordSize)
        return record;
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return record;
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > MaxRecordSize)
        return record;
    bytes.truncate(filled);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return record;
    const QJsonValue saves = document.object().value(QLatin1StringView("saves"));
    if (!saves.isArray())
        return record;
    for (const QJsonValue &value : saves.toArray()) {
        const QJsonObject save = value.toObject();
        Entry entry;
        entry.part = save.value(QLatin1StringView("part")).toString();
        if (entry.part.isEmpty() || !readId(save, QStringLiteral("part"), &entry.partId))
            return record;
        entry.placeholder = save.value(QLatin1StringView("placeholder")).toString();
        if (!entry.placeholder.isEmpty() && !readId(save, QStringLiteral("placeholder"), &entry.placeholderId))
            return record;
        record.entries.append(entry);
    }
    record.sound = true;
    return record;
}

// Replaces the record in one step (a new file renamed over it), so that a
// program killed meanwhile leaves the old record or the new one whole.
bool writeRecord(const QList<Entry> &entries)
{
    const QByteArray path = native(recordPath());
    if (entries.isEmpty())
        return ::unlink(path.constData()) == 0 || errno == ENOENT;
    QJsonArray saves;
    for (const Entry &entry : entries) {
        QJsonObject save{{QLatin1StringView("part"), entry.part}};
        writeId(&save, QStringLiteral("part"), entry.partId);
        if (!entry.placeholder.isEmpty()) {
            save.insert(QLatin1StringView("placeholder"), entry.placeholder);
            writeId(&save, QStringLiteral("placeholder"), entry.placeholderId);
        }
        saves.append(save);
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{QLatin1StringView("saves"), saves}}).toJson();
    // Under the record's lock: no one else writes this name meanwhile.
    const QByteArray fresh = path + ".new";
    ::unlink(fresh.constData());
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    if (::close(fd) != 0 || written != bytes.size() || std::rename(fresh.constData(), path.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

bool addEntry(const Entry &entry)
{
    const RecordLock lock;
    if (!lock.isHeld())
        return false;
    // A damaged record is started afresh; what it listed is left alone.
    Record record = readRecord();
    record.entries.append(entry);
    return writeRecord(record.entries);
}

void removeEntry(const QString &part, const FileId &id)
{
    const RecordLock lock;
    if (!lock.isHeld())
        return;
    Record record = readRecord();
    if (!record.sound)
        return;
    const qsizetype removed =
        record.entries.removeIf([&](const Entry &entry) { return entry.part == part && entry.partId == id; });
    if (removed > 0)
        writeRecord(record.entries);
}

enum class Left { Running, Ended, Unknown };

// What became of a listed save; the part of an ended one is removed.
Left removeEndedPart(const Entry &entry, int *removed)
{
    const QByteArray path = native(entry.part);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        // Gone: the save took its name or was discarded, or its program died
        // after that.
        return errno == ENOENT ? Left::Ended : Left::Unknown;
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    if (identify(fd) != entry.partId)
        return Left::Unknown; // another file under the name: not ours
    // A running save holds its part locked from before it is listed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Left::Running : Left::Unknown;
    if (identify(-1, entry.part) == entry.partId && ::unlink(path.constData()) == 0)
        ++*removed;
    return Left::Ended;
}

int removeLeft(const QString *folder)
{
    // The record's lock is not held while files are looked at: a slow or
    // stuck file system holds up no save of another copy.
    Record record;
    {
        const RecordLock lock;
        if (!lock.isHeld())
            return 0;
        record = readRecord();
    }
    if (!record.sound)
        return 0;
    const QString wanted = folder ? QDir::cleanPath(QFileInfo(*folder).absoluteFilePath()) : QString();
    int removed = 0;
    QList<Entry> done;
    for (const Entry &entry : std::as_const(record.entries)) {
        if (folder && QFileInfo(entry.part).absolutePath() != wanted)
            continue;
        const Left left = removeEndedPart(entry, &removed);
        if (left == Left::Running)
            continue;
        done.append(entry);
        // The placeholder goes while it is the empty file the save made;
        // a finished file under the name, or one written to since, stays.
        if (left == Left::Ended && !entry.placeholder.isEmpty()) {
            const std::optional<FileId> now = identify(-1, entry.placeholder);
            if (now && *now == entry.placeholderId && now->size == 0
                && ::unlink(native(entry.placeholder).constData()) == 0)
                ++removed;
        }
    }
    for (const Entry &entry : std::as_const(done))
        removeEntry(entry.part, entry.partId);
    return removed;
}

} // namespace

QString describeError(int code)
{
    switch (code) {
    case ENOSPC: return QStringLiteral("disk full");
    case EDQUOT: return QStringLiteral("disk quota exceeded");
    default: return QString::fromLocal8Bit(std::strerror(code));
    }
}

// "archive.tar.gz" with 2 becomes "archive.tar (2).gz". A dot in first place starts no extension:
// ".profile" becomes ".profile (2)".
QString numberedName(const QString &name, int n)
{
    if (n <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
}

Writer::~Writer()
{
    discard();
}

bool Writer::open(const QString &path)
{
    discard();
    problem.clear();
    finalPath = path;
    // The name may come and go between the two calls, so a lost race is tried again, four attempts
    // in all.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int reserved = createExclusive(path);
        if (reserved >= 0) {
            struct stat st {};
            ::fstat(reserved, &st);
            ::close(reserved);
            placeholder = true;
            device = st.st_dev;
            inode = st.st_ino;
            break;
        }
        if (errno != EEXIST) {
            problem = describeError(errno);
            return false;
        }
        // Something is there: a file the user chose to replace, or a link
        // (replaced itself, never followed).
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0)
            continue; // gone meanwhile: reserve it
        if (S_ISDIR(st.st_mode)) {
            problem = describeError(EISDIR);
            return false;
        }
        // lstat() gave the identity of a link itself, not of its target, and stillReserved()
        // compares in the same way.
        existed = true;
        device = st.st_dev;
        inode = st.st_ino;
        break;
    }
    if (!placeholder && !existed) {
        problem = describeError(EEXIST);
        return false;
    }
    if (!openPart()) {
        discard();
        return false;
    }
    return true;
}

bool Writer::openFree(const QString &folder, const QString &name, const std::function<bool(const QString &)> &taken)
{
    discard();
    problem.clear();
    const QDir dir(folder);
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = dir.filePath(numberedName(name, n));
        if (taken && taken(candidate))
            continue;
        // Creating the file is itself the check, so there is no gap between finding the name free
        // and taking it.
        const int reserved = createExclusive(candidate);
        if (reserved < 0) {
            if (errno == EEXIST)
                continue;
            // Set on failure too, so path() can name the file the error is about.
            finalPath = candidate;
            problem = describeError(errno);
            return false;
        }
        struct stat st {};
        ::fstat(reserved, &st);
        ::close(reserved);
        finalPath = candidate;
        placeholder = true;
        device = st.st_dev;
        inode = st.st_ino;
        if (!openPart()) {
            discard();
            return false;
        }
        return true;
    }
    finalPath = dir.filePath(name);
    problem = describeError(EEXIST);
    return false;
}

bool Writer::openPart()
{
    // Hidden beside the final name: the same file system, so the last step
    // is one rename.
    const QFileInfo info(QFileInfo(finalPath).absoluteFilePath());
    // ".NAME.12345678.part" takes 15 bytes more than the name, and must fit
    // where the name itself does.
    const QString stem = cutToBytes(info.fileName(), longestName(info.absolutePath()) - 15);
    for (int attempt = 0; attempt < 16; ++attempt) {
        part = info.dir().filePath(
            QStringLiteral(".%1.%2.part").arg(stem).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        fd = createExclusive(part);
        if (fd >= 0) {
            // Locked while this program runs, and listed only once locked:
            // a clean-up takes a listed part that no one holds for one left
            // by a program that was killed.
            const std::optional<FileId> id = identify(fd);
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && id) {
                Entry entry;
                entry.part = part;
                entry.partId = *id;
                partDevice = id->device;
                partInode = id->inode;
                partBorn = id->born;
                if (placeholder) {
                    const std::optional<FileId> reserved = identify(-1, finalPath);
                    if (reserved && reserved->device == device && reserved->inode == inode) {
                        entry.placeholder = info.absoluteFilePath();
                        entry.placeholderId = *reserved;
                    }
                }
                recorded = addEntry(entry);
            }
            return true;
        }
        const int code = errno;
        part.clear();
        if (code != EEXIST) {
            problem = describeError(code);
            return false;
        }
    }
    problem = describeError(EEXIST);
    return false;
}

// One system call may take fewer bytes than asked: of 10000 it may write 4096, and the loop goes
// on with 5904. After false the part may hold some of the bytes, and commit() does not know of it,
// so the caller must discard instead.
bool Writer::write(const char *bytes, qint64 count)
{
    if (fd < 0) {
        problem = describeError(EBADF);
        return false;
    }
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            problem = describeError(errno);
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool Writer::stillReserved() const
{
    struct stat st {};
    if (::lstat(native(finalPath).constData(), &st) != 0)
        return false;
    if (st.st_dev != device || st.st_ino != inode)
        return false;
    // A placeholder with bytes in it was written by someone else and is theirs now. For a file to
    // be replaced only its identity counts, not its content.
    return !placeholder || (S_ISREG(st.st_mode) && st.st_size == 0);
}

bool Writer::commit()
{
    if (fd < 0) {
        problem = describeError(EBADF);
        return false;
    }
    // The lock stays on a second descriptor until the part has taken the
    // name: an unlocked part would look like a killed save's to a clean-up.
    const int holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto release = qScopeGuard([holder] {
        if (holder >= 0)
            ::close(holder);
    });
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        problem = describeError(errno);
        discard();
        return false;
    }
    if (!stillReserved()) {
        problem = QStringLiteral("another file took its name meanwhile");
        discard();
        return false;
    }
    const QByteArray from = native(part);
    const QByteArray to = native(finalPath);
    int moved;
    if (placeholder) {
        // Our empty placeholder goes, and the part takes the name only if
        // nothing else took it in between.
        ::unlink(to.constData());
        placeholder = false;
        moved = renameNoReplace(from, to);
    } else {
        moved = std::rename(from.constData(), to.constData());
    }
    if (moved != 0) {
        const int code = errno;
        problem = code == EEXIST ? QStringLiteral("another file took its name meanwhile") : describeError(code);
        discard();
        return false;
    }
    forget();
    part.clear();
    existed = false;
    return true;
}

void Writer::discard()
{
    // Removed while still locked, then unlisted.
    if (!part.isEmpty())
        ::unlink(native(part).constData());
    if (placeholder && stillReserved())
        ::unlink(native(finalPath).constData());
    forget();
    part.clear();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    placeholder = false;
    existed = false;
}

void Writer::forget()
{
    if (!recorded)
        return;
    recorded = false;
    FileId id;
    id.device = partDevice;
    id.inode = partInode;
    id.born = partBorn;
    removeEntry(part, id);
}

int removeLeftParts(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    return removeLeft(&folder);
}

int removeLeftFiles()
{
    return removeLeft(nullptr);
}

QString recordPath()
{
    // Beside the history and bookmarks, whatever the running program's name.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Quillmere/running-saves.json");
}

} // namespace SafeSave
