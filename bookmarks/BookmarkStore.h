#pragma once

#include "bookmarks/Xbel.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// The bookmarks file, shared by every running copy of the program. Each
// change takes the file's lock, reads the file afresh, makes the change and
// writes the file atomically, so that two copies changing bookmarks at once
// lose nothing. A file that cannot be read as bookmarks is renamed aside,
// never overwritten.
class BookmarkStore {
public:
    explicit BookmarkStore(QString path = defaultPath());

    // "bookmarks.xbel" in the program's folder of the user's data folder.
    static QString defaultPath();
    QString path() const { return filePath; }

    // What a read or a change came to; message says what the user should
    // know (a damaged file kept aside, a change that could not be saved).
    struct Outcome {
        bool ok = true;
        QString message;
    };

    // The bookmarks as last read or written.
    const QList<Bookmark> &bookmarks() const { return list; }
    // Changes whenever bookmarks() may have: views rebuild only then.
    quint64 generation() const { return listGeneration; }

    // Reads the file, unless it is the one read or written last (a large
    // file takes seconds to parse; the Bookmarks menu asks at every opening).
    Outcome load();

    // Which version of the file is on disk; missing: size -1.
    struct Stamp {
        qint64 size = -1;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;  // nanoseconds
        quint64 inode = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };
    static Stamp stampOf(const QString &path);

    // A reading of the file, made on any thread; adopt() takes it in.
    struct Snapshot {
        Stamp stamp;
        bool readable = true; // missing counts as readable (no bookmarks)
        bool cancelled = false;
        Xbel::Parsed parsed;
    };
    static Snapshot readSnapshot(const QString &path, const std::atomic<bool> *cancel = nullptr);
    // Takes a reading in; a damaged or unreadable file is handled as load()
    // handles it. Returns whether the list may have changed in outcome.
    Outcome adopt(const Snapshot &snapshot);
    // Whether the file on disk is another than the one read or written last.
    bool hasRead() const { return known.has_value(); }
    bool changedOnDisk() const { return !known || stampOf(filePath) != *known; }
    // A change to the list; returns false when there was nothing to change.
    // Made by the functions below, so that the same change can be made to the
    // list shown at once and to the file later, on another thread.
    using Change = std::function<bool(QList<Bookmark> &)>;
    // Adds at the end; the new bookmark gets its id here.
    static Change adding(Bookmark bookmark);
    static Change renaming(Bookmark bookmark, const QString &title);
    static Change removing(Bookmark bookmark);
    // Moves the bookmark to index (clamped to the list). (Bookmarks are taken
    // by value: a reference into bookmarks() would change under the re-read.)
    static Change moving(Bookmark bookmark, int index);

    Outcome add(Bookmark bookmark) { return update(adding(std::move(bookmark))); }
    Outcome rename(Bookmark bookmark, const QString &title) { return update(renaming(std::move(bookmark), title)); }
    Outcome remove(Bookmark bookmark) { return update(removing(std::move(bookmark))); }
    Outcome move(Bookmark bookmark, int index) { return update(moving(std::move(bookmark), index)); }
    // Under the file's lock: reads the file afresh when another copy wrote it
    // since, makes the change and writes the file.
    Outcome update(const Change &change);

    // The change made to the list held only, for a view to show it before
    // the file is written; the file read or written last stays the known one.
    void applyInMemory(const Change &change);
    // Takes in the list and the file's version that another store (the one
    // that writes in the background) holds after its writing.
    void adoptWritten(const QList<Bookmark> &bookmarks, const std::optional<Stamp> &written);
    std::optional<Stamp> knownStamp() const { return known; }

    // How long a change waits for another copy's lock.
    int lockTimeoutMs = 3000;

private:
    // Reads the file into list (the lock held); a damaged file goes aside.
    Outcome read();

    QString filePath;
    QList<Bookmark> list;
    quint64 listGeneration = 0;
    std::optional<Stamp> known; // the file list was read from or written to
};
