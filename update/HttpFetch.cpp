/*
 * Turns Qt's asynchronous HTTP reply into one blocking call: a local event loop runs until the
 * reply finishes, while signal handlers and timers sharing the function's locals take in the body
 * and watch the limits. Body bytes pass through drain, to the sink or into result.body. A broken
 * limit records its reason through stop and aborts the reply, which also ends the loop. After the
 * loop, what is still buffered is drained, and the recorded reason, the network error and the HTTP
 * status decide between failure and answer.
 */
#include "update/HttpFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

// What the network layer buffers ahead of us at most.
constexpr qint64 readBufferSize = 256 * 1024;

} // namespace

HttpFetch::Reply HttpFetch::fetch(const QUrl &url, const Options &options)
{
    Reply result;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(options.timeoutMs);
    if (options.bypassCache) {
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    // Declared after the manager, so that it is destroyed first; the manager is the reply's parent
    // and would otherwise delete it as well.
    std::unique_ptr<QNetworkReply> reply(options.method == Method::Head ? manager.head(request)
                                                                         : manager.get(request));
    reply->setReadBufferSize(readBufferSize);
    QEventLoop loop;
    Failure ours = Failure::None; // a reason of our own for aborting
    std::int64_t received = 0;
    // The first reason stays, whatever fires later. It is set before abort(), which ends the reply
    // as cancelled and would otherwise be taken for a time-out below.
    auto stop = [&](Failure why) {
        if (ours == Failure::None)
            ours = why;
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A HEAD answer announces a length but brings no body, so it passes here and the caller
        // judges contentLength itself.
        if (length.isValid() && length.toLongLong() > options.maxBytes && options.method != Method::Head)
            stop(Failure::TooLarge);
    });
    auto drain = [&] {
        char piece[65536];
        while (ours == Failure::None) {
            const qint64 n = reply->read(piece, sizeof piece);
            if (n <= 0)
                break;
            // Counted before the piece is handed on: with maxBytes 100000 and full pieces, the
            // first 65536 bytes go through, the second piece makes 131072 and is dropped.
            received += n;
            if (received > options.maxBytes)
                return stop(Failure::TooLarge);
            if (options.sink) {
                if (!options.sink(piece, n))
                    return stop(Failure::SinkFailed);
            } else {
                result.body.append(piece, n);
            }
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The owner may go away while we wait (program end); look now and then.
    QTimer poll;
    if (options.cancelled) {
        QObject::connect(&poll, &QTimer::timeout, reply.get(), [&] {
            if (options.cancelled->load())
                stop(Failure::Cancelled);
        });
        poll.start(50);
    }
    QTimer deadline;
    if (options.deadlineMs > 0) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] { stop(Failure::TooSlow); });
        deadline.start(options.deadlineMs);
    }
    // A quit() that comes before exec() is lost, so waiting for a reply already finished would
    // never end.
    if (!reply->isFinished())
        loop.exec();
    poll.stop();
    deadline.stop();
    // What is left after the last readyRead.
    if (ours == Failure::None && reply->bytesAvailable() > 0)
        drain();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are transport failures (refused, not found, time-out,
    // closed early, cancelled, proxy); ProtocolFailure is a garbled answer.
    // The others only mirror an HTTP error status, whose body still counts.
    const bool transportFailure = error != QNetworkReply::NoError
        && (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure);
    // A 404 comes as ContentNotFoundError (203) with a valid status and goes on as an answer; a
    // connection lost halfway fails, even if its status was 200.
    if (ours != Failure::None || !status.isValid() || transportFailure) {
        // Pieces a sink has already taken stay with it; discarding them is up to the caller.
        result.body.clear();
        if (ours != Failure::None) {
            result.failure = ours;
        } else {
            switch (error) {
            case QNetworkReply::ConnectionRefusedError: result.failure = Failure::Refused; break;
            case QNetworkReply::HostNotFoundError: result.failure = Failure::HostNotFound; break;
            // The transfer time-out ends a request as cancelled.
            case QNetworkReply::TimeoutError:
            case QNetworkReply::OperationCanceledError: result.failure = Failure::TimedOut; break;
            case QNetworkReply::RemoteHostClosedError: result.failure = Failure::ClosedEarly; break;
            default: result.failure = Failure::Other; break;
            }
        }
        result.errorText = reply->errorString();
        result.status = status.isValid() ? status.toInt() : 0;
        return result;
    }
    result.answered = true;
    result.status = status.toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        result.contentLength = length.toLongLong();
    return result;
}
