#pragma once

#include "gopher/Proxy.h"
#include "gopher/TrustStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>

#include <memory>
#include <optional>

class QTcpSocket;

// Makes the connection of one transfer (page loads, downloads and pictures
// alike): plain TCP or TLS, directly or through the SOCKS5 proxy in force
// (see Proxy.h). It ends with exactly one of ready or failed; deleting it
// before then cancels the connection. Nothing is sent on it: the request
// goes out only once ready has said the connection is whole, so a
// certificate that is refused never sees one.
//
// Failures carry a POSIX errno, as every transfer failure does, with the
// reason in words:
//   - ECONNREFUSED, ENXIO, ... as for any connection (also when the proxy
//     reports them for the server behind it); ENXIO too for an onion name
//     without a socks5h proxy, which is never looked up here;
//   - EHOSTDOWN: the proxy itself refused, closed or did not answer;
//   - EPROTO: the proxy speaks no SOCKS5, or the TLS handshake failed;
//   - EKEYREJECTED: a certificate refused (changed since it was first
//     trusted, or not valid);
//   - EKEYEXPIRED: a certificate that has expired or is not valid yet;
//   - EPROTONOSUPPORT: the proxy in force is no SOCKS5 proxy, or this
//     system has no TLS.
// A TLS certificate is accepted when an authority the system trusts has
// signed it for the host; any other is trusted on first use (TrustStore).
namespace Gopher {

struct Endpoint {
    QString host;
    quint16 port = 70;
    bool tls = false;
};

class Connector : public QObject {
    Q_OBJECT

public:
    explicit Connector(QObject *parent = nullptr);
    ~Connector() override;

    // Instead of the proxy the settings and environment give (tests).
    void setProxy(const Proxy &proxy) { proxyOverride = proxy; }
    // Instead of the user's store (tests).
    void setTrustStore(std::shared_ptr<TrustStore> store) { trust = std::move(store); }

    // Starts connecting; failures, even immediate ones, come from the event loop.
    void open(const Endpoint &endpoint);

    // After a refused certificate: its fingerprint (hex), for a deliberate
    // TrustStore::trust; empty otherwise.
    QByteArray refusedFingerprint() const { return refused; }

    // The store every connector uses unless told otherwise (its extra
    // authorities are trusted beside the system's: tests add theirs).
    static std::shared_ptr<TrustStore> userTrustStore();

signals:
    // Connected (TLS: handshake done, certificate accepted). The receiver
    // takes the socket, a QSslSocket for TLS, parentless and unread.
    void ready(QTcpSocket *socket);
    void failed(long code, const QString &description);

private:
    void socketError(int error);
    void checkCertificate(const QList<QSslError> &errors);
    void connectedWhole();
    // By value: the words may be a member, and a receiver may delete the
    // connector while they are being reported.
    void failWith(long code, QString description);
    QString where() const;
    QString proxyName() const;

    Endpoint target;
    std::optional<Proxy> proxyOverride;
    Proxy proxy;
    std::shared_ptr<TrustStore> trust;
    QTcpSocket *socket = nullptr;
    bool opening = false;
    bool done = false;
    // A failure decided while the handshake ran, reported when it ends.
    std::optional<std::pair<long, QString>> verdict;
    QByteArray refused;
};

} // namespace Gopher
