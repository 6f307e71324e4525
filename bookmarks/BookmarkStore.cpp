/*
 * Keeps a bookmark list in memory in step with an XBEL file that other running copies may also
 * write. Reading comes in two steps: readSnapshot() gathers a stamp and the parsed contents
 * without touching the store's members, and adopt() takes them in. An edit is a function that
 * alters a list and returns whether it did; update() runs it under a lock file and saves, while
 * applyInMemory() runs it on the list alone. The stamp in known tells whether the file has moved
 * on since the list was last matched to it, and listGeneration rises whenever the list is altered
 * or replaced.
 */
#include "bookmarks/BookmarkStore.h"

#include "base/KeepAside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

#include <sys/stat.h>

BookmarkStore::BookmarkStore(QString path) : filePath(std::move(path)) {}

QString BookmarkStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quillmere/bookmarks.xbel");
}

BookmarkStore::Outcome BookmarkStore::load()
{
    if (!changedOnDisk())
        return {};
    return adopt(readSnapshot(filePath));
}

// A failed stat gives a default Stamp, so a missing file has a stamp that can be compared like any
// other.
BookmarkStore::Stamp BookmarkStore::stampOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Times are whole nanoseconds: 2 s and 5 ns become 2000000005. Change time and inode also show
    // a replacement that has the same size and modification time.
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec, quint64(info.st_ino)};
}

BookmarkStore::Snapshot BookmarkStore::readSnapshot(const QString &path, const std::atomic<bool> *cancel)
{
    Snapshot snapshot;
    // Taken before reading: a change while reading makes the next load read again.
    snapshot.stamp = stampOf(path);
    QFile file(path);
    // A file that does not exist yet is a valid empty list, not an error.
    if (snapshot.stamp.size < 0 && !file.exists()) {
        snapshot.parsed.ok = true;
        return snapshot;
    }
    // A pipe, device or folder is never opened (a pipe would hold up the
    // program in open()); it is set aside like a damaged file.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        snapshot.parsed.error = QStringLiteral("it is not a regular file");
        return snapshot;
    }
    // Failure to open is kept apart from damage: with readable false, read() reports it and leaves
    // the file where it is.
    if (!file.open(QIODevice::ReadOnly)) {
        snapshot.readable = false;
        snapshot.parsed.error = file.errorString();
        return snapshot;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.trimmed().isEmpty()) {
        snapshot.parsed.ok = true;
        return snapshot;
    }
    // A cancelled parse must not pass for a damaged file, so the flag is looked at afterwards and
    // adopt() then drops the snapshot, leaving list and known as they were.
    snapshot.parsed = Xbel::parse(bytes, cancel);
    snapshot.cancelled = cancel && cancel->load();
    return snapshot;
}

BookmarkStore::Outcome BookmarkStore::adopt(const Snapshot &snapshot)
{
    if (snapshot.cancelled)
        return {};
    if (snapshot.readable && snapshot.parsed.ok) {
        list = snapshot.parsed.bookmarks;
        ++listGeneration;
        known = snapshot.stamp;
        return {};
    }
    // Damaged or unreadable: under the lock, where a damaged file goes aside.
    return update(nullptr);
}

// The id is made here, once, and captured with the bookmark, so running the same change on the
// list in memory and again on the file's list gives both the same id.
BookmarkStore::Change BookmarkStore::adding(Bookmark bookmark)
{
    // An XML id begins with a letter.
    bookmark.id = QStringLiteral("b") + QUuid::createUuid().toString(QUuid::Id128);
    return [bookmark](QList<Bookmark> &bookmarks) {
        bookmarks.append(bookmark);
        return true;
    };
}

// Only the first match is renamed. An equal title or no match returns false, which spares update()
// a write.
BookmarkStore::Change BookmarkStore::renaming(Bookmark bookmark, const QString &title)
{
    return [bookmark, title](QList<Bookmark> &bookmarks) {
        for (Bookmark &each : bookmarks) {
            if (each.sameAs(bookmark)) {
                if (each.title == title)
                    return false;
                each.title = title;
                return true;
            }
        }
        return false;
    };
}

BookmarkStore::Change BookmarkStore::removing(Bookmark bookmark)
{
    return [bookmark](QList<Bookmark> &bookmarks) {
        const auto it = std::find_if(bookmarks.begin(), bookmarks.end(),
                                     [&](const Bookmark &each) { return each.sameAs(bookmark); });
        if (it == bookmarks.end())
            return false;
        bookmarks.erase(it);
        return true;
    };
}

BookmarkStore::Change BookmarkStore::moving(Bookmark bookmark, int index)
{
    return [bookmark, index](QList<Bookmark> &bookmarks) {
        const auto it = std::find_if(bookmarks.begin(), bookmarks.end(),
                                     [&](const Bookmark &each) { return each.sameAs(bookmark); });
        if (it == bookmarks.end())
            return false;
        const qsizetype from = it - bookmarks.begin();
        // The index is the place the bookmark ends up in. With five bookmarks, 9 becomes 4 and -1
        // becomes 0. The upper bound cannot fall below 0, since a match was found and the list is
        // not empty.
        const qsizetype to = std::clamp<qsizetype>(index, 0, bookmarks.size() - 1);
        if (from == to)
            return false;
        bookmarks.move(from, to);
        return true;
    };
}

// Leaves known alone, because nothing has been written to the file.
void BookmarkStore::applyInMemory(const Change &change)
{
    if (change(list))
        ++listGeneration;
}

void BookmarkStore::adoptWritten(const QList<Bookmark> &bookmarks, const std::optional<Stamp> &written)
{
    // Views rebuild only when the list is another than the one they show.
    if (bookmarks != list) {
        list = bookmarks;
        ++listGeneration;
    }
    known = written;
}

BookmarkStore::Outcome BookmarkStore::update(const Change &change)
{
    const QFileInfo info(filePath);
    if (!QDir().mkpath(info.absolutePath()))
        return {false, QStringLiteral("The folder %1 cannot be made.").arg(info.absolutePath())};
    // The lock is a file of its own because saving replaces the bookmarks file. It is held until
    // return, so reading, changing and stamping count as one step among copies that take it.
    QLockFile lock(filePath + QStringLiteral(".lock"));
    if (!lock.tryLock(lockTimeoutMs))
        return {false, QStringLiteral("The bookmarks file is busy (another copy of Quillmere holds %1); "
                                      "try again in a moment.")
                           .arg(lock.error() == QLockFile::PermissionError ? filePath + QStringLiteral(".lock")
                                                                            : QStringLiteral("its lock"))};
    // Read afresh only when another copy has written since: parsing a large
    // file costs far more than the change itself.
    Outcome outcome = known && stampOf(filePath) == *known ? Outcome{} : read();
    // After a failed read nothing is written, so a file that could not be read is not overwritten.
    // With no change given, reading was the whole task.
    if (!outcome.ok || !change)
        return outcome;
    // The change works on a copy, so a failed save leaves the list in memory as it was.
    QList<Bookmark> changed = list;
    if (!change(changed))
        return outcome;
    // Bookmarks from elsewhere get ids now, so later changes find them.
    for (Bookmark &bookmark : changed) {
        if (bookmark.id.isEmpty())
            bookmark.id = QStringLiteral("b") + QUuid::createUuid().toString(QUuid::Id128);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure midway
    // keeps the old bookmarks.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(Xbel::serialize(changed)) < 0 || !file.commit()) {
        outcome.ok = false;
        outcome.message = QStringLiteral("The bookmarks could not be saved to %1: %2").arg(filePath, file.errorString());
        return outcome;
    }
    list = changed;
    ++listGeneration;
    // Stamped while the lock is still held, so the store's own write is not taken for another
    // copy's. The outcome may still carry the message from read() about a damaged file.
    known = stampOf(filePath);
    return outcome;
}

BookmarkStore::Outcome BookmarkStore::read()
{
    const Snapshot snapshot = readSnapshot(filePath);
    if (!snapshot.readable)
        return {false, QStringLiteral("The bookmarks file %1 cannot be read: %2").arg(filePath, snapshot.parsed.error)};
    if (snapshot.parsed.ok) {
        list = snapshot.parsed.bookmarks;
        ++listGeneration;
        known = snapshot.stamp;
        return {};
    }
    // Keep the damaged file for the user to look at or mend; start afresh.
    const QString aside = Files::keepAside(filePath);
    if (aside.isEmpty())
        return {false, QStringLiteral("The bookmarks file %1 is damaged (%2) and cannot be moved aside; "
                                      "bookmarks are not saved until it is mended or removed.")
                           .arg(filePath, snapshot.parsed.error)};
    // The list is emptied only once the damaged file is out of the way; had that failed, the old
    // list would remain and update() would stop before saving.
    list.clear();
    ++listGeneration;
    known = stampOf(filePath);
    return {true, QStringLiteral("The bookmarks file was damaged (%1). It has been kept as %2, "
                                 "and a new bookmarks file has been started.")
                      .arg(snapshot.parsed.error, aside)};
}
