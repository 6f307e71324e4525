/*
 * Decides whether a connection to a host goes through a SOCKS5 proxy. proxyFor picks the first
 * non-blank value among the setting and the environment, parseProxy reads it, and bypassesProxy
 * can still take the host off the proxy. An unusable value leaves the choice's proxy direct and
 * fills in its problem text, so a caller must look at the problem before connecting.
 */
#include "gopher/Proxy.h"

#include "base/Settings.h"

#include <QUrl>

namespace Gopher {

std::optional<Proxy> parseProxy(QStringView text)
{
    const QString trimmed = text.trimmed().toString();
    // A default Proxy is direct; nullopt is kept for values that cannot be used, and proxyFor
    // turns only those into a problem.
    if (trimmed.isEmpty() || trimmed.compare(u"none", Qt::CaseInsensitive) == 0
        || trimmed.compare(u"direct", Qt::CaseInsensitive) == 0)
        return Proxy();
    const QUrl url(trimmed, QUrl::StrictMode);
    // Without "//" there is no host: "localhost:1080" reads as the scheme "localhost" and is
    // refused here.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    Proxy proxy;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"socks5h")
        proxy.kind = Proxy::Kind::Socks5h;
    else if (scheme == u"socks5")
        proxy.kind = Proxy::Kind::Socks5;
    else
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != u"/")
        return std::nullopt;
    // 1080 stands in only for a missing port; an explicit 0 is refused below.
    const int port = url.port(1080);
    if (port < 1 || port > 65535)
        return std::nullopt;
    proxy.host = url.host();
    proxy.port = quint16(port);
    // Percent escapes are undone: "a%40b" gives the user name "a@b".
    proxy.user = url.userName(QUrl::FullyDecoded);
    proxy.password = url.password(QUrl::FullyDecoded);
    // Messages show where the proxy is, never its password.
    proxy.text = url.toString(QUrl::RemovePassword);
    return proxy;
}

bool bypassesProxy(QStringView host, QStringView noProxy)
{
    if (host.isEmpty())
        return false;
    QString name = host.toString().toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    for (QStringView entry : noProxy.tokenize(u',', Qt::SkipEmptyParts)) {
        for (QStringView piece : entry.tokenize(u' ', Qt::SkipEmptyParts)) {
            QString pattern = piece.trimmed().toString().toLower();
            if (pattern == u"*")
                return true;
            // "host:port": the port is not looked at (the rule is by host).
            if (!pattern.startsWith(u'[') && pattern.count(u':') == 1)
                pattern = pattern.first(pattern.indexOf(u':'));
            // An IPv6 address loses its brackets and whatever follows them: "[::1]:70" becomes
            // "::1".
            if (pattern.startsWith(u'[') && pattern.contains(u']'))
                pattern = pattern.mid(1, pattern.indexOf(u']') - 1);
            // Only the star goes here and the next step takes the dot, so "*.example.org" also
            // covers example.org itself.
            if (pattern.startsWith(u"*."))
                pattern = pattern.mid(1);
            if (pattern.startsWith(u'.'))
                pattern = pattern.mid(1);
            if (pattern.endsWith(u'.'))
                pattern.chop(1);
            if (pattern.isEmpty())
                continue;
            if (name == pattern || name.endsWith(u'.' + pattern))
                return true;
        }
    }
    return false;
}

bool isOnionHost(QStringView host)
{
    // "name.onion." with its root dot counts as an onion name too.
    if (host.endsWith(u'.'))
        host.chop(1);
    return host.endsWith(u".onion", Qt::CaseInsensitive);
}

ProxyChoice proxyFor(const QString &host)
{
    QString value;
    QString origin;
    // A setting of "none" is not blank, so it wins over ALL_PROXY and makes the connection direct.
    const QString setting = Settings::open()->value(ProxySettingKey.toString()).toString();
    if (!setting.trimmed().isEmpty()) {
        value = setting;
        origin = QStringLiteral("the Proxy setting");
    } else if (const QString all = qEnvironmentVariable("ALL_PROXY"); !all.trimmed().isEmpty()) {
        value = all;
        origin = QStringLiteral("ALL_PROXY");
    } else if (const QString lower = qEnvironmentVariable("all_proxy"); !lower.trimmed().isEmpty()) {
        value = lower;
        origin = QStringLiteral("all_proxy");
    }
    ProxyChoice choice;
    if (value.isEmpty())
        return choice;
    const std::optional<Proxy> proxy = parseProxy(value);
    if (!proxy) {
        QString shown = value.trimmed();
        // A password in the value stays out of the message.
        const QUrl url(shown);
        if (url.isValid() && !url.password().isEmpty())
            shown = url.toString(QUrl::RemovePassword);
        choice.problem = QStringLiteral("The proxy %1 from %2 cannot be used: Quillmere speaks only to SOCKS5 "
                                        "proxies (socks5h://host:port or socks5://host:port)")
                             .arg(shown, origin);
        return choice;
    }
    if (proxy->direct())
        return choice;
    QString noProxy = qEnvironmentVariable("NO_PROXY");
    // An empty NO_PROXY counts as unset; the two lists are not merged.
    if (noProxy.isEmpty())
        noProxy = qEnvironmentVariable("no_proxy");
    if (bypassesProxy(host, noProxy))
        return choice;
    choice.proxy = *proxy;
    choice.proxy.origin = origin;
    return choice;
}

} // namespace Gopher
