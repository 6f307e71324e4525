#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Decodes picture bytes with Qt's image readers under an allocation limit,
// so that a decompression bomb is refused instead of exhausting memory: its
// size is checked before any pixel memory is taken, and Qt's limit catches
// what does not tell its size up front.
// Pure and thread-safe: the picture window runs it on a worker thread.
namespace Pictures {

// Qt's own limit for the memory one decoded picture may take. It is
// process-wide: set once on the main thread (setAllocationLimit) before any
// decoding starts.
inline constexpr int AllocationLimitMB = 128;
void setAllocationLimit();

struct Decoded {
    QImage image;   // null on failure
    QString error;  // why, for the user
};

Decoded decode(const QByteArray &bytes, int allocationLimitMB = AllocationLimitMB);

} // namespace Pictures
