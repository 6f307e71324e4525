#include "gopher/GopherAddress.h"

#include "app/TextRules.h"

namespace Gopher {

namespace {
constexpr QStringView Scheme = u"gopher://";
}

Address parseAddress(QStringView text)
{
    if (text.startsWith(Scheme))
        text = text.mid(Scheme.size());

    Address address;
    const qsizetype slash = text.indexOf(u'/');
    const QStringView hostPart = slash < 0 ? text : text.first(slash);
    if (slash >= 0)
        address.selector = text.mid(slash).toString();

    // An IPv6 literal stands in brackets, its colons are not port separators.
    QStringView afterHost = hostPart;
    qsizetype colon = -1;
    const qsizetype bracket = hostPart.startsWith(u'[') ? hostPart.indexOf(u']') : -1;
    if (bracket > 0) {
        address.host = hostPart.sliced(1, bracket - 1).toString();
        afterHost = hostPart.mid(bracket + 1);
        colon = afterHost.startsWith(u':') ? 0 : -1;
    } else {
        // Only the first three ":" pieces matter: host, port, marker.
        colon = hostPart.indexOf(u':');
        address.host = (colon < 0 ? hostPart : hostPart.first(colon)).toString();
    }
    if (colon < 0)
        return address;
    const QStringView rest = afterHost.mid(colon + 1);
    colon = rest.indexOf(u':');
    address.port = TextRules::integerValue(colon < 0 ? rest : rest.first(colon));
    if (colon >= 0) {
        const qsizetype end = rest.indexOf(u':', colon + 1);
        const QStringView marker = end < 0 ? rest.mid(colon + 1) : rest.sliced(colon + 1, end - colon - 1);
        if (marker == RawSelectorMarker && !address.selector.isEmpty())
            address.selector.remove(0, 1);
    }
    return address;
}

QString buildURLForHost(QStringView host, std::int64_t port, QStringView selector)
{
    const bool raw = !selector.isEmpty() && !selector.startsWith(u'/');
    QString text;
    text.reserve(Scheme.size() + host.size() + 32 + selector.size());
    text += Scheme;
    // A host with ":" (an IPv6 literal) goes in brackets.
    const bool bracketed = host.contains(u':') && !host.startsWith(u'[');
    if (bracketed)
        text += u'[';
    text += host;
    if (bracketed)
        text += u']';
    if (raw || port != DefaultPort) {
        text += u':';
        text += QString::number(port);
    }
    if (raw) {
        text += u':';
        text += RawSelectorMarker;
        text += u'/';
    }
    text += selector;
    return text;
}

} // namespace Gopher
