#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

// A SOCKS5 proxy on 127.0.0.1 (no authentication, CONNECT only) that
// records what it is asked to connect to. Every target, named or not, is
// reached at 127.0.0.1 on the port asked for, so that a test can name hosts
// only the proxy "knows" (an .onion name).
class Socks5Proxy : public QObject {
    Q_OBJECT

public:
    explicit Socks5Proxy(QObject *parent = nullptr);

    quint16 port() const { return server.serverPort(); }
    // "socks5h://127.0.0.1:PORT" (or another scheme).
    QString url(const QString &scheme = QStringLiteral("socks5h")) const;

    struct Asked {
        int addressType = 0; // 1 IPv4, 3 a name, 4 IPv6
        QString host;        // the name or the address as text
        quint16 port = 0;
    };
    QList<Asked> asked;
    // Answers every CONNECT with this reply code (0: succeeded).
    quint8 replyCode = 0;

private:
    QTcpServer server;
};
