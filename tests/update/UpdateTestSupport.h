#pragma once

// Helpers of the update tests: a small HTTP server on 127.0.0.1, minisign
// keys made at run time, bundles, signatures and SquashFS images.

#include "update/Manifest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

namespace UpdateTest {

// Answers each request by path; records what it was asked.
class HttpServer {
public:
    struct Route {
        QByteArray status = "200 OK";
        QByteArray body;
        bool sendLength = true; // Content-Length header
        bool hangOnGet = false; // never answer a GET (HEAD is answered)
        bool hang = false;      // never answer at all
        // Sends `body` over and over without a length (as fast as the
        // reader takes it) until the reader hangs up or endlessLimit bytes
        // have gone; a HEAD gets the headers alone.
        bool endless = false;
        // Sends `body` a byte at a time, one every dripMs, without a length.
        int dripMs = 0;
    };
    static constexpr qint64 endlessLimit = qint64(64) << 20;
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray head; // request line and headers
    };

    HttpServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server.listen(QHostAddress::LocalHost);
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

    QHash<QByteArray, Route> routes;
    QList<Request> requests;
    // Body bytes an endless route has handed to the network so far, by path.
    QHash<QByteArray, qint64> sent;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        request.head = buffer.left(end);
        const QList<QByteArray> line = request.head.left(request.head.indexOf("\r\n")).split(' ');
        request.method = line.value(0);
        request.path = line.value(1);
        requests += request;
        pending.remove(socket);

        const Route route = routes.value(request.path, Route{"404 Not Found", "Not Found", true, false, false});
        if (route.hang || (route.hangOnGet && request.method == "GET"))
            return;
        if (route.dripMs > 0) {
            socket->write("HTTP/1.1 " + route.status + "\r\nConnection: close\r\n\r\n");
            if (request.method == "HEAD") {
                socket->disconnectFromHost();
                return;
            }
            auto *drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, left = route.body]() mutable {
                if (left.isEmpty()) {
                    drip->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(left.first(1));
                left.remove(0, 1);
            });
            drip->start(route.dripMs);
            return;
        }
        if (route.endless) {
            socket->write("HTTP/1.1 " + route.status + "\r\nConnection: close\r\n\r\n");
            if (request.method == "HEAD") {
                socket->disconnectFromHost();
                return;
            }
            QByteArray chunk = route.body;
            while (chunk.size() < 65536)
                chunk += route.body;
            const QByteArray path = request.path;
            sent[path] = 0;
            auto more = [this, socket, chunk, path] {
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size()) {
                    if (sent[path] >= endlessLimit) {
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(chunk);
                    sent[path] += chunk.size();
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
            return;
        }
        QByteArray reply = "HTTP/1.1 " + route.status + "\r\nConnection: close\r\n";
        if (route.sendLength)
            reply += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        reply += "\r\n";
        if (request.method != "HEAD")
            reply += route.body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> pending;
};

// A host:port on 127.0.0.1 where nothing listens.
inline QString closedHost()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

inline bool runTool(const QString &program, const QStringList &arguments, const QString &workingDir = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool writeFile(const QString &path, const QByteArray &data, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A minisign key pair without a password, made in `dir`.
struct Key {
    QString secretKeyFile;
    QString publicKeyFile;
    QByteArray publicKey; // the base64 line
};

inline Key makeKey(const QString &dir, const QString &name)
{
    Key key;
    key.secretKeyFile = dir + u'/' + name + QStringLiteral(".key");
    key.publicKeyFile = dir + u'/' + name + QStringLiteral(".pub");
    if (runTool(QStringLiteral("minisign"),
                {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), key.publicKeyFile,
                 QStringLiteral("-s"), key.secretKeyFile}))
        key.publicKey = readFile(key.publicKeyFile).split('\n').value(1);
    return key;
}

// The maker's key and somebody else's, made fresh in a temporary folder.
struct TestKeys {
    QTemporaryDir dir;
    Key key;
    Key otherKey;

    bool make()
    {
        if (!dir.isValid())
            return false;
        key = makeKey(dir.path(), QStringLiteral("maker"));
        otherKey = makeKey(dir.path(), QStringLiteral("other"));
        return !key.publicKey.isEmpty() && !otherKey.publicKey.isEmpty();
    }
};

// A bundle whose AppRun writes "started" into `markFile`, with a nested
// folder, an executable, a file name with a space and a library link.
inline bool makeBundle(const QString &bundleDir, const QString &markFile)
{
    return writeFile(bundleDir + QStringLiteral("/AppRun"),
                     "#!/bin/sh\necho started > '" + QFile::encodeName(markFile) + "'\n", 0755)
        && writeFile(bundleDir + QStringLiteral("/usr/bin/quillmere"), QByteArray(20000, 'q'), 0755)
        && writeFile(bundleDir + QStringLiteral("/usr/share/doc/read me.txt"), "Read me.\n")
        && writeFile(bundleDir + QStringLiteral("/usr/lib/libquill.so.1"), QByteArray(5000, 'l'))
        && QFile::link(QStringLiteral("libquill.so.1"), bundleDir + QStringLiteral("/usr/lib/libquill.so"));
}

// Any public key: the version check only asks whether the build has one.
inline const QByteArray someKey = "RWQ-some-public-key";

// Writes the bundle's manifest and signs it with minisign (prehashed, or
// the legacy form), naming `version` in the trusted comment as the release
// script does (minisign's own comment when empty).
inline bool signBundle(const QString &bundleDir, const Key &key, bool legacy = false,
                       const QString &version = QString())
{
    const auto manifest = Manifest::compute(bundleDir);
    if (!manifest || !writeFile(bundleDir + u'/' + QLatin1String(Manifest::manifestPath), *manifest))
        return false;
    QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), key.secretKeyFile, QStringLiteral("-m"),
                          QStringLiteral("manifest"), QStringLiteral("-x"), QStringLiteral("manifest.minisig")};
    if (legacy)
        arguments += QStringLiteral("-l");
    if (!version.isEmpty())
        arguments += {QStringLiteral("-t"), QStringLiteral("Quillmere ") + version};
    return runTool(QStringLiteral("minisign"), arguments, bundleDir + u'/' + QLatin1String(Manifest::signatureFolder));
}

// A SquashFS image of the folder's content.
inline bool makeImage(const QString &sourceDir, const QString &image)
{
    return runTool(QStringLiteral("mksquashfs"), {sourceDir, image, QStringLiteral("-noappend"),
                                                 QStringLiteral("-no-progress"), QStringLiteral("-quiet")});
}

// Mount points under `folder` (decoded from /proc/self/mountinfo).
inline QStringList mountsUnder(const QString &folder)
{
    QStringList result;
    const QByteArray prefix = QFile::encodeName(QDir(folder).absolutePath()) + '/';
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        QByteArray point = line.split(' ').value(4);
        for (qsizetype i = point.indexOf('\\'); i >= 0 && i + 3 < point.size(); i = point.indexOf('\\', i + 1))
            point.replace(i, 4, QByteArray(1, char(point.mid(i + 1, 3).toInt(nullptr, 8))));
        if (point.startsWith(prefix))
            result += QFile::decodeName(point);
    }
    return result;
}

// Live processes (zombies do not count) started from the program file at
// `path`.
inline QList<int> processesOf(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    QList<int> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number && !target.isEmpty()
            && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target
            && !readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z "))
            found.append(pid);
    }
    return found;
}

// Live squashfuse processes serving a mount point under `folder`.
inline QList<int> squashfuseProcessesUnder(const QString &folder)
{
    const QByteArray prefix = QFile::encodeName(QDir(folder).absolutePath()) + '/';
    QList<int> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        const QList<QByteArray> arguments = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (arguments.isEmpty() || !arguments.first().endsWith("squashfuse")
            || readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z "))
            continue;
        if (std::any_of(arguments.begin(), arguments.end(), [&](const QByteArray &a) { return a.startsWith(prefix); }))
            found.append(pid);
    }
    return found;
}

inline void unmountAllUnder(const QString &folder)
{
    for (const QString &point : mountsUnder(folder))
        runTool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), point});
}

} // namespace UpdateTest
