#include "update/HttpFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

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
    std::unique_ptr<QNetworkReply> reply(options.method == Method::Head ? manager.head(request)
                                                                         : manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The owner may go away while we wait (program end); look now and then.
    QTimer poll;
    if (options.cancelled) {
        QObject::connect(&poll, &QTimer::timeout, reply.get(), [&] {
            if (options.cancelled->load())
                reply->abort();
        });
        poll.start(50);
    }
    if (!reply->isFinished())
        loop.exec();
    poll.stop();

    const QNetworkReply::NetworkError error = reply->error();
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // Errors below 200 are transport failures (refused, not found, time-out,
    // closed early, cancelled, proxy); ProtocolFailure is a garbled answer.
    // The others only mirror an HTTP error status, whose body still counts.
    const bool transportFailure = error != QNetworkReply::NoError
        && (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure);
    if (!hasStatus || transportFailure)
        return result;
    result.answered = true;
    result.body = reply->readAll();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        result.contentLength = length.toLongLong();
    return result;
}
