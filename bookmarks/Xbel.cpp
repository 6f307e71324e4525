/*
 * Turns a list of bookmarks into XBEL bytes and back. On writing, addresses, ids and queries are
 * percent-encoded, while titles have characters XML cannot hold replaced by spaces. Reading is a
 * single pass over the token stream that fills one open bookmark at a time and appends it at its
 * end tag, which is why enclosing folders leave no trace in the result. An XML error yields an
 * empty list and a message with the line number.
 */
#include "bookmarks/Xbel.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

const QString Owner = QStringLiteral("Quillmere");

bool validInXml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether a UTF-16 unit can go into XML text as it is: most titles and
// addresses are made of these only and skip the character-by-character copy.
bool plainUnit(char16_t u)
{
    // Surrogates are refused even in valid pairs, since one unit cannot tell; an emoji takes the
    // slow copy and comes out unchanged. "%" is refused for encodeText's sake, and a title such as
    // "50%" merely loses the shortcut.
    return u >= 0x20 && u != 0x7F && u != u'%' && (u < 0xD800 || u > 0xDFFF) && u != 0xFFFE && u != 0xFFFF;
}

bool allPlain(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return plainUnit(c.unicode()); });
}

// Titles are for reading: characters XML cannot hold become spaces.
QString readableText(const QString &text)
{
    if (allPlain(text))
        return text;
    QString out;
    out.reserve(text.size());
    // Tab, LF and CR are valid XML but become spaces too, which keeps a title on one line: "a",
    // LF, "b" is written as "a b".
    for (const char32_t c : text.toUcs4())
        out += validInXml(c) && c != 0x9 && c != 0xA && c != 0xD ? QString::fromUcs4(&c, 1) : QStringLiteral(" ");
    return out;
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

bool Bookmark::sameAs(const Bookmark &other) const
{
    // Two ids decide alone, so a renamed bookmark still matches itself. A bookmark without an id
    // can match several that have different ids, so this relation is not transitive.
    if (!id.isEmpty() && !other.id.isEmpty())
        return id == other.id;
    return address == other.address && title == other.title;
}

QString Xbel::encodeText(const QString &text)
{
    if (allPlain(text))
        return text;
    QString out;
    out.reserve(text.size());
    // Goes by code point to keep surrogate pairs whole. A line feed becomes "%0A" and "%" itself
    // "%25", so text that already looked like an escape survives decoding.
    for (const char32_t c : text.toUcs4()) {
        // Code points XML forbids above the control range are not reversible: U+FFFE leaves as
        // "%EF%BF%BD" and reads back as U+FFFD.
        if (c == u'%' || c < 0x20 || c == 0x7F || !validInXml(c)) {
            // Invalid code points (lone surrogates) have no UTF-8 form.
            const QByteArray bytes = validInXml(c) || c < 0x20 || c == 0x7F ? QString::fromUcs4(&c, 1).toUtf8()
                                                                            : QByteArray("\xEF\xBF\xBD");
            for (const char byte : bytes)
                out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

QString Xbel::decodeText(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    // Percent-escapes are UTF-8 bytes; everything else stays as it is.
    QByteArray bytes;
    QString out;
    // Escaped bytes are gathered until a plain character or the end, because a multi-byte
    // character decodes only as a run: "%C3%A9" is two bytes but one "é".
    const auto flush = [&] {
        out += QString::fromUtf8(bytes);
        bytes.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, so "100%" decodes to itself.
        if (text[i] == u'%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            bytes += char(text.sliced(i + 1, 2).toInt(nullptr, 16));
            i += 2;
            continue;
        }
        flush();
        out += text[i];
    }
    flush();
    return out;
}

Xbel::Parsed Xbel::parse(const QByteArray &bytes, const std::atomic<bool> *cancel)
{
    Parsed parsed;
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"xbel") {
        parsed.error = xml.hasError() ? xml.errorString() : QStringLiteral("not a bookmarks (XBEL) file");
        return parsed;
    }
    // Holds a value only between a bookmark's start and end tags; a folder's own title finds it
    // empty and is passed over.
    std::optional<Bookmark> open;
    enum class In { Nothing, Title, Query } in = In::Nothing;
    // Above zero inside metadata of our owner: only there does a query count, and a title there is
    // not the bookmark's.
    int metadataDepth = 0;
    QString text;
    for (unsigned tokens = 0; !xml.atEnd(); ++tokens) {
        // Looked at on the first token and then every 4096. A cancelled parse returns with ok
        // false and no error text, unlike a broken file.
        if (cancel && tokens % 4096 == 0 && cancel->load(std::memory_order_relaxed))
            return parsed;
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            if (name == u"bookmark") {
                open = Bookmark{};
                open->id = xml.attributes().value(QStringLiteral("id")).toString();
                open->address = decodeText(xml.attributes().value(QStringLiteral("href")).toString());
            } else if (open && name == u"title" && metadataDepth == 0) {
                in = In::Title;
                text.clear();
            } else if (open && name == u"metadata" && xml.attributes().value(QStringLiteral("owner")) == Owner) {
                ++metadataDepth;
            } else if (open && metadataDepth > 0 && name == u"query") {
                in = In::Query;
                text.clear();
            }
        } else if (xml.isCharacters() && in != In::Nothing) {
            // The reader may deliver one text in several pieces, so they are joined until the end
            // tag.
            text += xml.text();
        } else if (xml.isEndElement()) {
            const QStringView name = xml.name();
            if (name == u"bookmark" && open) {
                parsed.bookmarks.append(*open);
                open.reset();
            } else if (in == In::Title && name == u"title") {
                // Taken without decoding, as titles are written without percent-encoding.
                open->title = text;
                in = In::Nothing;
            } else if (in == In::Query && name == u"query") {
                open->query = decodeText(text);
                in = In::Nothing;
            } else if (name == u"metadata" && metadataDepth > 0) {
                --metadataDepth;
            }
        }
    }
    // Input that is cut short ends here too; the bookmarks read before the error are dropped so
    // that part of a list is not taken for the whole.
    if (xml.hasError()) {
        parsed.error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        parsed.bookmarks.clear();
        return parsed;
    }
    parsed.ok = true;
    return parsed;
}

QByteArray Xbel::serialize(const QList<Bookmark> &bookmarks)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE xbel>"));
    xml.writeStartElement(QStringLiteral("xbel"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    for (const Bookmark &bookmark : bookmarks) {
        xml.writeStartElement(QStringLiteral("bookmark"));
        xml.writeAttribute(QStringLiteral("href"), encodeText(bookmark.address));
        if (!bookmark.id.isEmpty())
            xml.writeAttribute(QStringLiteral("id"), encodeText(bookmark.id));
        xml.writeTextElement(QStringLiteral("title"), readableText(bookmark.title));
        // Tests for presence, not content: an empty query is written as well and parse() sets it
        // again, distinct from having none.
        if (bookmark.query) {
            xml.writeStartElement(QStringLiteral("info"));
            xml.writeStartElement(QStringLiteral("metadata"));
            xml.writeAttribute(QStringLiteral("owner"), Owner);
            xml.writeTextElement(QStringLiteral("query"), encodeText(*bookmark.query));
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}
