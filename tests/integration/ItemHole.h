#pragma once

#include "support/GophernicusServer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

// A hole with an item of every kind, served by a real Gopher server: the
// fixture menu plus files made at run time (a 50 MB binary with CR LF and
// "." lines inside, pictures, an archive).
struct ItemHole {
    static constexpr qint64 BigSize = 50 * 1000 * 1000;

    GophernicusServer server{QStringLiteral(QUILLMERE_TEST_DATA "/itemhole")};
    QByteArray bigSha256;
    QByteArray png;

    static QByteArray gif()
    {
        // One white pixel.
        return QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
    }

    bool make()
    {
        if (!server.isRunning())
            return false;
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(10, 120, 200));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QByteArray zip("PK\x03\x04", 4);
        zip += QByteArray(1000, '\0');
        return write(QStringLiteral("picture.png"), png) && write(QStringLiteral("picture.gif"), gif())
            && write(QStringLiteral("archive.zip"), zip) && write(QStringLiteral("sound.wav"), QByteArray("RIFF\0\0\0\0WAVE", 12))
            && write(QStringLiteral("paper.pdf"), QByteArray("%PDF-1.4\n%\xe2\xe3\n")) && writeBig();
    }

    bool write(const QString &name, const QByteArray &bytes)
    {
        QFile file(server.root() + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    // Bytes that a careless client would change: CR LF, lone LF, "." lines,
    // a ".\r\n" terminator in the middle, NULs and every byte value.
    bool writeBig()
    {
        QFile file(server.root() + QStringLiteral("/big.bin"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block;
        quint64 state = 0x9e3779b97f4a7c15ULL;
        qint64 written = 0;
        while (written < BigSize) {
            block.resize(0);
            for (int i = 0; i < 4096; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                block += char(state & 0xff);
            }
            block += QByteArray("\r\n.\r\n..\r\n\n.\n\0\r\n", 15);
            const qint64 count = std::min<qint64>(block.size(), BigSize - written);
            file.write(block.constData(), count);
            hash.addData(QByteArrayView(block.constData(), count));
            written += count;
        }
        file.close();
        bigSha256 = hash.result().toHex();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
};

// The middle of the first character of a shown text in the page view, in
// viewport coordinates (scrolled into view first).
inline QPoint pointOfText(QTextBrowser *view, const QString &shown)
{
    const QTextCursor found = view->document()->find(shown);
    if (found.isNull())
        return QPoint(-1, -1);
    QTextCursor at(view->document());
    at.setPosition(found.selectionStart() + 1);
    view->setTextCursor(at);
    view->ensureCursorVisible();
    const QRect rect = view->cursorRect(at);
    return QPoint(rect.right() + 3, rect.center().y());
}
