/*
 * Works through Qt signals, so the thread's event loop must run for a request to be answered. A
 * connection that has finished its handshake gets a buffer of its own, is read up to the first CR
 * LF, then is answered and closed.
 */
#include "support/TlsGopherServer.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>

TlsGopherServer::TlsGopherServer(const TestCertificates::Pair &identity, QObject *parent, quint16 preferredPort)
    : QObject(parent)
{
    setIdentity(identity);
    // A handshake that fails is the client's business, not the server's.
    connect(&server, &QSslServer::errorOccurred, this, [](QSslSocket *socket, QAbstractSocket::SocketError) {
        socket->deleteLater();
    });
    connect(&server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *next = server.nextPendingConnection()) {
            ++handshakes;
            auto *socket = qobject_cast<QSslSocket *>(next);
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            // Shared because connect() copies the lambda: a request arriving as "/a\r" and then
            // "\n" still joins up, with end at 2 and 4 bytes recorded.
            auto buffer = std::make_shared<QByteArray>();
            const auto read = [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n");
                if (end < 0)
                    return;
                requests.append(buffer->left(end + 2));
                buffer->clear();
                socket->write(reply);
                // Closes only once the queued reply has been written.
                socket->disconnectFromHost();
            };
            connect(socket, &QSslSocket::readyRead, this, read);
            // Bytes that arrived before the connect above may raise no further readyRead, so they
            // are picked up here.
            read();
        }
    });
    // Port 0 skips the first listen and a taken port makes it fail; either way a free port is
    // used.
    if (preferredPort == 0 || !server.listen(QHostAddress::LocalHost, preferredPort))
        server.listen(QHostAddress::LocalHost, 0);
}

void TlsGopherServer::setIdentity(const TestCertificates::Pair &identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
}

QString TlsGopherServer::address(const QString &selector) const
{
    return QStringLiteral("gophers://127.0.0.1:%1%2").arg(port()).arg(selector);
}
