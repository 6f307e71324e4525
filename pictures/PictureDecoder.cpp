#include "pictures/PictureDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <new>

namespace Pictures {

namespace {

Decoded failure(const QString &error)
{
    Decoded result;
    result.error = error;
    return result;
}

QString notShown()
{
    QStringList names;
    for (const QByteArray &format : shownFormats())
        names.append(QString::fromLatin1(format).toUpper());
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    const QString list = names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral("This is not a picture Quillmere can show: it shows %1 pictures.").arg(list);
}

Decoded decodeRaster(const QByteArray &bytes, int allocationLimitMB)
{
    if (bytes.isEmpty())
        return failure(QStringLiteral("The picture is empty."));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The content alone decides the format (the buffer has no name); then
    // only that format's reader may run, so no other reader gets a second
    // try at the bytes.
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format.isEmpty() || !shownFormats().contains(format))
        return failure(notShown());
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return failure(notShown());
    // Refuse what is too large before any pixel memory is taken.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMB) * 1024 * 1024) {
        return failure(QStringLiteral("The picture is too large to show (%1 x %2 pixels).")
                           .arg(size.width()).arg(size.height()));
    }
    Decoded result;
    if (!reader.read(&result.image) || result.image.isNull()) {
        result.image = QImage();
        result.error = QStringLiteral("The picture cannot be read: %1.").arg(reader.errorString());
    }
    return result;
}

} // namespace

void setAllocationLimit()
{
    QImageReader::setAllocationLimit(AllocationLimitMB);
}

QList<QByteArray> shownFormats()
{
    static const QList<QByteArray> formats = [] {
        const QList<QByteArray> readable = QImageReader::supportedImageFormats();
        QList<QByteArray> shown;
        for (const char *format : {"png", "jpeg", "gif", "bmp", "webp"}) {
            if (readable.contains(format))
                shown.append(format);
        }
        return shown;
    }();
    return formats;
}

Decoded decode(const QByteArray &bytes, int allocationLimitMB)
{
    // Whatever a reader throws ends here as a message, never in the thread.
    try {
        return decodeRaster(bytes, allocationLimitMB);
    } catch (const std::bad_alloc &) {
        return failure(QStringLiteral("There is not enough memory to show the picture."));
    } catch (...) {
        return failure(QStringLiteral("The picture cannot be read."));
    }
}

} // namespace Pictures
