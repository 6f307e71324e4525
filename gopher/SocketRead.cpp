#include "gopher/SocketRead.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Gopher {

bool readsStraight(const QTcpSocket *socket)
{
    // A subclass (TLS) has bytes of its own making; a proxy may have bytes of
    // its handshake in Qt's engine.
    // Once Qt has closed its side the descriptor is no longer its (nor ours).
    if (!socket || socket->metaObject() != &QTcpSocket::staticMetaObject
        || socket->state() != QAbstractSocket::ConnectedState || !socket->isValid() || socket->socketDescriptor() < 0)
        return false;
    const QNetworkProxy::ProxyType proxy = socket->proxy().type();
    return proxy == QNetworkProxy::NoProxy
        || (proxy == QNetworkProxy::DefaultProxy
            && QNetworkProxy::applicationProxy().type() == QNetworkProxy::NoProxy);
}

qint64 bytesWaiting(QTcpSocket *socket, bool straight)
{
    qint64 waiting = socket->bytesAvailable();
    int queued = 0;
    if (straight && ::ioctl(int(socket->socketDescriptor()), FIONREAD, &queued) == 0 && queued > 0)
        waiting += queued;
    return waiting;
}

qint64 readSome(QTcpSocket *socket, bool straight, char *into, qint64 max)
{
    if (max <= 0)
        return 0;
    if (socket->bytesAvailable() > 0 || !straight)
        return std::max<qint64>(socket->read(into, max), 0);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return 0;
    for (;;) {
        const ssize_t count = ::recv(fd, into, size_t(max), MSG_DONTWAIT);
        if (count >= 0)
            return count; // 0: the end, which Qt reports in its turn
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -errno;
    }
}

} // namespace Gopher
