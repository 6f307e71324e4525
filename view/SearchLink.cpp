/*
 * Packs a search item's host, port and selector into one link string and takes such a string apart
 * again. Both directions rely on the same scheme constants and "||" separator, so they must change
 * together.
 */
#include "view/SearchLink.h"

#include "base/TextRules.h"

namespace View {

QString buildSearchLink(QStringView host, std::int64_t port, QStringView selector, bool tls)
{
    QString link;
    // The 24 covers both separators (4) and the longest 64-bit port, 20 characters with its minus
    // sign.
    link.reserve(TlsSearchLinkScheme.size() + host.size() + 24 + selector.size());
    link += tls ? TlsSearchLinkScheme : SearchLinkScheme;
    link += host;
    link += u"||";
    link += QString::number(port);
    link += u"||";
    link += selector;
    return link;
}

std::optional<SearchLink> splitSearchLink(QStringView link)
{
    if (!isSearchLink(link))
        return std::nullopt;
    const bool tls = link.startsWith(TlsSearchLinkScheme);
    QStringView rest = link.mid(tls ? TlsSearchLinkScheme.size() : SearchLinkScheme.size());
    QStringView pieces[3];
    for (int i = 0; i < 3; ++i) {
        const qsizetype separator = rest.indexOf(u"||");
        if (separator < 0) {
            if (i < 2)
                return std::nullopt;
            pieces[i] = rest;
            break;
        }
        pieces[i] = rest.first(separator);
        rest = rest.mid(separator + 2);
    }
    return SearchLink{pieces[0].toString(), TextRules::integerValue(pieces[1]), pieces[2].toString(), tls};
}

} // namespace View
