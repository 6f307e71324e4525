/*
 * Turns a menu line into an item, decides what activating it does, and produces the target, the
 * description and the copied text from that decision. The choice is made in actionFor from the
 * type and selector, so support for another item type starts there. Parsing accepts fields as the
 * server sent them; link schemes, telnet fields, mail fields and file names have their own checks
 * or filters further down, to be applied before a value leaves the program. Downloaded bytes are
 * classified separately, by their content alone. The functions share no state.
 */
#include "gopher/GopherItem.h"

#include "base/TextRules.h"
#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "gopher/ShownText.h"

#include <QHostAddress>

#include <algorithm>
#include <cstring>

namespace Items {

// Splits the line at its tabs behind the type character. "1Docs", "/docs", "h", "70" and "+"
// joined by tabs give type "1", display "Docs", selector "/docs", host "h" and port 70; the loop
// stops after four fields, so the "+" is not read.
MenuItem parseMenuLine(QStringView line)
{
    MenuItem item;
    if (line.isEmpty())
        return item;
    item.type = line.front();
    const QStringView rest = line.mid(1);
    QStringView fields[4];
    int count = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype tab = rest.indexOf(u'\t', start);
        const QStringView field = tab < 0 ? rest.mid(start) : rest.sliced(start, tab - start);
        if (count < 4)
            fields[count] = field;
        ++count;
        if (tab < 0 || count == 4)
            break;
        start = tab + 1;
    }
    item.display = fields[0].toString();
    // With fewer than three fields there is no host to go to. The display text is kept, and
    // actionFor answers None for the item.
    if (count >= 3) {
        item.hasTarget = true;
        item.selector = fields[1].toString();
        item.host = fields[2].toString();
        // The port is not range-checked here; telnetUrlOf and telnetRefusal test it themselves.
        item.port = count >= 4 ? TextRules::integerValue(fields[3]) : Gopher::DefaultPort;
    }
    return item;
}

Action actionFor(const MenuItem &item)
{
    if (!item.hasTarget)
        return Action::None;
    switch (item.type.unicode()) {
    case u'0':
    case u'1':
        return Action::Navigate;
    case u'7':
        return Action::Search;
    case u'g':
    case u'I':
    case u'p':
        return Action::Picture;
    case u'8':
    case u'T':
        return Action::Telnet;
    case u'h':
        // An HTML document served over Gopher is a file like any other.
        return webAddressOf(item.selector).isEmpty() ? Action::Save : Action::Web;
    case u'4': // BinHex
    case u'5': // DOS binary
    case u'6': // uuencoded
    case u'9': // binary
    case u'd': // document
    case u's': // sound
    case u';': // video
    case u'c': // calendar
    case u'M': // MIME message
    case u'P': // PDF
    case u'e': // event
    case u'x': // XML
        return Action::Save;
    default:
        return Action::None;
    }
}

QString webAddressOf(QStringView selector)
{
    // The prefix is matched in capitals only. An "h" item with nothing but blanks behind "URL:"
    // gives an empty address, so actionFor treats it as a file to save.
    if (selector.startsWith(u"URL:"))
        return selector.mid(4).trimmed().toString();
    if (selector.startsWith(u"/URL:"))
        return selector.mid(5).trimmed().toString();
    return QString();
}

bool isAllowedWebScheme(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"gopher" || scheme == u"gemini"
        || scheme == u"ftp" || scheme == u"mailto";
}

QUrl telnetUrlOf(const MenuItem &item)
{
    QUrl url;
    url.setScheme(QStringLiteral("telnet"));
    url.setHost(item.host);
    // The range is tested before the cast to int: 4294967319 would otherwise narrow to 23. A port
    // outside the range is left off the URL, which is why telnetRefusal looks at item.port and not
    // at the URL.
    if (item.port > 0 && item.port <= 65535)
        url.setPort(int(item.port));
    // A selector is the login name; one with separators is no user name.
    const QString user = item.selector.trimmed();
    if (!user.isEmpty() && !user.contains(u'/'))
        url.setUserName(user);
    return url;
}

QString telnetRefusal(const MenuItem &item)
{
    // A host name or an address literal; anything else (options, spaces,
    // controls) is no host, and the desktop's handler may read it as more.
    const QString &host = item.host;
    bool hostOk = !host.isEmpty() && !host.startsWith(u'-') && !host.startsWith(u'.');
    // A colon is allowed only in an address literal, so "h:23" in the host field is refused while
    // "::1" passes.
    if (hostOk && host.contains(u':')) {
        hostOk = !QHostAddress(host).isNull();
    } else {
        for (const QChar c : host)
            hostOk = hostOk && (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_');
        // QUrl has to accept the name as well: it leaves the host empty when it cannot.
        hostOk = hostOk && !telnetUrlOf(item).host().isEmpty();
    }
    if (!hostOk)
        return QStringLiteral("\"%1\" is not a host name").arg(host);
    if (item.port < 1 || item.port > 65535)
        return QStringLiteral("port %1 does not exist: ports go from 1 to 65535").arg(item.port);
    const QString user = item.selector.trimmed();
    // Trimmed and tested for "/" just as in telnetUrlOf, which leaves a selector with a slash out
    // of the URL; such a selector needs no check as a user name.
    if (!user.contains(u'/') && (user.startsWith(u'-') || std::any_of(user.begin(), user.end(), [](QChar c) {
                                     return c.isSpace() || Gopher::isHiddenControl(c);
                                 })))
        return QStringLiteral("\"%1\" is not a user name").arg(user);
    return QString();
}

QUrl handOverUrl(const QUrl &url)
{
    if (url.scheme().compare(u"mailto", Qt::CaseInsensitive) != 0)
        return url;
    QUrl kept = url;
    kept.setFragment(QString());
    QStringList fields;
    const QString query = url.query(QUrl::FullyEncoded);
    // Split while still encoded, so that a %26 inside a value does not start a new field.
    // "subject=Hi&attach=/x" keeps only "subject=Hi".
    for (const QString &field : query.split(u'&', Qt::SkipEmptyParts)) {
        // The name is decoded for the comparison only, so an encoded spelling of a name is judged
        // like the plain one; the field itself is kept in its encoded form.
        const QString name = QUrl::fromPercentEncoding(field.section(u'=', 0, 0).toUtf8()).trimmed().toLower();
        if (name == u"to" || name == u"cc" || name == u"subject" || name == u"body")
            fields.append(field);
    }
    // A null query removes the "?" too. Kept fields are already percent-encoded, so they go back
    // in StrictMode.
    kept.setQuery(fields.isEmpty() ? QString() : fields.join(u'&'), QUrl::StrictMode);
    return kept;
}

namespace {

// Whether text holds something Copy Address must not put on the clipboard.
bool needsEscape(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return Gopher::isHiddenControl(c) || Gopher::escapedByte(c) >= 0 || c.isSurrogate();
    });
}

// Each such character in percent form (its UTF-8 bytes, an escaped byte as
// itself).
QString escapeHidden(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is one visible character and is copied whole, before the next test can take
        // its halves for lone surrogates.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (Gopher::isHiddenControl(c) || c.isSurrogate()) {
            // uchar keeps bytes from 0x80 up from turning negative where char is signed, and the
            // zero fill keeps two digits: byte 0x07 gives %07, not %7.
            for (const char byte : Gopher::selectorBytes(text.sliced(i, 1)))
                out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString copiedAddress(const MenuItem &item, bool *escaped)
{
    const Action action = actionFor(item);
    const bool external = action == Action::Web || action == Action::Telnet;
    // targetOf is empty for items without an action, so it is asked only about external links;
    // other items are copied by their Gopher address.
    const QString address = external ? targetOf(item) : Gopher::buildAddress(addressOf(item));
    // Bytes that are not UTF-8 (written %-escaped in the own form) too.
    const bool escape = needsEscape(address) || (!external && Gopher::holdsEscapedBytes(item.selector));
    if (escaped)
        *escaped = escape;
    // Pasted, the address is read as typed text: one that would then read as
    // a standard URL (a selector such as "/1/docs") is copied as one.
    const bool typedAlike = external || Gopher::readAddress(address).address == Gopher::parseAddress(address);
    if (!escape && typedAlike)
        return address;
    // Quillmere's own form takes "%" literally; a standard URL decodes it.
    const QString url = external ? address : standardUrl(item.host, item.port, item.type, item.selector, item.scheme);
    // standardUrl escapes the selector but puts in the host and type as they are, so hidden
    // characters there are still to be escaped.
    return escape ? escapeHidden(url) : url;
}

QString targetOf(const MenuItem &item)
{
    switch (actionFor(item)) {
    case Action::None:
        return QString();
    case Action::Web:
        return webAddressOf(item.selector);
    case Action::Telnet:
        return telnetUrlOf(item).toString();
    default:
        return Gopher::buildAddress(addressOf(item));
    }
}

QString describeAction(const MenuItem &item)
{
    const QString target = targetOf(item);
    switch (actionFor(item)) {
    case Action::None:
        // Types "i" and "3" are lines to read, not items to open, so they get no message about a
        // missing action.
        if (item.hasTarget && item.type != u'i' && item.type != u'3')
            return QStringLiteral("Quillmere cannot open items of type \"%1\" (%2)")
                .arg(item.type, Gopher::buildAddress(addressOf(item)));
        return QString();
    case Action::Navigate:
        return QStringLiteral("Open %1").arg(target);
    case Action::Search:
        return QStringLiteral("Search %1").arg(target);
    case Action::Save:
        // Both values go in with one arg call. Chained calls would replace a "%2" inside the file
        // name with the address.
        return QStringLiteral("Save \"%1\" from %2").arg(safeFileName(item.selector), target);
    case Action::Picture:
        return QStringLiteral("View the picture %1").arg(target);
    case Action::Web: {
        const QUrl url(target);
        // Tested before the allowed list, because gophers and finger open here but are not on that
        // list.
        if (Gopher::isOwnScheme(url.scheme()))
            return QStringLiteral("Open %1").arg(target);
        if (!isAllowedWebScheme(url))
            return QStringLiteral("Refused link (not a web address): %1").arg(target);
        if (url.scheme().startsWith(u"http", Qt::CaseInsensitive))
            return QStringLiteral("Open %1 in the web browser").arg(target);
        return QStringLiteral("Open %1 with the desktop").arg(target);
    }
    case Action::Telnet:
        if (const QString refusal = telnetRefusal(item); !refusal.isEmpty())
            return QStringLiteral("Refused telnet item: %1").arg(refusal);
        return QStringLiteral("Open %1 with the desktop's telnet program").arg(target);
    }
    return QString();
}

QString safeFileName(QStringView selector, const QString &fallback)
{
    // Trailing separators name a folder; its name is the last segment.
    qsizetype end = selector.size();
    // For "/docs/report.txt/", end stops behind "report.txt" and start is then moved back to just
    // after "docs/". A selector of separators only leaves nothing between the two and gives the
    // fallback.
    while (end > 0 && (selector.at(end - 1) == u'/' || selector.at(end - 1) == u'\\'))
        --end;
    qsizetype start = end;
    while (start > 0 && selector.at(start - 1) != u'/' && selector.at(start - 1) != u'\\')
        --start;
    QString name;
    for (qsizetype i = start; i < end; ++i) {
        QChar c = selector.at(i);
        // A byte that is not UTF-8 is named as the page shows it (Latin-1).
        if (const int byte = Gopher::escapedByte(c); byte >= 0 && !(i > 0 && selector.at(i - 1).isHighSurrogate()))
            c = QChar(char16_t(byte));
        // Format characters include the direction overrides, such as U+202E, which can make a name
        // show in another order than it is stored.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            continue;
        name += c;
    }
    // No hidden files, no "." or "..", nothing that reads as an option.
    while (!name.isEmpty() && (name.front() == u'.' || name.front() == u'-' || name.front().isSpace()))
        name.remove(0, 1);
    name = name.trimmed();

    // Room for the name in every Linux file system, with the extension kept.
    constexpr qsizetype MaxBytes = 200;
    // The limit counts UTF-8 bytes, not characters: 150 letters "é" already take 300.
    if (name.toUtf8().size() > MaxBytes) {
        const qsizetype dot = name.lastIndexOf(u'.');
        // The extension has at most 16 UTF-16 units with its dot, under 50 bytes in UTF-8, so it
        // fits the limit with room left for the stem.
        QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        QString stem = name.left(name.size() - extension.size());
        // 300 letters "a" with ".txt" are cut to 196 letters and the extension, 200 bytes in all.
        while (!stem.isEmpty() && (stem + extension).toUtf8().size() > MaxBytes) {
            stem.chop(1);
            // chop removes one UTF-16 unit. When that was the second half of a pair, the first
            // half has to go too, or the name would end in a broken character.
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        name = stem.trimmed() + extension;
    }
    if (name.isEmpty() || name == u"." || name == u"..")
        return fallback;
    return name;
}

FileKind sniffFile(const QByteArray &bytes)
{
    const auto starts = [&](const char *signature, qsizetype size, qsizetype at = 0) {
        // The length is tested first, so memcmp does not read past the end of a short file; such a
        // file simply does not match.
        return bytes.size() >= at + size && std::memcmp(bytes.constData() + at, signature, size_t(size)) == 0;
    };
    // RIFF is a container for other formats too, so the "WEBP" at offset 8, behind the length, has
    // to match as well.
    if (starts("\x89PNG\r\n\x1a\n", 8) || starts("GIF87a", 6) || starts("GIF89a", 6)
        || starts("\xff\xd8\xff", 3) || (starts("RIFF", 4) && starts("WEBP", 4, 8)))
        return FileKind::Picture;
    // "BZh" alone could begin a text, so the block mark behind the level digit is needed too. The
    // xz literal is split because "\xfd7" would be read as one longer hex escape. These tests come
    // before the NUL test, which would call many archives plain binary.
    if (starts("PK\x03\x04", 4) || starts("\x1f\x8b", 2) || (starts("BZh", 3) && starts("1AY&SY", 6, 4))
        || starts("\xfd" "7zXZ\0", 6) || starts("7z\xbc\xaf\x27\x1c", 6) || starts("\x28\xb5\x2f\xfd", 4)
        || starts("%PDF-", 5) || starts("ustar", 5, 257) || starts("Rar!\x1a\x07", 6))
        return FileKind::Archive;
    // Text has no NUL bytes; a look at the start is enough.
    if (bytes.left(64 * 1024).contains('\0'))
        return FileKind::Binary;
    // An empty file ends here as text, and so does one whose first NUL lies beyond the first 65536
    // bytes.
    return FileKind::Text;
}

} // namespace Items
