#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Decodes picture bytes from the network with Qt's image readers: only
// raster formats, chosen by content (never by name), and under an
// allocation limit, so that a decompression bomb is refused instead of
// exhausting memory: its size is checked before any pixel memory is taken,
// and Qt's limit catches what does not tell its size up front. Vector
// formats are refused: an SVG can name files of this machine to draw, and a
// server must never make us read those.
// Pure and thread-safe, and it never throws: the picture window runs it on
// a worker thread.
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

// The formats decode accepts, as Qt names them ("png", "jpeg", ...), of
// those this Qt can read.
QList<QByteArray> shownFormats();

} // namespace Pictures
