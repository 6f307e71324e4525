#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QtEndian>

#include <bit>

// What an X server shows, read by another process: `xwd -root` writes the
// root window as the server has it, whatever any client thinks it drew.

// An XWD file of a ZPixmap in a true-colour visual (what xwd writes for a
// 24- or 32-bit screen) as an image; a null image for anything else.
inline QImage imageFromXwd(const QByteArray &bytes)
{
    enum Field { HeaderSize, Version, Format, Depth, Width, Height, XOffset, ByteOrder, BitmapUnit, BitOrder,
                 BitmapPad, BitsPerPixel, BytesPerLine, VisualClass, RedMask, GreenMask, BlueMask, BitsPerRgb,
                 ColormapEntries, ColorCount, FieldCount };
    if (bytes.size() < FieldCount * 4)
        return QImage();
    quint32 field[FieldCount];
    for (int i = 0; i < FieldCount; ++i)
        field[i] = qFromBigEndian<quint32>(bytes.constData() + 4 * i);
    constexpr quint32 ZPixmap = 2;
    const qint64 width = field[Width];
    const qint64 height = field[Height];
    const qint64 perLine = field[BytesPerLine];
    // xwd packs a depth-24 screen into three bytes a pixel, whatever the
    // server holds.
    const qint64 pixelBytes = field[BitsPerPixel] / 8;
    const qint64 start = qint64(field[HeaderSize]) + qint64(field[ColorCount]) * 12;
    if (field[Version] != 7 || field[Format] != ZPixmap || width <= 0 || height <= 0 || width > 32768
        || height > 32768 || (field[BitsPerPixel] != 24 && field[BitsPerPixel] != 32) || perLine < width * pixelBytes
        || field[RedMask] == 0 || field[GreenMask] == 0 || field[BlueMask] == 0
        || start + perLine * height > bytes.size())
        return QImage();

    const auto channel = [](quint32 pixel, quint32 mask) {
        const quint32 value = (pixel & mask) >> std::countr_zero(mask);
        const quint32 top = mask >> std::countr_zero(mask);
        return int(value * 255 / top);
    };
    const bool mostFirst = field[ByteOrder] == 1;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (qint64 y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const uchar *>(bytes.constData() + start + y * perLine);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (qint64 x = 0; x < width; ++x) {
            const uchar *p = line + x * pixelBytes;
            quint32 pixel = 0;
            for (qint64 b = 0; b < pixelBytes; ++b)
                pixel |= quint32(p[mostFirst ? b : pixelBytes - 1 - b]) << (8 * (pixelBytes - 1 - b));
            out[x] = qRgb(channel(pixel, field[RedMask]), channel(pixel, field[GreenMask]),
                          channel(pixel, field[BlueMask]));
        }
    }
    return image;
}

// The whole screen of the X server named by env's DISPLAY; a null image when
// it cannot be read (problem says why).
inline QImage captureScreen(const QProcessEnvironment &env, QString *problem = nullptr)
{
    QProcess xwd;
    xwd.setProcessEnvironment(env);
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!xwd.waitForFinished(60000) || xwd.exitStatus() != QProcess::NormalExit || xwd.exitCode() != 0) {
        if (problem)
            *problem = QStringLiteral("xwd failed: ") + xwd.errorString() + u' '
                + QString::fromLocal8Bit(xwd.readAllStandardError());
        xwd.kill();
        xwd.waitForFinished();
        return QImage();
    }
    const QImage image = imageFromXwd(xwd.readAllStandardOutput());
    if (image.isNull() && problem)
        *problem = QStringLiteral("xwd wrote no picture of a kind read here");
    return image;
}

// The page view of a window on the screen: the tallest stretch of white
// down the middle of the frame, as wide as the white goes at its top (the
// page's margin); null when no stretch is tall enough for a page.
inline QRect findPageArea(const QImage &screen, const QRect &frame)
{
    const QRect bounds = frame.intersected(screen.rect());
    if (bounds.isEmpty())
        return QRect();
    const int middle = bounds.center().x();
    const auto white = [&](int x, int y) { return screen.pixel(x, y) == qRgb(255, 255, 255); };
    int bestTop = -1, bestHeight = 0;
    for (int y = bounds.top(); y <= bounds.bottom();) {
        if (!white(middle, y)) {
            ++y;
            continue;
        }
        int end = y;
        while (end <= bounds.bottom() && white(middle, end))
            ++end;
        if (end - y > bestHeight) {
            bestTop = y;
            bestHeight = end - y;
        }
        y = end;
    }
    if (bestHeight < 150)
        return QRect();
    const int row = bestTop + 1;
    int left = middle, right = middle;
    while (left > bounds.left() && white(left - 1, row))
        --left;
    while (right < bounds.right() && white(right + 1, row))
        ++right;
    return QRect(QPoint(left, bestTop), QPoint(right, bestTop + bestHeight - 1));
}
