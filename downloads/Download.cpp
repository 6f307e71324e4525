#include "downloads/Download.h"
#include "gopher/ConnectionReset.h"
#include "gopher/RequestLine.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
constexpr qint64 ReportEveryMs = 200;

} // namespace

Download::Download(const QString &address, QObject *parent) : QObject(parent), itemAddress(address)
{
    silence.setSingleShot(true);
    connect(&silence, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("No data for %1 seconds").arg(silenceTimeoutMs / 1000));
    });
    clock.start();
}

Download *Download::toFile(const QString &address, const QString &destination, QObject *parent)
{
    auto *download = new Download(address, parent);
    download->filePath = destination;
    // A new hidden name beside the destination (same file system, so the
    // final rename is atomic); never an existing file.
    const QFileInfo info(destination);
    for (int attempt = 0; attempt < 16; ++attempt) {
        download->partPath = info.dir().filePath(
            QStringLiteral(".%1.%2.part").arg(info.fileName().left(200)).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        download->file = std::make_unique<QFile>(download->partPath);
        if (download->file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return download;
        if (download->file->error() != QFileDevice::OpenError || !info.dir().exists())
            break;
    }
    const QString reason = download->file->errorString();
    download->file.reset();
    download->partPath.clear();
    download->fail(QStringLiteral("Cannot write %1: %2").arg(destination, reason));
    return download;
}

Download *Download::toMemory(const QString &address, qint64 maxBytes, QObject *parent)
{
    auto *download = new Download(address, parent);
    download->inMemory = true;
    download->memoryLimit = maxBytes;
    return download;
}

Download::~Download()
{
    releaseSocket();
    discardPart();
}

void Download::discardPart()
{
    if (file) {
        file->close();
        file.reset();
    }
    if (!partPath.isEmpty()) {
        QFile::remove(partPath);
        partPath.clear();
    }
}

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
    auto *connection = new QTcpSocket(this);
    attach(connection);
    connection->connectToHost(host, quint16(port));
    connection->write(*request);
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
    if (connection->state() == QAbstractSocket::ConnectedState)
        peerWatchFd = ::fcntl(int(connection->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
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
    connect(socket, &QTcpSocket::connected, this, [this] {
        peerWatchFd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    });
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
    bool any = false;
    for (;;) {
        const qint64 count = socket->read(buffer.data(), buffer.size());
        if (count <= 0)
            break;
        any = true;
        if (!store(buffer.constData(), count))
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
        memory.append(bytes, count);
    } else if (file && file->write(bytes, count) != count) {
        fail(QStringLiteral("Cannot write %1: %2").arg(filePath, file->errorString()));
        return false;
    }
    received += count;
    const qint64 now = clock.elapsed();
    if (lastReport < 0 || now - lastReport >= ReportEveryMs) {
        lastReport = now;
        emit progress(received);
    }
    return true;
}

void Download::ended()
{
    if (!isRunning() || !socket)
        return;
    readAvailable();
    if (!isRunning())
        return;
    // A reset mid-file must not be saved as a complete file.
    if (Gopher::connectionWasReset(peerWatchFd)) {
        fail(QStringLiteral("Connection reset by peer"));
        return;
    }
    if (socket->error() != QAbstractSocket::UnknownSocketError
        && socket->error() != QAbstractSocket::RemoteHostClosedError) {
        fail(socket->errorString());
        return;
    }
    if (file) {
        // Complete: the part takes the chosen name in one step.
        const bool written = file->flush();
        file->close();
        if (!written || file->error() != QFileDevice::NoError) {
            fail(QStringLiteral("Cannot write %1: %2").arg(filePath, file->errorString()));
            return;
        }
        if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(filePath).constData()) != 0) {
            fail(QStringLiteral("Cannot write %1: %2").arg(filePath, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        partPath.clear();
        file.reset();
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
    currentState = state;
    silence.stop();
    releaseSocket();
    if (state != State::Finished) {
        discardPart();
        memory.clear();
    }
    emit progress(received);
    // Reported from the event loop: the caller may be inside start().
    QTimer::singleShot(0, this, [this] { emit finished(this); });
}

void Download::releaseSocket()
{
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
