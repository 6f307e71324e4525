/*
 * Carries a save from reserving a name to the finished file. open() and openFree() reserve the
 * final name, note its device and inode, and call openPart() for the file that write() fills;
 * commit() closes that file, checks the reservation with stillReserved() and renames. discard()
 * undoes whatever stage was reached: both openers run it first, so a Writer can be used again, and
 * so do a failing commit() and the destructor. It leaves problem alone, so the reason for a
 * failure can still be read afterwards.
 */
#include "downloads/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Has to match the names openPart() builds: ".a.txt.0000001f.part" fits, while ".notes.part" does
// not and is left alone by removeLeftParts().
const QRegularExpression &partNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[0-9a-f]{8}\\.part$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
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
    const QFileInfo info(finalPath);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The number is padded to eight digits, 31 giving "0000001f", as partNamePattern()
        // expects.
        part = info.dir().filePath(QStringLiteral(".%1.%2.part")
                                       .arg(info.fileName().left(200))
                                       .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        fd = createExclusive(part);
        if (fd >= 0) {
            // Held while this program runs: what no one holds at the next
            // start was left by a program that was killed.
            ::flock(fd, LOCK_EX | LOCK_NB);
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
    // Closed before the rename because close() can still report a failed write. The descriptor is
    // given up either way, so discard() does not close it twice.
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
        // Cleared before the rename: if that fails, whatever holds the name is not ours, and
        // discard() must leave it.
        placeholder = false;
        moved = renameNoReplace(from, to);
    } else {
        // rename() replaces the old file in one step, so the name is never empty in between.
        moved = std::rename(from.constData(), to.constData());
    }
    if (moved != 0) {
        const int code = errno;
        problem = code == EEXIST ? QStringLiteral("another file took its name meanwhile") : describeError(code);
        discard();
        return false;
    }
    part.clear();
    existed = false;
    return true;
}

void Writer::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!part.isEmpty()) {
        ::unlink(native(part).constData());
        part.clear();
    }
    // Only our own placeholder is removed; a file that was to be replaced stays as it was.
    if (placeholder && stillReserved())
        ::unlink(native(finalPath).constData());
    placeholder = false;
    existed = false;
}

int removeLeftParts(const QString &folder)
{
    // QDir takes an empty path as the current folder, which must not be searched.
    if (folder.isEmpty())
        return 0;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QStringList{QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    int removed = 0;
    for (const QString &name : names) {
        if (!partNamePattern().match(name).hasMatch())
            continue;
        const QByteArray path = native(dir.filePath(name));
        // O_NONBLOCK keeps open() from waiting on a named pipe.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // A save that is running holds its part locked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(path.constData()) == 0)
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace SafeSave
