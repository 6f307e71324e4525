#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Decodes picture bytes with Qt's image readers under an allocation limit,
// so that a decompression bomb is refused instead of exhausting memory.
// Pure and thread-safe: the picture window runs it on a worker thread.
namespace Pictures {

inline constexpr int AllocationLimitMB = 256;

struct Decoded {
    QImage image;   // null on failure
    QString error;  // why, for the user
};

Decoded decode(const QByteArray &bytes, int allocationLimitMB = AllocationLimitMB);

} // namespace Pictures
