#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A Gopher server on 127.0.0.1 with exact control over the bytes it sends,
// and a record of the exact request bytes it received.
class TestGopherServer : public QObject {
    Q_OBJECT

public:
    enum class Ending {
        Close,     // send the reply, then close normally
        Reset,     // send the reply, then reset the connection (RST)
        KeepOpen,  // send the reply and never close
    };

    // Listens on the given port, or on a free one when that is 0 or taken.
    explicit TestGopherServer(QObject *parent = nullptr, quint16 preferredPort = 0);

    quint16 port() const { return server.serverPort(); }
    // "gopher://127.0.0.1:PORT" followed by the selector.
    QString address(const QString &selector = QString()) const;

    // Reply for one request line (the bytes before CR LF, query included).
    void setReply(const QByteArray &requestLine, const QByteArray &reply, Ending ending = Ending::Close);
    // Reply for request lines without a reply of their own.
    void setDefaultReply(const QByteArray &reply, Ending ending = Ending::Close);

    // Every request received, exactly as sent (CR LF included).
    QList<QByteArray> requests;

signals:
    void requestReceived(const QByteArray &request);

private:
    struct Reply {
        QByteArray bytes;
        Ending ending = Ending::Close;
    };
    void serve(QTcpSocket *socket);

    QTcpServer server;
    QHash<QByteArray, Reply> replies;
    Reply defaultReply{QByteArray("3Not found\t\terror.host\t1\r\n.\r\n"), Ending::Close};
};
