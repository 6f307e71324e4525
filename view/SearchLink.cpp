#include "view/SearchLink.h"

#include "app/TextRules.h"

namespace View {

QString buildSearchLink(const QString &host, std::int64_t port, const QString &selector)
{
    const QString separator = QStringLiteral("||");
    return SearchLinkScheme.toString() + host + separator + QString::number(port) + separator + selector;
}

std::optional<SearchLink> splitSearchLink(QStringView link)
{
    if (!isSearchLink(link))
        return std::nullopt;
    QStringView rest = link.mid(SearchLinkScheme.size());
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
    return SearchLink{pieces[0].toString(), TextRules::integerValue(pieces[1]), pieces[2].toString()};
}

} // namespace View
