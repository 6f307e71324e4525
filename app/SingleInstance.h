#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// One running program per user and runtime folder. The first program to
// start listens on a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, which only the user can enter; else a private folder
// Qt makes for the user); a later start hands its address over the socket
// and ends, and the running program opens it and comes to the front.
//
// A local socket rather than D-Bus activation: it needs no session bus (a
// bare X session, a remote desktop, the tests' Xvfb), keys the program on
// exactly the runtime folder, and a program killed without cleaning up
// leaves only a socket file nobody answers, which the next start replaces.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What a later start asks of the running program.
    struct Request {
        // The address it was started with; empty to come to the front only.
        QString address;
        // Typed or handed over by another program (the command line, the
        // desktop's handler): read as a typed address is. Nothing else is
        // handed over yet.
        bool typed = true;
        friend bool operator==(const Request &, const Request &) = default;
    };

    enum class Claim {
        // This program is the running one now and listens for requests.
        Running,
        // Another program runs and has taken the request: end this one.
        HandedOver,
        // No runtime folder or socket to be had: run on our own, as a
        // program did before there was a running one to hand over to.
        Alone,
    };

    // The longest request taken, and how long a connection may take to
    // send it: a client that sends too much or too little is dropped.
    static constexpr std::int64_t MaxRequestBytes = 256 * 1024;
    static constexpr int RequestTimeoutMs = 2000;
    // Connections served at once; more are turned away at once.
    static constexpr int MaxConnections = 16;

    // The user's runtime folder; empty when there is none to be had.
    static QString defaultFolder();
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Hands the request to the running program, or becomes it. Waits at
    // most about waitMs for the running program to take the request.
    Claim claim(const Request &request, int waitMs = 800);
    // Stops listening: a program that starts now runs on its own.
    void release();
    bool isListening() const;
    // The socket's path in the folder.
    QString socketPath() const;

    // The request of a complete and sound message; nothing otherwise.
    static std::optional<Request> parseRequest(const QByteArray &line);
    static QByteArray requestLine(const Request &request);

signals:
    // A later start has asked for this; the running program acts on it.
    void requested(const SingleInstance::Request &request);

private:
    enum class HandOver { Taken, Gone, Unusable };
    HandOver handOver(const Request &request, int waitMs);
    bool listen();
    void accept();
    void readFrom(QLocalSocket *socket);

    QString folder;
    std::unique_ptr<QLocalServer> server;
    int connections = 0;
};
