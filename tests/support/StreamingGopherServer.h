#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A Gopher server on 127.0.0.1 that runs in a thread of its own, so that a
// busy client event loop cannot slow it down, and that generates its reply
// as it sends it (hundreds of MB without holding them). One connection at a
// time, each served by the same script.
class StreamingGopherServer {
public:
    enum class Ending {
        Close,     // orderly close (FIN)
        Reset,     // reset (RST)
        KeepOpen,  // keep the connection until the client or the server goes
    };

    // Writes count bytes of the reply, starting at offset, to out.
    using Fill = std::function<void(qint64 offset, char *out, qint64 count)>;

    struct Script {
        // Request bytes to read before answering; -1: up to and with CR LF.
        qint64 requestBytes = -1;
        Fill fill;
        qint64 size = 0;                       // reply bytes in all
        qint64 chunk = 64 * 1024;              // bytes per write
        std::chrono::microseconds pause{0};    // between two writes
        std::chrono::milliseconds hold{0};     // after the reply, before the ending
        Ending ending = Ending::Close;
    };

    explicit StreamingGopherServer(Script script);
    ~StreamingGopherServer();
    StreamingGopherServer(const StreamingGopherServer &) = delete;
    StreamingGopherServer &operator=(const StreamingGopherServer &) = delete;

    quint16 port() const { return listenPort; }
    // "gopher://127.0.0.1:PORT" followed by the selector.
    QString address(const QString &selector = QString()) const;

    // The request bytes of every connection, as far as they were read.
    QList<QByteArray> requests() const;
    // Reply bytes the client has taken, over all connections.
    qint64 bytesSent() const { return sent.load(); }

    // Reply generators.
    // Lines of `width` bytes (line feed included) of one letter each.
    static Fill textLines(int width);
    // Always the same pseudo-random bytes: NULs, stray line ends, invalid UTF-8.
    static Fill noise(quint64 seed);
    // head, then `filler` bytes up to size - tail.size(), then tail.
    static Fill framed(QByteArray head, char filler, QByteArray tail, qint64 size);

private:
    void run();
    void serve(int fd);
    // Sleeps, unless the server is stopped first; false when it is.
    bool pauseFor(std::chrono::microseconds duration);

    Script script;
    int listenFd = -1;
    quint16 listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> connectionFd{-1};
    std::atomic<qint64> sent{0};
    mutable std::mutex mutex;
    std::condition_variable wake;
    QList<QByteArray> received;
    std::thread thread;
};
