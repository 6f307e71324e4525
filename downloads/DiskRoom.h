#pragma once

#include <QString>
#include <QtGlobal>

// Whether a file being written may grow by some bytes and still leave the
// disk a set amount free. The free space is measured again every few MB;
// between two looks, only what was let through since is taken off.
class DiskRoom {
public:
    DiskRoom() = default;
    // keepFree <= 0: no limit.
    DiskRoom(QString folder, qint64 keepFree) : folder(std::move(folder)), keepFree(keepFree) {}

    // True, and the bytes counted as written, when they fit. A disk whose
    // free space cannot be read is never refused.
    bool roomFor(qint64 count);
    qint64 keptFree() const { return keepFree; }

private:
    QString folder;
    qint64 keepFree = 0;
    qint64 freeAtCheck = -1;
    qint64 writtenSinceCheck = 0;
};
