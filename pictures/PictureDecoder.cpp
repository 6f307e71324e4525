#include "pictures/PictureDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace Pictures {

void setAllocationLimit()
{
    QImageReader::setAllocationLimit(AllocationLimitMB);
}

Decoded decode(const QByteArray &bytes, int allocationLimitMB)
{
    Decoded result;
    if (bytes.isEmpty()) {
        result.error = QStringLiteral("The picture is empty.");
        return result;
    }
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        result.error = QStringLiteral("This is not a picture Quillmere can show.");
        return result;
    }
    // Refuse what is too large before any pixel memory is taken.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMB) * 1024 * 1024) {
        result.error = QStringLiteral("The picture is too large to show (%1 x %2 pixels).")
                           .arg(size.width()).arg(size.height());
        return result;
    }
    if (!reader.read(&result.image) || result.image.isNull()) {
        result.image = QImage();
        result.error = QStringLiteral("The picture cannot be read: %1.").arg(reader.errorString());
    }
    return result;
}

} // namespace Pictures
