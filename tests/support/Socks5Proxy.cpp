/*
 * Plays a SOCKS5 proxy on the loopback interface that notes what each client asks for. A
 * connection goes through greeting, request and relaying, driven by socket signals that share one
 * Session. Each request is appended to `asked`, then either refused with `replyCode` or joined to
 * a local port, after which bytes pass both ways until one side closes.
 */
#include "support/Socks5Proxy.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>

Socks5Proxy::Socks5Proxy(QObject *parent) : QObject(parent)
{
    // Port 0 lets the system pick a free one, so tests running side by side do not collide.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            struct Session {
                QByteArray in;
                int stage = 0; // 0 greeting, 1 request, 2 relaying
                QTcpSocket *target = nullptr;
            };
            // Kept alive by the handlers that capture it, and released once the sockets and their
            // connections are gone.
            auto session = std::make_shared<Session>();
            connect(client, &QTcpSocket::disconnected, client, [client, session] {
                if (session->target)
                    session->target->disconnectFromHost();
                // Deleted later because this runs inside the client's own signal; the target is
                // its child and goes with it.
                client->deleteLater();
            });
            connect(client, &QTcpSocket::readyRead, this, [this, client, session] {
                // TCP may split or join messages, so bytes collect here and each stage returns
                // until its message is complete.
                session->in += client->readAll();
                if (session->stage == 0) {
                    // A version byte, a count and that many methods: 05 01 00 is complete at 2 + 1
                    // = 3 bytes. The uchar cast keeps counts above 127 from turning negative.
                    if (session->in.size() < 2 || session->in.size() < 2 + uchar(session->in.at(1)))
                        return;
                    session->in.remove(0, 2 + uchar(session->in.at(1)));
                    // Chooses "no authentication" whatever was offered. The length is given
                    // because the literal contains a zero byte.
                    client->write(QByteArray("\x05\x00", 2));
                    session->stage = 1;
                }
                // Not an else: the request may have arrived together with the greeting.
                if (session->stage == 1) {
                    const QByteArray &in = session->in;
                    // Four fixed bytes and the first of the address, which is the length when a
                    // name follows.
                    if (in.size() < 5)
                        return;
                    Asked request;
                    request.addressType = uchar(in.at(3));
                    qsizetype at = 4;
                    if (request.addressType == 1) {
                        if (in.size() < at + 6)
                            return;
                        request.host = QHostAddress(qFromBigEndian<quint32>(in.constData() + at)).toString();
                        at += 4;
                    } else if (request.addressType == 3) {
                        const int length = uchar(in.at(at));
                        if (in.size() < at + 1 + length + 2)
                            return;
                        // The name is recorded as sent, without a lookup. For "localhost" the
                        // request needs 4 + 1 + 9 + 2 = 16 bytes, and the port starts at 14.
                        request.host = QString::fromLatin1(in.mid(at + 1, length));
                        at += 1 + length;
                    } else {
                        if (in.size() < at + 18)
                            return;
                        request.host = QHostAddress(reinterpret_cast<const quint8 *>(in.constData() + at)).toString();
                        at += 16;
                    }
                    request.port = qFromBigEndian<quint16>(in.constData() + at);
                    at += 2;
                    // Recorded before the refusal below, so refused requests are listed too.
                    asked.append(request);
                    session->in.remove(0, at);
                    if (replyCode != 0) {
                        client->write(QByteArray("\x05", 1) + char(replyCode)
                                      + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
                        client->disconnectFromHost();
                        return;
                    }
                    // From here on client bytes stay in the buffer until the target is connected.
                    session->stage = 2;
                    auto *target = new QTcpSocket(client);
                    session->target = target;
                    connect(target, &QTcpSocket::connected, client, [client, session] {
                        client->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
                        // Data sent ahead of the reply goes out now; the exchange empties the
                        // buffer so nothing is sent twice.
                        if (!session->in.isEmpty())
                            session->target->write(std::exchange(session->in, QByteArray()));
                    });
                    connect(target, &QTcpSocket::errorOccurred, client, [client, target](QAbstractSocket::SocketError error) {
                        // Only a failed connection gets a reply; later on, these bytes would end
                        // up in the relayed data.
                        if (target->state() != QAbstractSocket::ConnectedState && error != QAbstractSocket::RemoteHostClosedError) {
                            client->write(QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
                        }
                        client->disconnectFromHost();
                    });
                    connect(target, &QTcpSocket::readyRead, client, [client, target] { client->write(target->readAll()); });
                    connect(target, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
                    // The requested host is ignored and only its port is used, so even a made-up
                    // name reaches a server on this machine.
                    target->connectToHost(QHostAddress::LocalHost, request.port);
                    return;
                }
                if (session->stage == 2 && session->target
                    && session->target->state() == QAbstractSocket::ConnectedState)
                    session->target->write(std::exchange(session->in, QByteArray()));
            });
        }
    });
}

QString Socks5Proxy::url(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}
