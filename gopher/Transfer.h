#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <limits>

class QTcpSocket;

namespace Gopher {

class Connector;
struct Endpoint;

// One transfer: connects, sends the request line, and takes the response
// until the server closes the connection. It knows nothing of windows or
// pages; it reports what happens through its signals and ends with exactly
// one of finished, failed or limitPassed. Deleting it cancels all of it,
// even from a slot connected to one of its own signals: nothing is emitted
// afterwards.
class Transfer : public QObject {
    Q_OBJECT

public:
    // The code of a transfer ended by its time-out; the user is shown it.
    static constexpr long TimeoutErrorCode = 408;
    // Qt's own buffer in front of the reads on a plain connection: only the
    // bytes that wake the transfer pass through it, the rest go from the
    // kernel straight into the response.
    static constexpr qint64 ReadChunkSize = 4096;
    // Bytes taken from the kernel in one pass before the event loop runs again.
    static constexpr qint64 PassBytes = 1024 * 1024;

    explicit Transfer(QObject *parent = nullptr);
    ~Transfer() override;

    // Silence for this long ends the transfer (set before start).
    void setTimeout(int ms) { timeoutMs = ms; }
    // More bytes than this end it with limitPassed (set before start).
    void setSizeLimit(qint64 bytes) { sizeLimit = bytes; }

    // Connects (through Connector: TLS, a proxy) and sends `request` once
    // the connection is whole. Failures, even immediate ones, come from the
    // event loop.
    void start(const Endpoint &endpoint, const QByteArray &request);
    // The same over plain TCP.
    void start(const QString &host, quint16 port, const QByteArray &request);
    // Ends the transfer as failed without connecting, from the event loop
    // like any other failure (after its start has been shown).
    void fail(long code, const QString &description);

    // Started and not ended yet.
    bool running() const { return state == State::Running; }
    // Bytes of the response so far.
    qint64 bytesReceived() const { return received; }
    // After a failure for a certificate other than the one kept for the
    // server: the new one's fingerprint, for TrustStore::trust if the user
    // chooses to; empty otherwise.
    QByteArray refusedFingerprint() const { return refused; }
    // Over TLS: the SHA-256 fingerprint (hex) of the certificate the server
    // showed; empty otherwise.
    QByteArray peerFingerprint() const { return peer; }
    // The response so far (after finished: nothing, it went with the signal).
    const QByteArray &data() const { return buffer; }

    // After limitPassed: the connection as it is (unread since) and the bytes
    // so far; the transfer lets go of them. Null or empty once taken.
    QTcpSocket *takeSocket();
    QByteArray takeData();

signals:
    // Once per pass over what has arrived: the response's size so far.
    void progress(qint64 totalBytes);
    // The server closed the connection: the whole response.
    void finished(const QByteArray &data);
    // The transfer failed: a POSIX errno where the failure has one
    // (ECONNREFUSED, ECONNRESET, ENOMEM, ...), TimeoutErrorCode after
    // timeoutMs of silence; never 0. The description is the socket's text.
    void failed(long code, const QString &description);
    // The response grew past the size limit; the transfer reads no more and
    // keeps the socket and the bytes for takeSocket and takeData.
    void limitPassed(qint64 totalBytes);

private:
    enum class State { Idle, Running, Ended };

    void attach(QTcpSocket *connected);
    void readAvailable();
    void socketError(int error);
    void socketClosed();
    void timedOut();
    // Ends the transfer: stops the timer and lets go of the socket's signals.
    void end();
    void endAsFailed(long code, const QString &description);
    void failLater(long code, const QString &description);

    State state = State::Idle;
    QTcpSocket *socket = nullptr;
    // Until the connection is whole.
    Connector *connector = nullptr;
    QByteArray refused;
    QByteArray peer;
    QTimer silence;
    QByteArray buffer;
    qint64 received = 0;
    int timeoutMs = 30000;
    qint64 sizeLimit = std::numeric_limits<qint64>::max();
    // A second descriptor of the connected socket: Qt reads a reset like an
    // ordinary close, the kernel's TCP state still tells them apart.
    int peerWatchFd = -1;
    bool starting = false;
};

// Empties a response buffer; a large one is given back to the system in the
// background (unmapping hundreds of MB takes tens of milliseconds).
void releaseBuffer(QByteArray &buffer);

} // namespace Gopher
