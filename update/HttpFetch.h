#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <cstdint>

// One blocking HTTP request, for worker threads only: it runs its own event
// loop until the reply is complete, has failed, or `cancelled` turns true.
namespace HttpFetch {

enum class Method { Get, Head };

struct Reply {
    // False when no answer came at all (no connection, host not found, no
    // progress within the time-out, broken transfer, cancelled). An answer
    // with an error status is still an answer and carries its body.
    bool answered = false;
    QByteArray body;
    // Content-Length of the answer; -1 when the server gave none.
    std::int64_t contentLength = -1;
};

struct Options {
    Method method = Method::Get;
    int timeoutMs = 15000; // fails after this long without progress
    bool bypassCache = false;
    const std::atomic<bool> *cancelled = nullptr;
};

Reply fetch(const QUrl &url, const Options &options);

} // namespace HttpFetch
