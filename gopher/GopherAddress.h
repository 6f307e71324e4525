#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The textual form of a Gopher address: "gopher://" host [":" port] selector.
//
// Two kinds of text name an item. A standard gopher URL (RFC 4266, what
// other programs, web pages and "Copy Standard URL" write) has a path of "/",
// one item type character and then "/", "%09" or the end, with the selector
// %-escaped after the type: gopher://h/1/phlog asks for "/phlog". Every other
// text is Quillmere's own form, where the selector follows the host and port
// unchanged: gopher://h/phlog asks for "/phlog". Both are read everywhere an
// address is read (the address bar, the command line, dropped links, the
// back/forward list, the history, bookmarks, the home address).
//
// A selector that is empty or begins with "/" stands right after the host and
// port, unless the text would then read as a standard URL (selectors such as
// "/1/docs", "/0" or "/7/x%09y"). Such a selector, and any that does not
// begin with "/", is written behind one extra "/" and the host part gets a
// third ":" piece, the marker "raw", which tells the parser to drop that "/"
// again; a standard URL never has that piece:
//
//     host h, port 70,  selector "about.txt"  ->  gopher://h:70:raw/about.txt
//     host h, port 105, selector "1/x"        ->  gopher://h:105:raw/1/x
//     host h, port 70,  selector "/1/docs"    ->  gopher://h:70:raw//1/docs
//
// A host with ":" in it (an IPv6 literal) is written in brackets, as in
// gopher://[::1]:7070/x, and read back without them.
namespace Gopher {

inline constexpr std::int64_t DefaultPort = 70;
inline constexpr QStringView RawSelectorMarker = u"raw";

struct Address {
    QString host;
    std::int64_t port = DefaultPort;
    QString selector;

    friend bool operator==(const Address &, const Address &) = default;
};

// What an address text asks for: the item, and for a standard URL its type
// and (type 7 with "%09query") the search query.
struct Request {
    Address address;
    std::optional<QChar> type;
    std::optional<QString> query;
};

// Reads an address text as the address bar does: a standard URL when it is
// one, else Quillmere's own form (the scheme's letter case is forgiven, a
// text without it is read the same way). Never fails: missing parts take
// their defaults, an empty or non-numeric port piece reads as 0, and the
// port is not range-checked.
Request readAddress(QStringView text);

// The item an address text names (readAddress without type and query).
Address parseAddress(QStringView text);

// Builds the textual form that parseAddress turns back into host, port and
// selector (for any selector, and any host without ":" or "/").
QString buildURLForHost(QStringView host, std::int64_t port, QStringView selector);

// The scheme of an address that is not a gopher one ("https" of
// https://example.org, "mailto" of mailto:a@b, "gophers"); empty for gopher
// addresses and for texts without a scheme ("h:7070/x" names a port).
QString otherScheme(QStringView text);

// Standard gopher URL: "gopher://host[:port]/" + type + the %-escaped
// selector.
QString standardUrl(QStringView host, std::int64_t port, QChar type, QStringView selector);

// A standard gopher URL read apart; nothing for any other text.
struct StandardUrl {
    QString host;
    std::int64_t port = DefaultPort;
    QChar type;
    QString selector;
    std::optional<QString> query; // type 7 with "%09query"
};
std::optional<StandardUrl> parseStandardUrl(QStringView text);

} // namespace Gopher
