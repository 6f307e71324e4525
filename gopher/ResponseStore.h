#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>

namespace Gopher {

// A response's bytes kept where they cost no resident memory: in a file of
// the cache folder that has no name (unlinked from the start, so it goes
// with the last holder, even after a crash), mapped only while they are
// needed. Where the file cannot be made or written (a read-only or full
// folder, no such folder), the bytes stay in memory instead and everything
// works the same. Copies share the bytes. Any thread; writing hundreds of MB
// takes a while, so not on the main thread for a large response.
class ResponseStore {
public:
    // The bytes mapped (or held): valid as long as this object, even after
    // the store that made it has gone.
    class Mapped {
    public:
        QByteArrayView bytes() const { return view; }
        // The bytes as a QByteArray that refers to the mapping without copying:
        // it must not outlive this object.
        QByteArray rawData() const { return QByteArray::fromRawData(view.data(), view.size()); }

    private:
        friend class ResponseStore;
        struct Mapping;
        std::shared_ptr<const Mapping> mapping;
        QByteArray memory;
        QByteArrayView view;
    };

    ResponseStore() = default;
    // Writes `bytes` into a nameless file in `folder`, by default the user's
    // cache folder for the program (made when missing).
    static ResponseStore keep(const QByteArray &bytes, const QString &folder = QString());
    // The bytes as they are, in memory (shared, not copied).
    static ResponseStore held(const QByteArray &bytes);

    qint64 size() const { return byteCount; }
    bool isEmpty() const { return byteCount == 0; }
    // Whether the bytes are in the file (else they are in memory).
    bool inFile() const { return file != nullptr; }
    // Maps the bytes (or hands out those in memory). A mapping that fails
    // (no address space left) comes back empty for a store that is not.
    Mapped map() const;

    // Puts the file's pages in place of the whole memory pages of `bytes`,
    // the very bytes this store was made of (same address), so that they
    // cost no memory of their own: read again, they come from the file. Any
    // thread, while `bytes` is alive; false where they stay as they were
    // (also for bytes in a block smaller than 64 MiB, which may be the heap's).
    bool replacePages(const QByteArray &bytes) const;
    // Lets go of the pages of `bytes` that replacePages put in place and
    // that have been read since; they are read from the file again.
    static void dropReadPages(const QByteArray &bytes);

    // The default folder: the program's folder in the user's cache folder.
    static QString defaultFolder();

private:
    struct File;
    std::shared_ptr<const File> file;
    // Where the bytes start in the file: the bytes' offset in their memory
    // page, so that file and memory pages line up.
    qint64 lead = 0;
    // The address of the bytes it was made of (for replacePages).
    std::uintptr_t origin = 0;
    QByteArray memory;
    qint64 byteCount = 0;
};

} // namespace Gopher
