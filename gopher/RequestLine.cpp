/*
 * Converts selectors between text and raw bytes and assembles the request line from them. Bytes
 * that are not valid UTF-8 travel through QString as lone low surrogates, which selectorBytes
 * writes out as single bytes again when requestLine calls it. Tabs and line breaks delimit the
 * request, so text containing them yields no line at all.
 */
#include "gopher/RequestLine.h"

#include <algorithm>

namespace Gopher {

namespace {
bool breaksLine(QChar c)
{
    return c == u'\t' || c == u'\r' || c == u'\n';
}
} // namespace

bool breaksRequestLine(QStringView text)
{
    return std::any_of(text.begin(), text.end(), breaksLine);
}

std::optional<QByteArray> requestLine(QStringView selector, const std::optional<QString> &query)
{
    if (breaksRequestLine(selector) || (query && breaksRequestLine(*query)))
        return std::nullopt;
    QByteArray line = selectorBytes(selector);
    // An empty query still adds the tab: "/find" with "" gives "/find\t\r\n", without a query
    // "/find\r\n".
    if (query) {
        line += '\t';
        line += selectorBytes(*query);
    }
    line += "\r\n";
    return line;
}

QString selectorFromBytes(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype run = 0; // start of the valid UTF-8 not yet decoded
    qsizetype i = 0;
    // Past the end this yields 0, which is no continuation byte, so a sequence cut short at the
    // end is treated as invalid.
    const auto byteAt = [&](qsizetype at) { return at < bytes.size() ? uchar(bytes.at(at)) : 0; };
    const auto continuation = [&](qsizetype at) { return (byteAt(at) & 0xC0) == 0x80; };
    while (i < bytes.size()) {
        const uchar lead = byteAt(i);
        qsizetype length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = continuation(i + 1) ? 2 : 0;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            const uchar second = byteAt(i + 1);
            // No overlong forms, no surrogates.
            const bool ok = (lead == 0xE0 ? second >= 0xA0 : lead == 0xED ? second < 0xA0 : true);
            length = ok && continuation(i + 1) && continuation(i + 2) ? 3 : 0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const uchar second = byteAt(i + 1);
            const bool ok = (lead == 0xF0 ? second >= 0x90 : lead == 0xF4 ? second < 0x90 : true);
            length = ok && continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
        }
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(run, i - run));
        text += QChar(char16_t(0xDC00 + lead));
        // Only the lead byte is consumed, and the next one is tried afresh: E2 82 41 becomes
        // U+DCE2, U+DC82, "A".
        run = ++i;
    }
    text += QString::fromUtf8(bytes.sliced(run, i - run));
    return text;
}

QByteArray selectorBytes(QStringView selector)
{
    QByteArray bytes;
    qsizetype run = 0;
    for (qsizetype i = 0; i < selector.size(); ++i) {
        // U+1F480 is stored as D83D DC80, whose second unit alone would pass for the escaped byte
        // 0x80.
        const int byte = escapedByte(selector.at(i));
        // A low surrogate after a high one is half of a character.
        if (byte < 0 || (i > 0 && selector.at(i - 1).isHighSurrogate()))
            continue;
        bytes += selector.sliced(run, i - run).toUtf8();
        bytes += char(byte);
        run = i + 1;
    }
    bytes += selector.mid(run).toUtf8();
    return bytes;
}

QString asShownOnOneLine(QString text)
{
    // Replaces one for one, so the length stays the same and CR LF becomes two spaces.
    for (QChar &c : text) {
        if (breaksLine(c))
            c = u' ';
    }
    return text;
}

} // namespace Gopher
