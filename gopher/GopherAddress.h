#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>

// The textual form of a Gopher address: "gopher://" host [":" port] selector.
//
// A selector that is empty or begins with "/" stands right after the host and
// port. Any other selector cannot stand there (the parser takes the selector
// from the first "/" on), so it is written behind one extra "/" and the host
// part gets a third ":" piece, the marker "raw", which tells the parser to drop
// that "/" again:
//
//     host h, port 70,  selector "about.txt"  ->  gopher://h:70:raw/about.txt
//     host h, port 105, selector "1/x"        ->  gopher://h:105:raw/1/x
//
// A host with ":" in it (an IPv6 literal) is written in brackets, as in
// gopher://[::1]:7070/x, and read back without them.
//
// The port is always written in that form. Readers that ignore further ":"
// pieces of the host part (as this parser did before the marker existed) still
// reach the same server and port and ask for "/about.txt".
namespace Gopher {

inline constexpr std::int64_t DefaultPort = 70;
inline constexpr QStringView RawSelectorMarker = u"raw";

struct Address {
    QString host;
    std::int64_t port = DefaultPort;
    QString selector;

    friend bool operator==(const Address &, const Address &) = default;
};

// Parses an address text. Never fails: missing parts take their defaults, an
// empty or non-numeric port piece reads as 0, and the port is not range-checked.
Address parseAddress(QStringView text);

// Builds the textual form that parseAddress turns back into host, port and
// selector (for any selector, and any host without ":" or "/").
QString buildURLForHost(QStringView host, std::int64_t port, QStringView selector);

} // namespace Gopher
