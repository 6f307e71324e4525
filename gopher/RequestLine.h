#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The one line a Gopher request consists of: the selector, a TAB and the
// query for a search, CR LF.
namespace Gopher {

// Tells the user why a load was refused (a TAB, CR or LF in the selector or
// query would cut the request into more fields or lines than were meant).
inline constexpr QStringView RequestLineBrokenText =
    u"The address contains a tab or a line break, which cannot be sent to a Gopher server.";

// True for a text holding a TAB, CR or LF: in a request, each would start
// another field or another line.
bool breaksRequestLine(QStringView text);

// The request bytes for a selector and an optional query (see selectorBytes);
// nothing when either would break the line. Every connection (pages,
// downloads, pictures) sends its request through this.
std::optional<QByteArray> requestLine(QStringView selector, const std::optional<QString> &query);

// Selectors are bytes; a server need not use UTF-8 (a Latin-1 menu names
// "caf\xe9.bin"). Bytes that are not UTF-8 ride in a text as lone low
// surrogates U+DC80..U+DCFF, one per byte (never produced by decoding valid
// UTF-8), so that they go back to the server exactly as it gave them.
QString selectorFromBytes(QByteArrayView bytes);
// The bytes a selector text stands for: UTF-8, with each escaped byte as itself.
QByteArray selectorBytes(QStringView selector);
// The byte an escaped character stands for, or -1 for any other character.
inline int escapedByte(QChar c)
{
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF ? int(c.unicode() - 0xDC00) : -1;
}

// A text as a one-line field shows it: TAB, CR and LF as spaces. What the
// search field shows is what is sent.
QString asShownOnOneLine(QString text);

} // namespace Gopher
