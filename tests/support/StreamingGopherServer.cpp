/*
 * Serves one scripted reply per connection over plain sockets, from a background thread. The
 * constructor binds a port and starts run(), which accepts one client at a time and hands it to
 * serve(): read the request, generate and send the reply in chunks, hold, then end the connection.
 * To stop, the destructor sets an atomic flag that the loops test, wakes any pause and shuts down
 * the current connection. The Fill functions work from the offset alone, so the chunk size does
 * not change the reply.
 */
#include "support/StreamingGopherServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int PollMs = 50; // how soon a stopped server notices

// Sends all of data unless the connection breaks or the server stops.
bool sendAll(int fd, const char *data, qint64 count, const std::atomic<bool> &stopping)
{
    while (count > 0 && !stopping) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        const ssize_t n = ::send(fd, data, size_t(count), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        count -= n;
    }
    return count == 0;
}

// Waits until fd has something to read; false when the server stops first.
bool waitReadable(int fd, const std::atomic<bool> &stopping)
{
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        // Also true when the peer has closed or the socket has failed; the recv() that follows
        // tells these apart. The timeout is what lets the loop see stopping.
        if (::poll(&p, 1, PollMs) > 0)
            return true;
    }
    return false;
}

// Mixes one number into 64 scattered bits without keeping state, so noise() can compute any block
// directly.
quint64 splitmix64(quint64 x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

} // namespace

StreamingGopherServer::StreamingGopherServer(Script s) : script(std::move(s))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a free port and getsockname() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listenFd, 8) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return; // port() stays 0: connections are refused
    listenPort = ntohs(address.sin_port);
    thread = std::thread([this] { run(); });
}

StreamingGopherServer::~StreamingGopherServer()
{
    stopping = true;
    {
        // pauseFor() tests stopping with this mutex held. Taking it here means a pausing thread
        // has either seen the flag or is already waiting, so the wake-up cannot be missed.
        const std::lock_guard lock(mutex);
        wake.notify_all();
        // Unblocks a send into a full connection.
        if (connectionFd >= 0)
            ::shutdown(connectionFd, SHUT_RDWR);
    }
    // run() polls listenFd, so the thread must end before that descriptor is closed.
    if (thread.joinable())
        thread.join();
    if (listenFd >= 0)
        ::close(listenFd);
}

QString StreamingGopherServer::address(const QString &selector) const
{
    return QStringLiteral("gopher://127.0.0.1:%1%2").arg(listenPort).arg(selector);
}

QList<QByteArray> StreamingGopherServer::requests() const
{
    const std::lock_guard lock(mutex);
    return received;
}

void StreamingGopherServer::run()
{
    while (waitReadable(listenFd, stopping)) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            const std::lock_guard lock(mutex);
            connectionFd = fd;
        }
        serve(fd);
        {
            // Cleared before close(), so the destructor cannot shut down a descriptor number that
            // has been reused.
            const std::lock_guard lock(mutex);
            connectionFd = -1;
        }
        ::close(fd);
    }
}

void StreamingGopherServer::serve(int fd)
{
    // The request, or as much of it as the script reads.
    QByteArray request;
    char byte;
    // Reads one byte at a time so that nothing beyond the wanted bytes leaves the kernel's buffer.
    // If the client closes early, the part read is still recorded and the reply still sent.
    while (script.requestBytes < 0 ? !request.endsWith("\r\n") : request.size() < script.requestBytes) {
        if (!waitReadable(fd, stopping) || ::recv(fd, &byte, 1, 0) != 1)
            break;
        request += byte;
    }
    {
        const std::lock_guard lock(mutex);
        received.append(request);
    }

    // At least one byte, so the loop advances even with a chunk of 0. A size of 150000 with
    // 65536-byte chunks goes out as 65536, 65536 and 18928.
    std::vector<char> buffer(size_t(std::max<qint64>(1, std::min(script.chunk, script.size))));
    for (qint64 offset = 0; offset < script.size && !stopping;) {
        const qint64 count = std::min<qint64>(qint64(buffer.size()), script.size - offset);
        script.fill(offset, buffer.data(), count);
        if (!sendAll(fd, buffer.data(), count, stopping))
            return;
        offset += count;
        // Added only after the whole chunk has been handed to the kernel; a chunk broken off
        // midway does not count.
        sent += count;
        if (script.pause.count() > 0 && offset < script.size && !pauseFor(script.pause))
            return;
    }
    if (!pauseFor(script.hold))
        return;

    switch (script.ending) {
    case Ending::Close:
        // Closing with request bytes still unread makes the kernel reset
        // the connection instead: that is what such a server does.
        break;
    case Ending::Reset: {
        // Lingering for zero seconds makes the close() in run() send RST.
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        break;
    }
    case Ending::KeepOpen:
        // Until the client goes away.
        while (waitReadable(fd, stopping)) {
            char sink[4096];
            if (::recv(fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        break;
    }
}

bool StreamingGopherServer::pauseFor(std::chrono::microseconds duration)
{
    std::unique_lock lock(mutex);
    // wait_for() returns the predicate's value, which is true when stopping, hence the negation.
    return !wake.wait_for(lock, duration, [this] { return stopping.load(); });
}

StreamingGopherServer::Fill StreamingGopherServer::textLines(int width)
{
    // One period of the pattern: a line of each letter.
    auto period = std::make_shared<QByteArray>();
    for (char letter = 'a'; letter <= 'z'; ++letter)
        *period += QByteArray(width - 1, letter) + '\n';
    // The copies of the function share one period. With width 10 it is 260 bytes: 8 bytes from
    // offset 256 take the last 4 of the "z" line, then wrap to 4 of the "a" line.
    return [period](qint64 offset, char *out, qint64 count) {
        while (count > 0) {
            const qint64 at = offset % period->size();
            const qint64 n = std::min<qint64>(count, period->size() - at);
            std::memcpy(out, period->constData() + at, size_t(n));
            out += n;
            offset += n;
            count -= n;
        }
    };
}

StreamingGopherServer::Fill StreamingGopherServer::noise(quint64 seed)
{
    return [seed](qint64 offset, char *out, qint64 count) {
        for (qint64 i = 0; i < count; ++i) {
            const quint64 at = quint64(offset + i);
            // Each hashed number supplies eight bytes: offset 13 is byte 5 of block 1, a shift by
            // 40 bits.
            out[i] = char(splitmix64(seed ^ (at / 8)) >> (8 * (at % 8)));
        }
    };
}

StreamingGopherServer::Fill StreamingGopherServer::framed(QByteArray head, char filler, QByteArray tail, qint64 size)
{
    return [head, filler, tail, size](qint64 offset, char *out, qint64 count) {
        // With size 100 and a 5-byte tail, the tail starts at 95. Where head and tail overlap,
        // head wins. size should equal the script's size for the reply to end with the tail.
        const qint64 tailStart = size - tail.size();
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = offset + i;
            if (at < head.size())
                out[i] = head[at];
            else if (at >= tailStart)
                out[i] = tail[at - tailStart];
            else
                out[i] = filler;
        }
    };
}
