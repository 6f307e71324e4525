#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// Link target of a search item in a rendered menu:
// "gophersearch://" host "||" port "||" selector, nothing escaped;
// "gopherssearch://" for one whose search goes over TLS.
namespace View {

inline constexpr QStringView SearchLinkScheme = u"gophersearch://";
inline constexpr QStringView TlsSearchLinkScheme = u"gopherssearch://";

struct SearchLink {
    QString host;
    std::int64_t port = 0;
    QString selector;
    bool tls = false;

    friend bool operator==(const SearchLink &, const SearchLink &) = default;
};

QString buildSearchLink(QStringView host, std::int64_t port, QStringView selector, bool tls = false);

// Exact, case-sensitive test of the scheme.
inline bool isSearchLink(QStringView link)
{
    return link.startsWith(SearchLinkScheme) || link.startsWith(TlsSearchLinkScheme);
}

// Splits a search link at every "||" (left to right, no overlap) and takes the
// first three pieces as host, port (integer value) and selector; a selector
// that held "||" comes back cut there. Nothing when the link is no search link
// or has fewer than three pieces.
std::optional<SearchLink> splitSearchLink(QStringView link);

} // namespace View
