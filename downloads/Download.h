#pragma once

#include "downloads/DiskRoom.h"
#include "downloads/SafeSave.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class QTcpSocket;
namespace Gopher {
class Connector;
}

// One Gopher item fetched on a connection of its own, byte for byte as the
// server sends it (no "." terminator handling, no line-end rewriting), into a
// file or into memory. A file is written to a temporary file that replaces
// the chosen name only once the server has closed the connection in order,
// and only while the name still holds what it held at the start (see
// SafeSave); a failure or a cancel leaves nothing under that name. The fetch fails on
// silence (no byte for silenceTimeoutMs), never on its length or duration.
class Download : public QObject {
    Q_OBJECT

public:
    enum class State { Running, Finished, Failed, Cancelled };

    // Saves into `destination` (a full path).
    static Download *toFile(const QString &address, const QString &destination, QObject *parent = nullptr);
    // Saves under the first free name for `name` in `folder` (reserved at
    // once, so two such downloads never pick the same one), skipping names
    // `taken` says are held.
    static Download *toFreeFile(const QString &address, const QString &folder, const QString &name,
                                const std::function<bool(const QString &)> &taken, QObject *parent = nullptr);
    // Keeps the bytes in memory; more than maxBytes fails the fetch.
    static Download *toMemory(const QString &address, qint64 maxBytes, QObject *parent = nullptr);
    ~Download() override;

    int silenceTimeoutMs = 30000;
    // A file download stops with a message before the free space of its disk
    // would fall below this (0: no floor).
    qint64 keepFreeBytes = 0;

    // Connects, sends the selector and receives.
    void start(const QString &host, std::int64_t port, const QString &selector);
    // Takes over a connected socket whose request has been sent, with the
    // response bytes read from it so far.
    void adopt(QTcpSocket *socket, const QByteArray &receivedSoFar);
    void cancel();

    State state() const { return currentState; }
    bool isRunning() const { return currentState == State::Running; }
    QString address() const { return itemAddress; }
    QString destination() const { return writer.path(); }
    QString errorString() const { return problem; }
    qint64 bytesReceived() const { return received; }
    // Bytes per second since the start (0 before the first second's data).
    double rate() const;
    // The bytes of an in-memory fetch.
    const QByteArray &data() const { return memory; }

signals:
    // At most a few times a second while bytes arrive.
    void progress(qint64 bytesReceived);
    void finished(Download *download);

private:
    Download(const QString &address, QObject *parent);
    void attach(QTcpSocket *socket);
    void readAvailable();
    bool store(const char *bytes, qint64 count);
    void ended();
    void fail(const QString &message);
    void finish(State state);
    void releaseSocket();
    void discardPart();
    bool roomFor(qint64 count);

    QString itemAddress;
    bool inMemory = false;
    qint64 memoryLimit = 0;
    QByteArray memory;
    // The partial file, hidden beside the destination until complete.
    SafeSave::Writer writer;
    // What the disk of the part file may still take (made at the first write).
    std::optional<DiskRoom> room;
    QByteArray buffer;
    QTcpSocket *socket = nullptr;
    // Until the connection is whole.
    Gopher::Connector *connector = nullptr;
    int peerWatchFd = -1;
    QTimer silence;
    QElapsedTimer clock;
    qint64 lastReport = -1;
    qint64 received = 0;
    State currentState = State::Running;
    QString problem;
};
