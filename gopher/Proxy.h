#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Which SOCKS5 proxy a connection goes through. The Proxy setting
// ("network/proxy" in the settings file) wins over ALL_PROXY and all_proxy;
// NO_PROXY (or no_proxy) names hosts that are reached directly. Only SOCKS5
// is spoken: "socks5h://" has the proxy resolve the host name (needed for
// .onion hosts), "socks5://" resolves it here; "none", "direct" or an empty
// value mean no proxy.
namespace Gopher {

struct Proxy {
    enum class Kind { None, Socks5, Socks5h };
    Kind kind = Kind::None;
    QString host;
    quint16 port = 1080;
    QString user;
    QString password;
    // Where the value came from ("the Proxy setting", "ALL_PROXY"), for messages.
    QString origin;
    // The value as given, for messages; empty for none.
    QString text;

    bool direct() const { return kind == Kind::None; }
};

inline constexpr QStringView ProxySettingKey = u"network/proxy";

// Reads a proxy value: "socks5h://[user[:password]@]host[:port]",
// "socks5://...", or none. Nothing for a value that names anything else
// (an HTTP proxy, a port that is no port).
std::optional<Proxy> parseProxy(QStringView text);

// Whether NO_PROXY's list (comma- or space-separated names, ".domain" or
// "domain" for the domain and its hosts, "*" for all, ":port" suffixes
// ignored) keeps host off the proxy.
bool bypassesProxy(QStringView host, QStringView noProxy);

// What applies to host: the proxy, or a problem in words when the value in
// force cannot be used (a connection then fails rather than go around a
// proxy the user asked for).
struct ProxyChoice {
    Proxy proxy;
    QString problem;
};
ProxyChoice proxyFor(const QString &host);

// Whether a host is a Tor onion name, which is never looked up in the DNS
// (RFC 7686): only a socks5h proxy reaches it.
bool isOnionHost(QStringView host);

} // namespace Gopher
