#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// Picture bytes for tests: encoded images, headers that lie about their
// size, and the gzip wrapping compressed SVG uses.
namespace TestPictures {

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray pngOf(const QImage &image)
{
    return encoded(image, "PNG");
}

// A small PNG whose header claims width x height: what a decompression bomb
// looks like to a reader before it inflates anything.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = pngOf(QImage(1, 1, QImage::Format_RGB32));
    // Signature (8), length (4), "IHDR" (4), width, height.
    const auto put = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char(value >> (24 - 8 * i));
    };
    put(16, width);
    put(20, height);
    put(29, crc32(png.mid(12, 17)));
    return png;
}

// The bytes as one gzip member (RFC 1952).
inline QByteArray gzipped(const QByteArray &bytes)
{
    // qCompress: 4 bytes of length, then a zlib stream (2 bytes of header,
    // the deflate data, 4 bytes of checksum); gzip wants the deflate data.
    const QByteArray zlib = qCompress(bytes, 9);
    QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    gzip += zlib.mid(6, zlib.size() - 10);
    const auto putLE = [&](quint32 value) {
        for (int i = 0; i < 4; ++i)
            gzip += char(value >> (8 * i));
    };
    putLE(crc32(bytes));
    putLE(quint32(bytes.size()));
    return gzip;
}

} // namespace TestPictures
