#pragma once

#include "view/PagePlace.h"
#include "view/PageBuilder.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTcpSocket;
class QTextDocument;

namespace Gopher {
class Transfer;
}

// One load of a page: its transfer, the response, the build of its page
// and the first screen shown while the rest is built. Deleting it cancels
// all of it, even from a slot connected to one of its own signals: the
// connection, its time-out and the build go, and nothing of it arrives
// afterwards. Once its page is shown it stays, closed, with the response
// (the page's bytes), until the next load takes its place.
class PageLoad : public QObject {
    Q_OBJECT

public:
    // Builds with `builder`, the page's: a build cancelled there (by this
    // load going, or another one starting) never reports.
    explicit PageLoad(PageBuilder *builder, QObject *parent = nullptr);
    ~PageLoad() override;

    // Connects (over TLS when `tls`) and sends the request; a port out of range or a request that
    // cannot be one line fails as any transfer does, from the event loop.
    void start(const QString &host, std::int64_t port, const QString &selector,
               const std::optional<QString> &searchQuery, bool tls, int timeoutMs, std::int64_t sizeLimit);

    // The transfer: running, or closed once it has finished.
    Gopher::Transfer *transfer() const { return connection.get(); }
    // The whole response once it has arrived (the page's bytes).
    const QByteArray &data() const { return response; }
    std::int64_t bytesReceived() const;

    // Builds the page of the response off the main thread; firstScreenBuilt
    // (for a large page) and then built report it.
    void build(const View::PageStyle &style);
    bool building() const { return buildRunning; }

    // The first screen on show while the rest is built, and where it was put.
    QPointer<QTextDocument> firstScreen;
    View::PagePlace firstScreenPlace;

    // After limitPassed: the connection as it is and the bytes so far; the
    // load lets go of them.
    QTcpSocket *takeSocket();
    QByteArray takeData();

signals:
    // The response's size so far.
    void progress(std::int64_t totalBytes);
    // The server closed the connection: data() holds the response.
    void received();
    void failed(long code, const QString &description);
    // The response grew past the size limit.
    void limitPassed(std::int64_t totalBytes);
    // A large page's first screen (the receiver takes it), whether a menu.
    void firstScreenBuilt(QTextDocument *document, bool menu);
    // The page (the receiver takes its document), or why there is none.
    void built(const View::BuiltPage &page);

private:
    PageBuilder *builder;
    std::unique_ptr<Gopher::Transfer> connection;
    QByteArray response;
    bool buildRunning = false;
};
