#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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

    // The default folder: the program's folder in the user's cache folder.
    static QString defaultFolder();

private:
    struct File;
    std::shared_ptr<const File> file;
    QByteArray memory;
    qint64 byteCount = 0;
};

} // namespace Gopher
