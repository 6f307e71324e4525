#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QString BaseName = QStringLiteral("org.quillmere.Quillmere");
const QByteArray Taken = QByteArrayLiteral("ok\n");
constexpr int Version = 1;
// Starts that find the running program going away try again this often.
constexpr int Attempts = 3;

} // namespace

QString SingleInstance::defaultFolder()
{
    // $XDG_RUNTIME_DIR when it is the user's own and private; else a folder
    // of the user's in the temporary folder, made private (Qt checks both).
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(QString runtimeFolder, QObject *parent)
    : QObject(parent), folder(std::move(runtimeFolder))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::socketPath() const
{
    return folder.isEmpty() ? QString() : folder + u'/' + BaseName + QStringLiteral(".socket");
}

bool SingleInstance::isListening() const
{
    return server && server->isListening();
}

QByteArray SingleInstance::requestLine(const Request &request)
{
    const QJsonObject json{{"version", Version}, {"address", request.address}, {"typed", request.typed}};
    // Compact JSON holds no line feed: the line ends the request.
    return QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<SingleInstance::Request> SingleInstance::parseRequest(const QByteArray &line)
{
    if (!line.endsWith('\n') || line.size() > MaxRequestBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.chopped(1), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    const QJsonValue address = json.value("address");
    const QJsonValue typed = json.value("typed");
    if (json.value("version") != QJsonValue(Version) || !address.isString() || !typed.isBool())
        return std::nullopt;
    return Request{address.toString(), typed.toBool()};
}

SingleInstance::Claim SingleInstance::claim(const Request &request, int waitMs)
{
    const QString path = socketPath();
    if (path.isEmpty() || !QDir().mkpath(folder))
        return Claim::Alone;
    if (requestLine(request).size() > MaxRequestBytes)
        return Claim::Alone; // more than the running program would take
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        {
            // Two programs starting at once must not both take an unanswered
            // socket for a stale one and replace each other's. The lock is
            // held for the probe only; a killed holder's lock is stale.
            QLockFile lock(folder + u'/' + BaseName + QStringLiteral(".lock"));
            if (!lock.tryLock(2000))
                return Claim::Alone;
            QLocalSocket probe;
            probe.connectToServer(path);
            if (!probe.waitForConnected(500)) {
                // Nobody answers: no program, or the socket of one killed.
                QLocalServer::removeServer(path);
                return listen() ? Claim::Running : Claim::Alone;
            }
            probe.abort();
        }
        switch (handOver(request, waitMs)) {
        case HandOver::Taken:
            return Claim::HandedOver;
        case HandOver::Unusable:
            return Claim::Alone;
        case HandOver::Gone:
            break; // it was going away: try again
        }
    }
    return Claim::Alone;
}

SingleInstance::HandOver SingleInstance::handOver(const Request &request, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return HandOver::Gone;
    socket.write(requestLine(request));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())) && socket.bytesToWrite() > 0)
        return HandOver::Gone;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < Taken.size()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) {
            answer += socket.readAll();
            if (answer.contains('\n'))
                break;
            // Still connected: the running program is busy. The request
            // waits whole in its socket, and it reads it when it gets to it.
            // Gone: it went away before it answered (it was quitting), or
            // it turned the request down (a program of another version).
            return socket.state() == QLocalSocket::ConnectedState ? HandOver::Taken : HandOver::Gone;
        }
        answer += socket.read(Taken.size() - answer.size());
    }
    return answer == Taken ? HandOver::Taken : HandOver::Unusable;
}

bool SingleInstance::listen()
{
    server = std::make_unique<QLocalServer>();
    // Only this user may connect, wherever the folder is.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (!server->listen(socketPath())) {
        server.reset();
        return false;
    }
    return true;
}

void SingleInstance::release()
{
    // Closing removes the socket file, so a start from now on runs alone.
    if (server)
        server->close();
    server.reset();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        if (connections >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++connections;
        connect(socket, &QObject::destroyed, this, [this] { --connections; });
        // A request is one short line: neither a silent client nor an
        // endless one holds a connection for long or fills the memory.
        socket->setReadBufferSize(MaxRequestBytes);
        auto *timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timeout->start(RequestTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->property("answered").toBool())
        return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= MaxRequestBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const std::optional<Request> request = parseRequest(socket->readLine(MaxRequestBytes + 1));
    if (!request) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty("answered", true);
    // The request is in: the time-out is for requests still coming in.
    for (QTimer *timeout : socket->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timeout->stop();
    const QPointer<QLocalSocket> guard(socket);
    emit requested(*request);
    // The handler may have released the server, and with it this socket.
    if (!guard)
        return;
    socket->write(Taken);
    socket->disconnectFromServer();
}
