#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>

// One blocking HTTP request, for worker threads only: it runs its own event
// loop until the reply is complete, has failed, or `cancelled` turns true.
// The body is never held without limit: it is kept in memory up to
// `maxBytes`, or handed to `sink` piece by piece as it arrives.
namespace HttpFetch {

enum class Method { Get, Head };

// Why no usable answer came.
enum class Failure {
    None,
    Refused,     // nothing listens there
    HostNotFound,
    TimedOut,    // no progress within the time-out
    TooSlow,     // not complete by the deadline, though never silent for long
    ClosedEarly, // the server hung up before the answer was whole
    TooLarge,    // the body is (or announces itself) longer than maxBytes
    SinkFailed,  // the sink refused a piece (disk full, ...)
    Cancelled,
    Other,       // see errorText
};

struct Reply {
    // False when no answer came at all (see failure). An answer with an
    // error status is still an answer and carries its body.
    bool answered = false;
    Failure failure = Failure::None;
    QString errorText; // the network layer's own words, for Other
    int status = 0;    // HTTP status code, when one came
    QByteArray body;   // empty when a sink took it
    // Content-Length of the answer; -1 when the server gave none.
    std::int64_t contentLength = -1;
};

struct Options {
    Method method = Method::Get;
    int timeoutMs = 15000; // fails after this long without progress
    // When above 0, fails the request (TooSlow) that is not complete this
    // long after it started, however steadily bytes arrive.
    int deadlineMs = 0;
    bool bypassCache = false;
    const std::atomic<bool> *cancelled = nullptr;
    // More body bytes than this fail the request (TooLarge), as does a
    // larger announced length, before anything more is read.
    std::int64_t maxBytes = std::int64_t(1) << 20;
    // When set, takes the body as it arrives instead of `Reply::body`;
    // returning false ends the request (SinkFailed).
    std::function<bool(const char *bytes, qint64 count)> sink;
};

Reply fetch(const QUrl &url, const Options &options);

} // namespace HttpFetch
