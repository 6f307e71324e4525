#include "downloads/Download.h"
#include "gopher/ConnectionReset.h"
#include "gopher/Connector.h"
#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "gopher/SocketRead.h"

#include <QFileInfo>
#include <QLocale>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
// Qt's own buffer on a plain connection: only the bytes that wake the
// download pass through it, the rest are read straight from the kernel.
constexpr qint64 WakeBufferSize = 4096;
constexpr qint64 PassBytes = 4 * ChunkSize;
constexpr qint64 ReportEveryMs = 200;

} // namespace

Download::Download(const QString &address, QObject *parent) : QObject(parent), itemAddress(address)
{
    // One shot, started again whenever data arrives, so it fires only after a full quiet period.
    silence.setSingleShot(true);
    connect(&silence, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("No data for %1 seconds").arg(silenceTimeoutMs / 1000));
    });
    clock.start();
}

// Returns an object even when the file cannot be opened. It has then already failed, start() does
// nothing, and the caller can still connect to finished(), which is emitted later from the event
// loop.
Download *Download::toFile(const QString &address, const QString &destination, QObject *parent)
{
    auto *download = new Download(address, parent);
    if (!download->writer.open(destination))
        download->fail(QStringLiteral("Cannot write %1: %2").arg(destination, download->writer.errorString()));
    return download;
}

Download *Download::toFreeFile(const QString &address, const QString &folder, const QString &name,
                               const std::function<bool(const QString &)> &taken, QObject *parent)
{
    auto *download = new Download(address, parent);
    if (!download->writer.openFree(folder, name, taken))
        download->fail(QStringLiteral("Cannot write %1: %2").arg(download->writer.path(), download->writer.errorString()));
    return download;
}

Download *Download::toMemory(const QString &address, qint64 maxBytes, QObject *parent)
{
    auto *download = new Download(address, parent);
    download->inMemory = true;
    download->memoryLimit = maxBytes;
    return download;
}

// Deleting a running download drops its connection and its part without emitting finished().
Download::~Download()
{
    releaseSocket();
    discardPart();
}

void Download::discardPart()
{
    writer.discard();
}

bool Download::roomFor(qint64 count)
{
    if (!room)
        room = DiskRoom(QFileInfo(writer.partPath()).absolutePath(), keepFreeBytes);
    if (room->roomFor(count))
        return true;
    fail(QStringLiteral("Stopped: the disk would have less than %1 free")
             .arg(QLocale::c().formattedDataSize(keepFreeBytes, 0, QLocale::DataSizeTraditionalFormat)));
    return false;
}

// The average since the object was created, not the current speed.
double Download::rate() const
{
    const qint64 ms = clock.elapsed();
    return ms > 0 ? double(received) * 1000.0 / double(ms) : 0.0;
}

void Download::start(const QString &host, std::int64_t port, const QString &selector)
{
    if (!isRunning())
        return;
    if (port < 1 || port > 65535) {
        fail(QStringLiteral("Invalid port %1").arg(port));
        return;
    }
    // The same one-line rule as page loads: a CR would send a line of its own.
    const std::optional<QByteArray> request = Gopher::requestLine(selector, std::nullopt);
    if (!request) {
        fail(Gopher::RequestLineBrokenText.toString());
        return;
    }
    // Plain or TLS as the item's address says, through the proxy in force;
    // the request goes out once the connection is whole.
    connector = new Gopher::Connector(this);
    connect(connector, &Gopher::Connector::ready, this, [this, request = *request](QTcpSocket *connection) {
        std::exchange(connector, nullptr)->deleteLater();
        connection->setParent(this);
        attach(connection);
        peerWatchFd = ::fcntl(int(connection->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (Gopher::readsStraight(connection))
            connection->setReadBufferSize(WakeBufferSize);
        connection->write(request);
    });
    connect(connector, &Gopher::Connector::failed, this, [this](long, const QString &description) {
        fail(description);
    });
    silence.start(silenceTimeoutMs);
    const bool tls = Gopher::schemeOf(itemAddress) == Gopher::Scheme::Gophers;
    connector->open(Gopher::Endpoint{host, quint16(port), tls});
}

void Download::adopt(QTcpSocket *connection, const QByteArray &receivedSoFar)
{
    if (!connection)
        return;
    connection->disconnect();
    connection->setParent(this);
    if (!isRunning()) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    attach(connection);
    if (connection->state() == QAbstractSocket::ConnectedState) {
        peerWatchFd = ::fcntl(int(connection->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (Gopher::readsStraight(connection))
            connection->setReadBufferSize(WakeBufferSize);
    }
    if (!store(receivedSoFar.constData(), receivedSoFar.size()))
        return;
    // What arrived before the hand-over and the end itself may already be
    // waiting; look once the caller is done.
    QTimer::singleShot(0, this, [this] {
        if (!isRunning() || !socket)
            return;
        readAvailable();
        if (isRunning() && socket && socket->state() != QAbstractSocket::ConnectedState)
            ended();
    });
}

void Download::attach(QTcpSocket *connection)
{
    socket = connection;
    socket->setReadBufferSize(4 * ChunkSize);
    buffer.resize(ChunkSize);
    connect(socket, &QTcpSocket::readyRead, this, &Download::readAvailable);
    connect(socket, &QTcpSocket::disconnected, this, &Download::ended);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            ended();
        else
            fail(socket->errorString());
    });
    silence.start(silenceTimeoutMs);
}

void Download::readAvailable()
{
    if (!isRunning() || !socket)
        return;
    const bool straight = Gopher::readsStraight(socket);
    bool any = false;
    // What Qt holds is taken whole (it would not wake us again for it); from
    // the kernel a few chunks per pass, so that a fast server never holds up
    // the window. The rest wakes the download again.
    qint64 pass = 0;
    while (pass < PassBytes || socket->bytesAvailable() > 0) {
        char *into = buffer.data();
        qint64 room = buffer.size();
        if (inMemory) {
            // Kept in memory: read onto the end of the bytes themselves, into
            // room made (in steps that double) for bytes that have arrived.
            // Never more than one byte past the limit.
            const qint64 left = memoryLimit - received;
            const qint64 allowed = left < std::numeric_limits<qint64>::max() ? left + 1 : left;
            const qint64 waiting = std::min(Gopher::bytesWaiting(socket, straight), allowed);
            if (waiting > memory.capacity() - memory.size())
                memory.reserve(std::max({memory.size() + waiting, 2 * memory.capacity(), qint64(64 * 1024)}));
            into = memory.data() + memory.size();
            room = std::min(memory.capacity() - memory.size(), allowed);
            if (room <= 0)
                break;
        }
        const qint64 count = Gopher::readSome(socket, straight, into, room);
        if (count < 0) {
            fail(count == -ECONNRESET ? QStringLiteral("Connection reset by peer") : qt_error_string(int(-count)));
            return;
        }
        if (count == 0)
            break;
        any = true;
        pass += count;
        if (!store(into, count))
            return;
    }
    if (any)
        silence.start(silenceTimeoutMs);
}

bool Download::store(const char *bytes, qint64 count)
{
    if (count <= 0)
        return true;
    if (inMemory) {
        if (received + count > memoryLimit) {
            fail(QStringLiteral("The item is larger than %1 MB").arg(memoryLimit / (1024 * 1024)));
            return false;
        }
        if (bytes == memory.constData() + memory.size())
            memory.resize(memory.size() + count); // read there already
        else
            memory.append(bytes, count);
    } else if (writer.isOpen()) {
        if (!roomFor(count))
            return false;
        if (!writer.write(bytes, count)) {
            fail(QStringLiteral("Cannot write %1: %2").arg(writer.path(), writer.errorString()));
            return false;
        }
    }
    received += count;
    const qint64 now = clock.elapsed();
    if (lastReport < 0 || now - lastReport >= ReportEveryMs) {
        lastReport = now;
        emit progress(received);
    }
    return true;
}

// One close can arrive here twice, through errorOccurred and disconnected; the first check ignores
// the second call.
void Download::ended()
{
    if (!isRunning() || !socket)
        return;
    // The last bytes may still sit in the socket's buffer, and storing them can fail the download.
    readAvailable();
    if (!isRunning())
        return;
    // A reset mid-file must not be saved as a complete file.
    if (Gopher::connectionWasReset(peerWatchFd)) {
        fail(QStringLiteral("Connection reset by peer"));
        return;
    }
    // UnknownSocketError is also what a socket reports when no error has occurred.
    if (socket->error() != QAbstractSocket::UnknownSocketError
        && socket->error() != QAbstractSocket::RemoteHostClosedError) {
        fail(socket->errorString());
        return;
    }
    // Complete: the part takes the chosen name in one step.
    if (writer.isOpen() && !writer.commit()) {
        fail(QStringLiteral("Cannot write %1: %2").arg(writer.path(), writer.errorString()));
        return;
    }
    finish(State::Finished);
}

void Download::cancel()
{
    if (isRunning())
        finish(State::Cancelled);
}

void Download::fail(const QString &message)
{
    if (!isRunning())
        return;
    problem = message;
    finish(State::Failed);
}

void Download::finish(State state)
{
    // Set first, so that whatever the clean-up triggers finds the download no longer running.
    currentState = state;
    silence.stop();
    releaseSocket();
    if (state != State::Finished) {
        discardPart();
        memory.clear();
    }
    // Gives the final count, which the 200 ms limit in store() may have held back.
    emit progress(received);
    // Reported from the event loop: the caller may be inside start().
    QTimer::singleShot(0, this, [this] { emit finished(this); });
}

void Download::releaseSocket()
{
    if (connector) {
        connector->disconnect(this);
        std::exchange(connector, nullptr)->deleteLater();
    }
    if (peerWatchFd >= 0) {
        ::close(peerWatchFd);
        peerWatchFd = -1;
    }
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
}
