#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real Gopher server from Debian (gophernicus, run per connection by socat)
// on a free loopback port, serving a copy of a fixture folder.
class GophernicusServer {
public:
    // Copies `hole` to a temporary folder readable by everyone (the server
    // drops to "nobody" when we run as root) and starts serving it.
    explicit GophernicusServer(const QString &hole);
    ~GophernicusServer();

    bool isRunning() const { return running; }
    QString error() const { return problem; }
    quint16 port() const { return listenPort; }
    QString root() const;
    QString address(const QString &selector = QString()) const;

private:
    QTemporaryDir dir;
    QProcess socat;
    quint16 listenPort = 0;
    bool running = false;
    QString problem;
};
