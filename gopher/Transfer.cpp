#include "gopher/Transfer.h"

#include "gopher/ConnectionReset.h"
#include "gopher/Connector.h"
#include "gopher/SocketRead.h"
#include "gopher/TrustStore.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadPool>

#include <algorithm>
#include <utility>
#include <cstdint>
#include <limits>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A failure code the user can look up: the POSIX errno of the failure where
// Qt's socket error corresponds to one.
long errorCodeFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return ENXIO; // "No such device or address"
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

// Makes room for count more bytes, in steps that double. Past a few MiB the
// buffer jumps to a block far above the C library's largest mmap threshold:
// such a block is mapped, so later growth remaps it instead of copying, and
// pages never written cost nothing. The kernel is asked to back it with huge
// pages where it gives them: a fault per 2 MiB instead of per 4 KiB.
void reserveFor(QByteArray &buffer, qint64 count)
{
    const qint64 needed = buffer.size() + count;
    if (needed <= buffer.capacity())
        return;
    constexpr qint64 Minimum = 64 * 1024;
    constexpr qint64 Mapped = 64 * 1024 * 1024;
    qint64 capacity = std::max({needed, 2 * qint64(buffer.capacity()), Minimum});
    if (capacity > 4 * 1024 * 1024)
        capacity = std::max(capacity, Mapped);
    buffer.reserve(capacity);
    if (buffer.capacity() >= Mapped) {
        // The whole mapping, from its first page to its last: flags on a part
        // of it would split it, and it could no longer be remapped as one.
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const std::uintptr_t start = std::uintptr_t(buffer.data()) & ~(page - 1);
        const std::uintptr_t end = (std::uintptr_t(buffer.data()) + std::uintptr_t(buffer.capacity()) + page - 1)
                                   & ~(page - 1);
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
}

// Lets go of a socket that may be inside one of its own signals.
void dropSocket(QTcpSocket *&socket, QObject *receiver)
{
    if (!socket)
        return;
    socket->disconnect(receiver);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

// Gives the whole pages of a block back to the system in slices, keeping the
// block itself (its contents are gone).
void giveBackPages(char *start, qsizetype size)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::uintptr_t from = (std::uintptr_t(start) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(start) + std::uintptr_t(size)) & ~(page - 1);
    constexpr std::uintptr_t Slice = 4 * 1024 * 1024;
    while (from < to) {
        const std::uintptr_t length = std::min(Slice, to - from);
        madvise(reinterpret_cast<void *>(from), length, MADV_DONTNEED);
        from += length;
    }
}

} // namespace

void Gopher::releaseBuffer(QByteArray &buffer)
{
    if (buffer.capacity() >= 16 * 1024 * 1024) {
        QThreadPool::globalInstance()->start([unused = std::move(buffer)]() mutable {
            // Unmapping hundreds of MB in one call holds the process's memory
            // map for as long as it takes, and the main thread waits for it
            // the next time it grows its heap. Handed back a few MB at a time
            // first, the last holder's free is quick.
            if (unused.isDetached())
                giveBackPages(unused.data(), unused.capacity());
            unused = QByteArray();
        });
    }
    buffer = QByteArray();
}

namespace Gopher {

Transfer::Transfer(QObject *parent) : QObject(parent)
{
    silence.setSingleShot(true);
    connect(&silence, &QTimer::timeout, this, &Transfer::timedOut);
}

Transfer::~Transfer()
{
    dropSocket(socket, this);
    if (peerWatchFd >= 0)
        ::close(peerWatchFd);
    releaseBuffer(buffer);
}

void Transfer::start(const QString &host, quint16 port, const QByteArray &request)
{
    start(Endpoint{host, port, false}, request);
}

void Transfer::start(const Endpoint &endpoint, const QByteArray &request)
{
    if (state != State::Idle)
        return;
    state = State::Running;
    connector = new Connector(this);
    connect(connector, &Connector::ready, this, [this, request](QTcpSocket *connected) {
        std::exchange(connector, nullptr)->deleteLater();
        attach(connected);
        socket->write(request);
    });
    connect(connector, &Connector::failed, this, [this](long code, const QString &description) {
        refused = connector->refusedFingerprint();
        endAsFailed(code, description);
    });
    // The time-out counts from the start: a server or proxy that never
    // answers ends the transfer like one gone silent.
    silence.start(timeoutMs);
    connector->open(endpoint);
}

void Transfer::attach(QTcpSocket *connected)
{
    socket = connected;
    if (const auto *tls = qobject_cast<QSslSocket *>(connected))
        peer = TrustStore::fingerprint(tls->peerCertificate());
    // Read straight from the kernel, bytes pass Qt's own buffer only to wake
    // the transfer; where Qt must read them itself (TLS, a proxy), a larger
    // buffer takes what the kernel has in few passes (measured: 1 MiB is
    // twice as fast on a 64 MiB response as no limit or 64 KiB).
    socket->setReadBufferSize(1024 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, &Transfer::readAvailable);
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { socketError(int(error)); });
    connect(socket, &QTcpSocket::disconnected, this, &Transfer::socketClosed);
    peerWatchFd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (Gopher::readsStraight(socket))
        socket->setReadBufferSize(ReadChunkSize);
}

void Transfer::fail(long code, const QString &description)
{
    if (state == State::Ended)
        return;
    state = State::Running;
    failLater(code, description);
}

QTcpSocket *Transfer::takeSocket()
{
    QTcpSocket *taken = socket;
    if (taken)
        taken->disconnect(this);
    socket = nullptr;
    return taken;
}

QByteArray Transfer::takeData()
{
    return std::exchange(buffer, QByteArray());
}

void Transfer::readAvailable()
{
    if (state != State::Running || !socket)
        return;
    // readyRead is not raised again for bytes Qt has buffered already, so
    // take everything that is waiting. Bytes go from the kernel straight onto
    // the end of the response, into room made ahead of them (only for bytes
    // that have arrived); Qt's own buffer holds only what woke us.
    const bool straight = Gopher::readsStraight(socket);
    bool any = false;
    qint64 pass = 0;
    try {
        // What Qt holds is taken whole; from the kernel about a MiB per pass,
        // so that a server faster than the reader never holds up the window.
        // The rest wakes the transfer again.
        while (pass < PassBytes || socket->bytesAvailable() > 0) {
            // Never more than one byte past the limit.
            const qint64 left = sizeLimit - received;
            const qint64 allowed = left < std::numeric_limits<qint64>::max() ? left + 1 : left;
            if (const qint64 waiting = Gopher::bytesWaiting(socket, straight); waiting > 0)
                reserveFor(buffer, std::min(waiting, allowed));
            const qsizetype size = buffer.size();
            const qint64 wanted = std::max(PassBytes - pass, socket->bytesAvailable());
            const qint64 room = std::min({qint64(buffer.capacity() - size), allowed, wanted});
            if (room <= 0)
                break;
            const qint64 count = Gopher::readSome(socket, straight, buffer.data() + size, room);
            if (count < 0) {
                const long code = long(-count);
                endAsFailed(code, code == ECONNRESET ? QStringLiteral("Connection reset by peer")
                                                     : qt_error_string(int(code)));
                return;
            }
            if (count == 0)
                break;
            buffer.resize(size + count);
            received += count;
            pass += count;
            any = true;
            if (received > sizeLimit) {
                // Nothing more is read; the socket and the bytes wait to be taken.
                end();
                emit limitPassed(received);
                return;
            }
        }
    } catch (const std::bad_alloc &) {
        // The machine ran out of memory for the response: a failure, not a crash.
        endAsFailed(ENOMEM, QStringLiteral("Out of memory"));
        return;
    }
    if (!any)
        return;
    // The time-out is for a server gone silent: one still sending is given
    // as long as it takes (a large page over a slow link takes minutes).
    silence.start(timeoutMs);
    // The status follows once per pass over what has arrived, however much.
    emit progress(received);
}

void Transfer::socketError(int socketError)
{
    if (state != State::Running)
        return;
    const auto error = QAbstractSocket::SocketError(socketError);
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The ordinary end of a Gopher response (or a reset, told apart there).
        socketClosed();
        return;
    }
    const long code = errorCodeFor(error);
    const QString description = socket ? socket->errorString() : QString();
    if (starting)
        failLater(code, description);
    else
        endAsFailed(code, description);
}

void Transfer::socketClosed()
{
    if (state != State::Running || !socket)
        return;
    // Bytes still buffered when the connection closes belong to the response.
    const QPointer<Transfer> alive(this);
    readAvailable();
    // Those bytes may have ended the transfer (past the size limit), or a
    // receiver of its progress may have ended it.
    if (!alive || state != State::Running)
        return;
    if (connectionWasReset(peerWatchFd)) {
        endAsFailed(ECONNRESET, QStringLiteral("Connection reset by peer"));
        return;
    }
    end();
    // The socket stays, closed, as long as the transfer.
    if (socket)
        socket->close();
    QByteArray data = std::move(buffer);
    buffer = QByteArray();
    emit finished(data);
}

void Transfer::timedOut()
{
    if (state != State::Running)
        return;
    endAsFailed(TimeoutErrorCode, QStringLiteral("Connection timed out"));
}

void Transfer::end()
{
    state = State::Ended;
    silence.stop();
    if (connector) {
        // It may be inside one of its own signals.
        connector->disconnect(this);
        std::exchange(connector, nullptr)->deleteLater();
    }
    if (socket)
        socket->disconnect(this);
    if (peerWatchFd >= 0) {
        ::close(peerWatchFd);
        peerWatchFd = -1;
    }
}

void Transfer::endAsFailed(long code, const QString &description)
{
    end();
    dropSocket(socket, this);
    releaseBuffer(buffer);
    emit failed(code != 0 ? code : long(EIO), description);
}

void Transfer::failLater(long code, const QString &description)
{
    // Gone with the transfer: a deleted one reports nothing.
    QTimer::singleShot(0, this, [this, code, description] {
        if (state == State::Running)
            endAsFailed(code, description);
    });
}

} // namespace Gopher
