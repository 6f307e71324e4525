#pragma once

#include "bookmarks/Xbel.h"

#include <QList>
#include <QString>

#include <functional>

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

    Outcome load();
    // Adds at the end; the new bookmark gets its id.
    Outcome add(Bookmark bookmark);
    Outcome rename(Bookmark bookmark, const QString &title);
    Outcome remove(Bookmark bookmark);
    // Moves the bookmark to index (clamped to the list). (Bookmarks are taken
    // by value: a reference into bookmarks() would change under the re-read.)
    Outcome move(Bookmark bookmark, int index);

    // How long a change waits for another copy's lock.
    int lockTimeoutMs = 3000;

private:
    // Returns false when there was nothing to change.
    using Change = std::function<bool(QList<Bookmark> &)>;
    Outcome update(const Change &change);
    // Reads the file into list (the lock held); a damaged file goes aside.
    Outcome read();

    QString filePath;
    QList<Bookmark> list;
};
