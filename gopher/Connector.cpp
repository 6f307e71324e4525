/*
 * Opens one connection for an endpoint and ends by handing over the socket or reporting a failure.
 * open() settles the proxy and the refusals that need no socket, then creates the socket and
 * leaves the rest to Qt's signals. During a TLS handshake checkCertificate may store a refusal in
 * verdict, which connectedWhole or socketError reports when the handshake ends. Both endings set
 * done and clear socket, and the handlers test these first, so a late signal changes nothing.
 */
#include "gopher/Connector.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>

namespace Gopher {

namespace {

// The errno of a failure Qt's socket reports for the server itself (or the
// proxy reports for it).
long codeFor(QAbstractSocket::SocketError error)
{
    // Only errors that socketError has not already worded arrive here, so a closed connection
    // means plain TCP: with TLS it was reported as a failed handshake. Kinds not listed become
    // EIO.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return ENXIO;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return EHOSTUNREACH;
    case QAbstractSocket::UnsupportedSocketOperationError: return EAFNOSUPPORT;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::TemporaryError: return EAGAIN;
    default: return EIO;
    }
}

// True for errors that only say no known authority vouches for the certificate, or that it names
// another host. Anything unlisted is refused, so an error kind added to Qt stays refused until it
// is put here.
bool trustableOnFirstUse(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

} // namespace

Connector::Connector(QObject *parent) : QObject(parent)
{
}

Connector::~Connector()
{
    // The socket is still owned here only if neither ending was reached. Disconnecting comes
    // first, so that nothing abort() emits reaches a half-destroyed connector.
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

std::shared_ptr<TrustStore> Connector::userTrustStore()
{
    // Created on the first call and then shared: every connector without a store of its own
    // consults the same object.
    static std::shared_ptr<TrustStore> store = std::make_shared<TrustStore>();
    return store;
}

QString Connector::where() const
{
    return QStringLiteral("%1 port %2").arg(target.host).arg(target.port);
}

QString Connector::proxyName() const
{
    return QStringLiteral("%1 port %2 (from %3)").arg(proxy.host).arg(proxy.port).arg(proxy.origin);
}

void Connector::open(const Endpoint &endpoint)
{
    // A connector serves one open(): a second call, while connecting or after either ending, is
    // ignored without a signal.
    if (socket || done)
        return;
    target = endpoint;
    // While this is set, failWith posts its signal to the event loop instead of emitting it inside
    // the caller's open().
    opening = true;
    if (proxyOverride) {
        proxy = *proxyOverride;
    } else {
        const ProxyChoice choice = proxyFor(target.host);
        if (!choice.problem.isEmpty()) {
            failWith(EPROTONOSUPPORT, choice.problem);
            opening = false;
            return;
        }
        proxy = choice.proxy;
    }
    // Kind::Socks5 is refused along with a direct connection, because further down it has the name
    // looked up on this machine.
    if (isOnionHost(target.host) && proxy.kind != Proxy::Kind::Socks5h) {
        // Looked up here, the name would go to the DNS for anyone to see.
        failWith(ENXIO, QStringLiteral("%1 is a Tor onion address: it is reached only through a socks5h:// proxy "
                                       "(ALL_PROXY or the Proxy setting, such as socks5h://127.0.0.1:9050), and "
                                       "never looked up here")
                            .arg(target.host));
        opening = false;
        return;
    }
    if (target.tls && !QSslSocket::supportsSsl()) {
        failWith(EPROTONOSUPPORT, QStringLiteral("This system offers no TLS, which %1 needs").arg(where()));
        opening = false;
        return;
    }
    if (!trust)
        trust = userTrustStore();

    // Both pointers name the same object; a null ssl marks plain TCP in the branches below. The
    // socket gets no parent, so this class must free it until ready passes it on.
    QSslSocket *ssl = target.tls ? new QSslSocket : nullptr;
    socket = ssl ? ssl : new QTcpSocket;
    if (proxy.direct()) {
        // Nothing from Qt's own proxy settings: no proxy means none.
        socket->setProxy(QNetworkProxy::NoProxy);
    } else {
        // With its default capabilities Qt sends the host name to a SOCKS5 proxy unresolved, which
        // is what Socks5h needs.
        QNetworkProxy socks(QNetworkProxy::Socks5Proxy, proxy.host, proxy.port, proxy.user, proxy.password);
        // socks5://: the name is looked up here and the proxy given the address.
        if (proxy.kind == Proxy::Kind::Socks5)
            socks.setCapabilities(socks.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
        socket->setProxy(socks);
    }
    // Connected before either connect call below, since Qt can report a failure from inside that
    // call.
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { socketError(int(error)); });
    if (ssl) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (!trust->extraAuthorities.isEmpty())
            configuration.addCaCertificates(trust->extraAuthorities);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl->setSslConfiguration(configuration);
        // This has to stay a direct connection: ignoreSslErrors() counts only if it is called
        // before the sslErrors signal returns.
        connect(ssl, &QSslSocket::sslErrors, this, &Connector::checkCertificate);
        connect(ssl, &QSslSocket::encrypted, this, &Connector::connectedWhole);
        ssl->connectToHostEncrypted(target.host, target.port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &Connector::connectedWhole);
        socket->connectToHost(target.host, target.port);
    }
    opening = false;
}

// Runs only when Qt found fault with the certificate; one it accepts never reaches the trust
// store. Returning without ignoreSslErrors() makes Qt end the handshake, and socketError then
// reports the verdict stored here.
void Connector::checkCertificate(const QList<QSslError> &errors)
{
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (!ssl || done)
        return;
    const QSslCertificate certificate = ssl->peerCertificate();
    // Every error must be tolerable, and the first that is not decides the verdict. For a
    // self-signed certificate that has also expired, the first error passes and the second gives
    // EKEYEXPIRED, even if the store already holds that certificate.
    for (const QSslError &error : errors) {
        if (error.error() == QSslError::CertificateExpired) {
            verdict = {EKEYEXPIRED, QStringLiteral("The certificate of %1 expired on %2")
                                        .arg(where(), certificate.expiryDate().toUTC().toString(Qt::ISODate))};
            return;
        }
        if (error.error() == QSslError::CertificateNotYetValid) {
            verdict = {EKEYEXPIRED, QStringLiteral("The certificate of %1 is not valid before %2")
                                        .arg(where(), certificate.effectiveDate().toUTC().toString(Qt::ISODate))};
            return;
        }
        if (!trustableOnFirstUse(error.error())) {
            verdict = {EKEYREJECTED, QStringLiteral("The certificate of %1 is not valid: %2")
                                         .arg(where(), error.errorString())};
            return;
        }
    }
    if (certificate.isNull()) {
        verdict = {EKEYREJECTED, QStringLiteral("%1 showed no certificate").arg(where())};
        return;
    }
    // No authority vouches for it: the one this server showed first decides.
    const std::optional<QByteArray> before = trust->kept(target.host, target.port);
    // The kept fingerprint was read before this call, so that the message below can show the old
    // one beside the new. Any verdict but Changed lets the handshake go on.
    const TrustStore::Verdict known = trust->check(target.host, target.port, certificate);
    if (known == TrustStore::Verdict::Changed) {
        // Set only for a changed certificate. One refused as expired or invalid leaves
        // refusedFingerprint() empty, so there is nothing to pass to TrustStore::trust.
        refused = TrustStore::fingerprint(certificate);
        verdict = {EKEYREJECTED,
                   QStringLiteral("The certificate of %1 has changed since it was first trusted: it was %2, "
                                  "it is now %3. Nothing was sent to the server. If its owner has replaced "
                                  "the certificate, trust the new one; otherwise someone may be listening in.")
                       .arg(where(), TrustStore::shownFingerprint(before.value_or(QByteArray())),
                            TrustStore::shownFingerprint(refused))};
        return;
    }
    // Waives all the errors of this handshake at once, so it must stay behind the loop and the
    // store's check.
    ssl->ignoreSslErrors();
}

void Connector::connectedWhole()
{
    if (done || !socket)
        return;
    if (verdict) {
        // Not reached in practice: a refused certificate ends the handshake.
        failWith(verdict->first, verdict->second);
        return;
    }
    // All state is settled before the signal, because the receiver may delete this connector in
    // its slot. Clearing socket keeps the destructor from deleting what the receiver now owns, and
    // disconnecting keeps later socket errors from coming back here.
    done = true;
    QTcpSocket *whole = std::exchange(socket, nullptr);
    whole->disconnect(this);
    emit ready(whole);
}

void Connector::socketError(int socketError)
{
    if (done || !socket)
        return;
    const auto error = QAbstractSocket::SocketError(socketError);
    // The stored refusal goes first: Qt's own error would only say that the handshake failed.
    if (verdict) {
        failWith(verdict->first, verdict->second);
        return;
    }
    // Read now, because failWith discards the socket.
    const QString detail = socket->errorString();
    const QString via = proxy.direct() ? QString() : proxyName();
    switch (error) {
    case QAbstractSocket::ProxyConnectionRefusedError:
        failWith(EHOSTDOWN, QStringLiteral("The proxy %1 refused the connection").arg(via));
        return;
    case QAbstractSocket::ProxyConnectionClosedError:
        failWith(EHOSTDOWN, QStringLiteral("The proxy %1 closed the connection").arg(via));
        return;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        failWith(EHOSTDOWN, QStringLiteral("The proxy %1 did not answer").arg(via));
        return;
    case QAbstractSocket::ProxyNotFoundError:
        failWith(EHOSTDOWN, QStringLiteral("The proxy %1 was not found").arg(via));
        return;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        failWith(EACCES, QStringLiteral("The proxy %1 wants a user name and password that it was not given "
                                        "or did not accept").arg(via));
        return;
    case QAbstractSocket::ProxyProtocolError:
        failWith(EPROTO, QStringLiteral("The proxy %1 does not speak SOCKS5: %2").arg(via, detail));
        return;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        failWith(EPROTO, QStringLiteral("The TLS handshake with %1 failed: %2").arg(where(), detail));
        return;
    case QAbstractSocket::RemoteHostClosedError:
        // No encrypted signal has come yet, so the close fell before the end of the handshake.
        // Plain TCP goes on to codeFor and becomes ECONNRESET.
        if (target.tls) {
            failWith(EPROTO, QStringLiteral("The TLS handshake with %1 failed: the server closed the connection")
                                 .arg(where()));
            return;
        }
        break;
    default:
        break;
    }
    failWith(codeFor(error), detail);
}

void Connector::failWith(long code, QString description)
{
    if (done)
        return;
    done = true;
    if (socket) {
        // Disconnected first, so abort() cannot call back into this object. The socket is often
        // still emitting the signal that led here, so it is deleted later rather than under its
        // own feet.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    // Qt reports some failures from inside connectToHost: those wait for the
    // event loop, so that open() returns first.
    if (opening) {
        // With this as context, deleting the connector before the timer fires drops the report.
        // The code and words are captured by value because the arguments are gone by then.
        QTimer::singleShot(0, this, [this, code, description] { emit failed(code, description); });
        return;
    }
    // Nothing may follow this: the receiver may have deleted the connector.
    emit failed(code, description);
}

} // namespace Gopher
