/*
 * Runs gophernicus behind socat on a loopback port, serving a private copy of a fixture folder.
 * The constructor does the work in a fixed order: find the programs, copy the tree, open its
 * permissions, then try ports until a probe connection succeeds. The outcome is left in running
 * and problem, so callers check those before using the address. The destructor stops socat before
 * the temporary folder is removed with its member.
 */
#include "support/GophernicusServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

// Each target is built by cutting the prefix from off the source path: with from "/a/hole",
// "/a/hole/docs/x" gives "/docs/x", which is appended to to. So from must not end in a slash.
// Stops at the first file that cannot be copied.
bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

void openUp(const QString &path)
{
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // The iterator does not return path itself, and QTemporaryDir creates its folder for the owner
    // alone, so the top needs its own call.
    QFile::setPermissions(path, readable | enterable);
    while (it.hasNext()) {
        const QString entry = it.next();
        QFile::setPermissions(entry, it.fileInfo().isDir() ? readable | enterable : readable);
    }
}

quint16 freeLoopbackPort()
{
    // The port is free again once probe is destroyed, so another process may take it before socat
    // does; the constructor therefore tries up to five ports.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

GophernicusServer::GophernicusServer(const QString &hole)
    : dir(QDir::tempPath() + QStringLiteral("/quillmere-hole-XXXXXX"))
{
    const QString server = QStringLiteral("/usr/sbin/gophernicus");
    const QString socatPath = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (!QFile::exists(server) || socatPath.isEmpty()) {
        problem = QStringLiteral("gophernicus or socat is not installed");
        return;
    }
    if (!dir.isValid() || !copyTree(hole, root())) {
        problem = QStringLiteral("cannot copy the fixture hole");
        return;
    }
    openUp(dir.path());

    for (int attempt = 0; attempt < 5 && !running; ++attempt) {
        listenPort = freeLoopbackPort();
        // -nm: without its shared memory (sessions and statistics, which no
        // test reads) the server answers at once; with it, each request
        // waited one to two seconds on some machines.
        QString exec = QStringLiteral("%1 -h 127.0.0.1 -p %2 -r %3 -nf -nm").arg(server).arg(listenPort).arg(root());
        // The server refuses to run as root.
        if (::geteuid() == 0)
            exec += QStringLiteral(",su=nobody");
        // With fork, socat keeps listening and runs one server process per connection.
        socat.start(socatPath, {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,fork,reuseaddr").arg(listenPort),
                                QStringLiteral("EXEC:") + exec});
        if (!socat.waitForStarted(5000))
            continue;
        for (int i = 0; i < 100 && !running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, listenPort);
            if (probe.waitForConnected(100)) {
                running = true;
                probe.abort();
            } else {
                // A refused connection fails at once; the sleep spreads the 100 tries over at
                // least two seconds.
                QThread::msleep(20);
            }
        }
        if (!running) {
            // The same QProcess can only be started again once it has ended.
            socat.kill();
            socat.waitForFinished(2000);
        }
    }
    if (!running)
        problem = QStringLiteral("the server did not start: ") + QString::fromLocal8Bit(socat.readAllStandardError());
}

GophernicusServer::~GophernicusServer()
{
    if (socat.state() != QProcess::NotRunning) {
        socat.kill();
        socat.waitForFinished(2000);
    }
}

QString GophernicusServer::root() const
{
    return dir.path() + QStringLiteral("/hole");
}

QString GophernicusServer::address(const QString &selector) const
{
    return QStringLiteral("gopher://127.0.0.1:%1%2").arg(listenPort).arg(selector);
}
