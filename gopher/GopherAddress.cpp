/*
 * Turns address texts into scheme, host, port and selector, and back. A typed text is tried as a
 * standard URL first and falls to the own-form parser when that gives nothing; a text the program
 * wrote goes straight to the own-form parser, which passes finger texts on to a parser of their
 * own. The building functions mirror the parsers: the pieces after the port and the percent
 * escapes written by one side are undone by the other, so a change to either needs its
 * counterpart. No state is kept between calls.
 */
#include "gopher/GopherAddress.h"

#include "base/TextRules.h"
#include "gopher/RequestLine.h"

#include <QList>

namespace Gopher {

namespace {

constexpr QStringView GopherPrefix = u"gopher://";
constexpr QStringView TlsPrefix = u"gophers://";
constexpr QStringView FingerPrefix = u"finger://";

// Takes the scheme off the front of text; Gopher when it names none.
Scheme stripScheme(QStringView &text)
{
    for (const Scheme scheme : {Scheme::Gopher, Scheme::Gophers, Scheme::Finger}) {
        const QStringView prefix = schemePrefix(scheme);
        if (text.startsWith(prefix, Qt::CaseInsensitive)) {
            text = text.mid(prefix.size());
            return scheme;
        }
    }
    return Scheme::Gopher;
}

bool isTypeCharacter(QChar c)
{
    // Printable ASCII without the space. "/" separates and "%" starts an escape, so neither can be
    // a type.
    return c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'/' && c != u'%';
}

// Whether a path (or a selector standing where the path is) reads as a
// standard URL's: "/", a type character, then "/", "%09" (or a raw tab) or
// the end.
bool isStandardPath(QStringView path)
{
    // "/1/docs" passes, because "1" is followed by "/". "/docs" fails, as "d" is followed by "o",
    // and a lone "/" is too short.
    if (path.size() < 2 || path.front() != u'/' || !isTypeCharacter(path.at(1)))
        return false;
    const QStringView after = path.mid(2);
    return after.isEmpty() || after.startsWith(u'/') || after.startsWith(u'\t')
        || after.startsWith(u"%09", Qt::CaseInsensitive);
}

QString decodePercent(QStringView text);
// Appends a selector with "%" as %25 and each byte that is not UTF-8 as %XX.
void appendEscaped(QString &text, QStringView selector);

Address parseFinger(QStringView text);

Address parseOwnForm(QStringView text)
{
    const Scheme scheme = stripScheme(text);
    if (scheme == Scheme::Finger)
        return parseFinger(text);

    Address address;
    address.scheme = scheme;
    // The slash stays with the selector, so "h/1/docs" gives "/1/docs"; without a slash the
    // selector is empty.
    const qsizetype slash = text.indexOf(u'/');
    const QStringView hostPart = slash < 0 ? text : text.first(slash);
    QStringView selector = slash < 0 ? QStringView() : text.mid(slash);

    // An IPv6 literal stands in brackets, its colons are not port separators.
    QStringView afterHost = hostPart;
    qsizetype colon = -1;
    const qsizetype bracket = hostPart.startsWith(u'[') ? hostPart.indexOf(u']') : -1;
    if (bracket > 0) {
        address.host = hostPart.sliced(1, bracket - 1).toString();
        afterHost = hostPart.mid(bracket + 1);
        // colon is an index into afterHost in both branches: behind brackets the port's colon is
        // its first character, and without brackets afterHost is still the whole of hostPart.
        colon = afterHost.startsWith(u':') ? 0 : -1;
    } else {
        colon = hostPart.indexOf(u':');
        address.host = (colon < 0 ? hostPart : hostPart.first(colon)).toString();
    }
    // The pieces after the port say how the selector is written; others are
    // ignored, as a reader of the plain form ignores all of them.
    bool raw = false;
    bool bytes = false;
    if (colon >= 0) {
        const QStringView rest = afterHost.mid(colon + 1);
        colon = rest.indexOf(u':');
        // For "h:105:raw", rest is "105:raw" and colon is 3, so the port is 105 and "raw" is left
        // for the loop below. Without a colon after the host the port keeps its default, 70.
        address.port = TextRules::integerValue(colon < 0 ? rest : rest.first(colon));
        for (const QStringView marker : (colon < 0 ? QStringView() : rest.mid(colon + 1)).tokenize(u':')) {
            raw = raw || marker == RawSelectorMarker;
            bytes = bytes || marker == BytesSelectorMarker;
        }
    }
    // Drops the one slash that buildURLForHost put in front: "h:105:raw/1/x" has "/1/x" here and
    // ends as "1/x". Left in, the slash would make it a different selector.
    if (raw && !selector.isEmpty())
        selector = selector.mid(1);
    // Only the bytes form is written escaped. Decoding the others would change a selector that
    // really holds "%41".
    address.selector = bytes ? decodePercent(selector) : selector.toString();
    return address;
}

// finger://[user@]host[:port][/user]: the user after the "/" when there is
// one, else the one before the "@".
Address parseFinger(QStringView text)
{
    Address address;
    address.scheme = Scheme::Finger;
    address.port = FingerPort;
    const qsizetype slash = text.indexOf(u'/');
    QStringView hostPart = slash < 0 ? text : text.first(slash);
    QStringView user = slash < 0 ? QStringView() : text.mid(slash + 1);
    // The last "@" ends the user, so "a@b@h" names the user "a@b" on host "h".
    if (const qsizetype at = hostPart.lastIndexOf(u'@'); at >= 0) {
        if (user.isEmpty())
            user = hostPart.first(at);
        hostPart = hostPart.mid(at + 1);
    }
    QStringView afterHost;
    const qsizetype bracket = hostPart.startsWith(u'[') ? hostPart.indexOf(u']') : -1;
    if (bracket > 0) {
        address.host = hostPart.sliced(1, bracket - 1).toString();
        afterHost = hostPart.mid(bracket + 1);
    } else {
        const qsizetype colon = hostPart.indexOf(u':');
        address.host = (colon < 0 ? hostPart : hostPart.first(colon)).toString();
        afterHost = colon < 0 ? QStringView() : hostPart.mid(colon);
    }
    // afterHost begins with the port's colon in both branches, so one test serves both. Text
    // behind a closing bracket that does not begin with a colon is ignored.
    if (afterHost.startsWith(u':')) {
        const QStringView rest = afterHost.mid(1);
        const qsizetype colon = rest.indexOf(u':');
        address.port = TextRules::integerValue(colon < 0 ? rest : rest.first(colon));
    }
    // Finger texts carry no marker: buildAddress escapes the user in any case, so the decoding
    // here has no condition either.
    address.selector = decodePercent(user);
    return address;
}

QString hostForUrl(QStringView host)
{
    // A host that already begins with a bracket is left as it is and not wrapped twice.
    if (host.contains(u':') && !host.startsWith(u'['))
        return u'[' + host.toString() + u']';
    return host.toString();
}

// The value of the hex digit at i, or -1.
int hexValue(const QByteArray &bytes, qsizetype i)
{
    // The bounds test lets decodePercent look behind a "%" at the very end of the text: it gets -1
    // and keeps the "%" as text.
    if (i >= bytes.size())
        return -1;
    const char c = bytes.at(i);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString decodePercent(QStringView text)
{
    // Only a "%" with two hex digits is an escape: Qt's decoder turns any
    // "%" followed by two characters into a byte, so "%\09" would become a
    // tab and "%zz" noise.
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    // "caf%E9" ends in the byte 14 * 16 + 9 = 233, and i then skips both digits. The output is not
    // read again, so "%2541" becomes "%41" and not "A".
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const int high = raw.at(i) == '%' ? hexValue(raw, i + 1) : -1;
        const int low = high >= 0 ? hexValue(raw, i + 2) : -1;
        if (low >= 0) {
            bytes += char(high * 16 + low);
            i += 2;
        } else {
            bytes += raw.at(i);
        }
    }
    // "%FF" is the byte 0xFF, sent as such (not re-encoded as UTF-8).
    return selectorFromBytes(bytes);
}

} // namespace

Request readAddress(QStringView text)
{
    // Finger addresses and texts without a scheme give nothing here and go on to the own form,
    // which knows neither an item type nor a query.
    if (auto standard = parseStandardUrl(text)) {
        return Request{Address{std::move(standard->host), standard->port, std::move(standard->selector),
                               standard->scheme},
                       standard->type, std::move(standard->query)};
    }
    return Request{parseOwnForm(text), std::nullopt, std::nullopt};
}

Address parseAddress(QStringView text)
{
    return parseOwnForm(text);
}

QString buildURLForHost(QStringView host, std::int64_t port, QStringView selector)
{
    // Written straight after the host, "about.txt" would merge with the host name, so a selector
    // without a leading slash needs the raw form. An empty one does not: parseOwnForm reads a
    // missing path as empty.
    const bool raw = !selector.isEmpty() && !selector.startsWith(u'/');
    // Bytes that are not UTF-8 cannot stand in a UTF-8 text (the history
    // file, a bookmark, the settings): such a selector is %-escaped.
    const bool bytes = holdsEscapedBytes(selector);
    QString text;
    text.reserve(GopherPrefix.size() + host.size() + 32 + selector.size());
    text += GopherPrefix;
    // A host with ":" (an IPv6 literal) goes in brackets.
    const bool bracketed = host.contains(u':') && !host.startsWith(u'[');
    if (bracketed)
        text += u'[';
    text += host;
    if (bracketed)
        text += u']';
    // parseOwnForm takes the first piece after the host as the port. A marker therefore needs the
    // port before it even when that is 70: in "h:raw/x", "raw" would be read as the port.
    if (raw || bytes || port != DefaultPort) {
        text += u':';
        text += QString::number(port);
    }
    if (raw) {
        text += u':';
        text += RawSelectorMarker;
    }
    if (bytes) {
        text += u':';
        text += BytesSelectorMarker;
    }
    if (raw)
        text += u'/';
    // A "%" goes out unchanged here, because parseOwnForm decodes only when it has seen the bytes
    // marker.
    if (!bytes) {
        text += selector;
        return text;
    }
    appendEscaped(text, selector);
    return text;
}

QStringView schemePrefix(Scheme scheme)
{
    switch (scheme) {
    case Scheme::Gophers: return TlsPrefix;
    case Scheme::Finger: return FingerPrefix;
    case Scheme::Gopher: break;
    }
    return GopherPrefix;
}

Scheme linkScheme(const Address &page, QStringView host, std::int64_t port)
{
    const bool same = page.scheme == Scheme::Gophers && page.port == port
        && host.compare(page.host, Qt::CaseInsensitive) == 0;
    return same ? Scheme::Gophers : Scheme::Gopher;
}

// Expects the bare scheme name, as QUrl::scheme() returns it, without "://".
bool isOwnScheme(QStringView scheme)
{
    return scheme.compare(u"gopher", Qt::CaseInsensitive) == 0 || scheme.compare(u"gophers", Qt::CaseInsensitive) == 0
        || scheme.compare(u"finger", Qt::CaseInsensitive) == 0;
}

bool hasOwnScheme(QStringView text)
{
    return text.startsWith(GopherPrefix, Qt::CaseInsensitive) || text.startsWith(TlsPrefix, Qt::CaseInsensitive)
        || text.startsWith(FingerPrefix, Qt::CaseInsensitive);
}

Scheme schemeOf(QStringView text)
{
    // This moves only the function's own copy of the view; the caller's text is unchanged.
    return stripScheme(text);
}

QString buildAddress(const Address &address)
{
    if (address.scheme == Scheme::Gopher)
        return buildURLForHost(address.host, address.port, address.selector);
    // Builds the gopher form and swaps the prefix, so brackets, markers and the omitted port 70
    // follow the same rules for both schemes.
    if (address.scheme == Scheme::Gophers)
        return TlsPrefix.toString() + buildURLForHost(address.host, address.port, address.selector).mid(GopherPrefix.size());
    QString text = FingerPrefix.toString() + hostForUrl(address.host);
    if (address.port != FingerPort)
        text += u':' + QString::number(address.port);
    if (!address.selector.isEmpty()) {
        text += u'/';
        appendEscaped(text, address.selector);
    }
    return text;
}

namespace {
void appendEscaped(QString &text, QStringView selector)
{
    for (qsizetype i = 0; i < selector.size(); ++i) {
        const QChar c = selector.at(i);
        // The unit behind a high surrogate is the second half of a character outside the basic
        // plane, not a stray byte, so it is copied as it stands.
        const int byte = i > 0 && selector.at(i - 1).isHighSurrogate() ? -1 : escapedByte(c);
        // A byte that is not UTF-8 is 0x80 or higher, so it takes two hex digits without padding:
        // 0xE9 becomes %E9.
        if (byte >= 0)
            text += u'%' + QString::number(byte, 16).toUpper();
        else if (c == u'%')
            text += u"%25";
        else
            text += c;
    }
}
} // namespace

bool holdsEscapedBytes(QStringView selector)
{
    for (qsizetype i = 0; i < selector.size(); ++i) {
        // The same pair test as in appendEscaped. The two must agree, or the bytes marker would be
        // written with no such byte behind it, or be missing where one is escaped.
        if (escapedByte(selector.at(i)) >= 0 && (i == 0 || !selector.at(i - 1).isHighSurrogate()))
            return true;
    }
    return false;
}

bool carriesSelectorMarker(QStringView text)
{
    if (stripScheme(text) == Scheme::Finger)
        return false;
    const qsizetype slash = text.indexOf(u'/');
    QStringView hostPart = slash < 0 ? text : text.first(slash);
    if (const qsizetype bracket = hostPart.startsWith(u'[') ? hostPart.indexOf(u']') : -1; bracket > 0)
        hostPart = hostPart.mid(bracket + 1);
    // Both kinds of host put the first marker at index 2: "h:70:raw" splits into "h", "70" and
    // "raw", and "[::1]:70:raw", cut to ":70:raw", into an empty piece, "70" and "raw".
    const auto pieces = hostPart.split(u':');
    for (qsizetype i = 2; i < pieces.size(); ++i) {
        if (pieces.at(i) == RawSelectorMarker || pieces.at(i) == BytesSelectorMarker)
            return true;
    }
    return false;
}

QString otherScheme(QStringView text)
{
    // RFC 3986: a letter, then letters, digits, "+", "-" and ".".
    qsizetype end = 0;
    while (end < text.size()) {
        const char16_t c = text.at(end).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (end == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))
            break;
        ++end;
    }
    if (end == 0 || end >= text.size() || text.at(end) != u':')
        return QString();
    const QStringView scheme = text.first(end);
    if (isOwnScheme(scheme))
        return QString();
    const QStringView after = text.mid(end + 1);
    if (!after.startsWith(u"//")) {
        // "host:port" and "host:port/selector" name a port, not a scheme.
        qsizetype digits = 0;
        // In "h:7070/x" the digits end at "/", so they are a port. "mailto:a@b" has no digits
        // before the "a", so "mailto" is a scheme. "h:" with nothing behind it counts as a port
        // too.
        while (digits < after.size() && after.at(digits).isDigit())
            ++digits;
        if (digits == after.size() || after.at(digits) == u'/')
            return QString();
    }
    return scheme.toString().toLower();
}

QString standardUrl(QStringView host, std::int64_t port, QChar type, QStringView selector, Scheme scheme)
{
    QString url = (scheme == Scheme::Gophers ? TlsPrefix : GopherPrefix).toString() + hostForUrl(host);
    if (port != DefaultPort)
        url += u':' + QString::number(port);
    url += u'/';
    url += type;
    // The listed characters stay readable. "%" is not among them and becomes %25, so it survives
    // the decoding in parseStandardUrl. The byte 0xE9 becomes %E9 and needs no marker in this
    // form.
    url += QString::fromLatin1(selectorBytes(selector).toPercentEncoding("/:@!$&'()*+,;=~"));
    return url;
}

std::optional<StandardUrl> parseStandardUrl(QStringView text)
{
    const bool overTls = text.startsWith(TlsPrefix, Qt::CaseInsensitive);
    if (!overTls && !text.startsWith(GopherPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    text = text.mid(overTls ? TlsPrefix.size() : GopherPrefix.size());
    const qsizetype slash = text.indexOf(u'/');
    const QStringView authority = slash < 0 ? text : text.first(slash);
    const QStringView path = slash < 0 ? QStringView() : text.mid(slash);

    StandardUrl url;
    url.scheme = overTls ? Scheme::Gophers : Scheme::Gopher;
    // Stays null when the authority has no port part; url.port then keeps its default of 70.
    QStringView portPart;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        url.host = authority.sliced(1, close - 1).toString();
        if (url.host.contains(u'['))
            return std::nullopt; // "[[::1]": no address literal
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return std::nullopt;
        portPart = after.mid(1);
        if (after.isEmpty())
            portPart = QStringView();
    } else {
        const qsizetype colon = authority.indexOf(u':');
        url.host = (colon < 0 ? authority : authority.first(colon)).toString();
        if (colon >= 0) {
            portPart = authority.mid(colon + 1);
            // Quillmere's ":raw" form has a third piece; a standard URL has not.
            if (portPart.contains(u':'))
                return std::nullopt;
        }
    }
    if (!portPart.isNull()) {
        // A colon with nothing behind it means port 70 here, while the own form reads 0 from it.
        if (portPart.isEmpty()) {
            url.port = DefaultPort;
        } else {
            bool ok = false;
            const int port = portPart.toInt(&ok);
            // Behind a bracketed host the marker pieces are still in portPart, so "70:raw" fails
            // in toInt and readAddress turns to the own form.
            if (!ok || port < 0 || port > 65535)
                return std::nullopt;
            url.port = port;
        }
    }

    if (path.isEmpty()) {
        url.type = u'1';
        return url;
    }
    if (!isStandardPath(path))
        return std::nullopt;
    url.type = path.at(1);
    const QStringView after = path.mid(2);

    // The selector ends at an escaped tab (or a raw one: selectors hold no
    // tabs); a search's query follows it, up to the next one.
    const auto nextTab = [](QStringView text, qsizetype &width) {
        const qsizetype escaped = text.indexOf(u"%09", 0, Qt::CaseInsensitive);
        const qsizetype raw = text.indexOf(u'\t');
        // Takes whichever spelling comes first and reports its length, so that the caller can step
        // over it. When the result is -1, width means nothing.
        if (raw >= 0 && (escaped < 0 || raw < escaped)) {
            width = 1;
            return raw;
        }
        width = 3;
        return escaped;
    };
    qsizetype width = 0;
    // In "/7/find%09cats", after is "/find%09cats", tab is 5 and width 3, so the selector is
    // "/find" and the query "cats". Cutting comes before decoding: "%2509" stands for the text
    // "%09" and must not end the selector.
    const qsizetype tab = nextTab(after, width);
    url.selector = decodePercent(tab < 0 ? after : after.first(tab));
    // Types other than 7 drop what follows the tab. For type 7 the query is set even when nothing
    // follows, which keeps an empty search apart from no search.
    if (tab >= 0 && url.type == u'7') {
        QStringView search = after.mid(tab + width);
        const qsizetype plus = nextTab(search, width);
        if (plus >= 0)
            search = search.first(plus);
        url.query = decodePercent(search);
    }
    return url;
}

} // namespace Gopher
