/*
 * Answers Gopher requests from a table of replies, driven by the Qt event loop, which must run for
 * anything to be served. Each connection collects bytes until CR LF; the request is then recorded,
 * announced by signal and answered, and the connection ends as the reply says.
 */
#include "support/TestGopherServer.h"

#include <QTcpSocket>

#include <sys/socket.h>

TestGopherServer::TestGopherServer(QObject *parent, quint16 preferredPort) : QObject(parent)
{
    if (preferredPort == 0 || !server.listen(QHostAddress::LocalHost, preferredPort))
        server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections.
        while (QTcpSocket *socket = server.nextPendingConnection())
            serve(socket);
    });
}

QString TestGopherServer::address(const QString &selector) const
{
    return QStringLiteral("gopher://127.0.0.1:%1%2").arg(port()).arg(selector);
}

void TestGopherServer::setReply(const QByteArray &requestLine, const QByteArray &reply, Ending ending)
{
    replies.insert(requestLine, Reply{reply, ending});
}

void TestGopherServer::setDefaultReply(const QByteArray &reply, Ending ending)
{
    defaultReply = Reply{reply, ending};
}

void TestGopherServer::serve(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Shared with the lambda because it must outlive this call.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // A request may arrive in pieces. For "/a\r\n" end is 2: four bytes are recorded, and the
        // key is "/a".
        const qsizetype end = buffer->indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray request = buffer->left(end + 2);
        buffer->clear();
        requests.append(request);
        emit requestReceived(request);

        // Looked up after the signal, so a directly connected slot can still set this reply.
        const Reply reply = replies.value(request.left(end), defaultReply);
        socket->write(reply.bytes);
        switch (reply.ending) {
        case Ending::Close:
            socket->disconnectFromHost(); // waits until the reply is written
            break;
        case Ending::Reset: {
            // abort() discards unsent data, so the reply must go out first.
            socket->waitForBytesWritten(1000);
            // A zero linger time makes close() send RST instead of FIN.
            const linger hard{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->abort();
            socket->deleteLater();
            break;
        }
        case Ending::KeepOpen:
            break;
        }
    });
}
