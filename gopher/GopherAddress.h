#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The textual form of a Gopher address: "gopher://" host [":" port] selector.
//
// Two readings. What the program wrote itself (links, the back/forward list,
// the history, bookmarks, the home setting) is read in Quillmere's own form,
// exactly as written: the selector follows the host and port unchanged, so
// gopher://h/1/docs asks for "/1/docs". What a person types or pastes and
// what another program hands over is read as a standard gopher URL (RFC
// 4266) when it is one: a path of "/", one item type character and then
// "/", "%09" or the end, with the selector %-escaped after the type, so
// gopher://h/1/docs asks for "/docs"; any other text in the own form.
//
// An empty selector or one that begins with "/" and is UTF-8 stands right
// after the host and port. Other selectors need pieces after the port, which
// readers of the plain form ignore (they reach the same server and port and
// ask for "/" and the rest) and a standard URL never has:
//   - "raw": the selector is written behind one extra "/", which the reader
//     drops again;
//   - "bytes": the selector holds bytes that are not UTF-8 and is written
//     %-escaped: each such byte as %XX, "%" itself as %25.
//
//     host h, port 70,  selector "about.txt"     ->  gopher://h:70:raw/about.txt
//     host h, port 105, selector "1/x"           ->  gopher://h:105:raw/1/x
//     host h, port 70,  selector "/caf" 0xE9     ->  gopher://h:70:bytes/caf%E9
//     host h, port 70,  selector "caf" 0xE9      ->  gopher://h:70:raw:bytes/caf%E9
//
// Older versions also wrote selectors that read as a standard URL with the
// marker (gopher://h:70:raw//1/docs); such texts are read as they always were.
//
// A host with ":" in it (an IPv6 literal) is written in brackets, as in
// gopher://[::1]:7070/x, and read back without them.
//
// "gophers://" is the same form for Gopher over TLS (port 70 when none is
// given). "finger://host[:port]/user" and "finger://user@host" name a finger
// query (RFC 1288, port 79): the user is the selector, sent as "user" CR LF;
// it is written %-escaped ("%" as %25, bytes that are not UTF-8 as %XX).
namespace Gopher {

inline constexpr std::int64_t DefaultPort = 70;
inline constexpr std::int64_t FingerPort = 79;

enum class Scheme { Gopher, Gophers, Finger };
inline constexpr QStringView RawSelectorMarker = u"raw";
inline constexpr QStringView BytesSelectorMarker = u"bytes";

struct Address {
    QString host;
    std::int64_t port = DefaultPort;
    QString selector;
    Scheme scheme = Scheme::Gopher;

    friend bool operator==(const Address &, const Address &) = default;
};

// "gopher://", "gophers://" or "finger://".
QStringView schemePrefix(Scheme scheme);
// The scheme an address text begins with (any letter case); Gopher for a
// text without one.
Scheme schemeOf(QStringView text);

// What an address text asks for: the item, and for a standard URL its type
// and (type 7 with "%09query") the search query.
struct Request {
    Address address;
    std::optional<QChar> type;
    std::optional<QString> query;
};

// Reads a typed, pasted or handed-over address text: a standard URL when it
// is one, else Quillmere's own form (as parseAddress).
Request readAddress(QStringView text);

// Reads an address text the program wrote, in Quillmere's own form (the
// scheme's letter case is forgiven, a text without it is read the same
// way). Never fails: missing parts take their defaults, an empty or
// non-numeric port piece reads as 0, and the port is not range-checked.
Address parseAddress(QStringView text);

// Builds the textual form that parseAddress turns back into host, port and
// selector (for any selector, and any host without ":" or "/").
QString buildURLForHost(QStringView host, std::int64_t port, QStringView selector);

// The textual form of an address of any scheme; for gopher the same as
// buildURLForHost.
QString buildAddress(const Address &address);

// The scheme of a menu's link to host and port: gophers when the menu came
// over TLS (page is its address) from that same host and port, else gopher.
Scheme linkScheme(const Address &page, QStringView host, std::int64_t port);

// Whether a selector holds bytes that are not UTF-8 (see selectorFromBytes).
bool holdsEscapedBytes(QStringView selector);

// Whether an address text has a "raw" or "bytes" piece after its port.
bool carriesSelectorMarker(QStringView text);

// The scheme of an address that is not a gopher one ("https" of
// https://example.org, "mailto" of mailto:a@b); empty for gopher, gophers
// and finger addresses and for texts without a scheme ("h:7070/x" names a
// port).
QString otherScheme(QStringView text);

// Whether addresses of this scheme open here: gopher, gophers and finger.
bool isOwnScheme(QStringView scheme);
// Whether a text begins with one of those schemes and "://".
bool hasOwnScheme(QStringView text);

// Standard gopher URL: "gopher://host[:port]/" + type + the %-escaped
// selector ("gophers://" over TLS).
QString standardUrl(QStringView host, std::int64_t port, QChar type, QStringView selector,
                    Scheme scheme = Scheme::Gopher);

// A standard gopher URL read apart; nothing for any other text.
struct StandardUrl {
    QString host;
    std::int64_t port = DefaultPort;
    QChar type;
    QString selector;
    std::optional<QString> query; // type 7 with "%09query"
    Scheme scheme = Scheme::Gopher; // Gopher or Gophers
};
std::optional<StandardUrl> parseStandardUrl(QStringView text);

} // namespace Gopher
