#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QString>

#include "support/TestCertificates.h"

// A Gopher server over TLS on 127.0.0.1: it shows the given certificate,
// records each request line (CR LF included) and answers every one with
// the reply, then closes.
class TlsGopherServer : public QObject {
    Q_OBJECT

public:
    explicit TlsGopherServer(const TestCertificates::Pair &identity, QObject *parent = nullptr,
                             quint16 preferredPort = 0);

    quint16 port() const { return server.serverPort(); }
    // "gophers://127.0.0.1:PORT" followed by the selector.
    QString address(const QString &selector = QString()) const;
    // Shows another certificate from the next connection on.
    void setIdentity(const TestCertificates::Pair &identity);

    QByteArray reply = QByteArray("iHello over TLS\t\terror.host\t1\r\n.\r\n");
    QList<QByteArray> requests;
    // Handshakes completed.
    int handshakes = 0;

private:
    QSslServer server;
};
