/*
 * Grants writes against a measured free-space figure, less the bytes granted since it was taken.
 */
#include "downloads/DiskRoom.h"

#include <QStorageInfo>

bool DiskRoom::roomFor(qint64 count)
{
    if (keepFree <= 0)
        return true;
    constexpr qint64 MeasureEvery = 8 * 1024 * 1024;
    if (freeAtCheck < 0 || writtenSinceCheck + count > MeasureEvery) {
        const QStorageInfo storage(folder);
        freeAtCheck = storage.isValid() ? storage.bytesAvailable() : -1;
        writtenSinceCheck = 0;
        if (freeAtCheck < 0)
            return true;
    }
    // With 100 free, 30 granted and 60 to keep, 10 more pass but 11 do not.
    if (freeAtCheck - writtenSinceCheck - count < keepFree)
        return false;
    writtenSinceCheck += count;
    return true;
}
