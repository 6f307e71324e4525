#pragma once

#include "gopher/ResponseStore.h"
#include "view/PagePlace.h"
#include "view/PageBuilder.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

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
// (the page's bytes), until the next load takes its place. While the page is
// built, a large response is put away in a nameless file of the cache folder
// (in memory where none can be written), whose pages take the place of its
// memory as soon as it is written: it costs no resident memory, even while
// the build reads it. Once shown it is mapped when it is asked for.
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
    // Responses from this size on are put away; a file for a smaller one
    // would cost more than it saves.
    static constexpr qsizetype PutAwayFrom = 256 * 1024;

    // The whole response once it has arrived (the page's bytes). Once put
    // away: a view of its mapping (made on the first call), valid only as
    // long as the load; what keeps the bytes longer takes response().
    const QByteArray &data() const;
    // The response as a store, which copies share and which keeps the bytes
    // valid as long as it lasts: in memory until the page is built, then
    // (for a large one) in the cache folder's file.
    Gopher::ResponseStore response() const;
    // The response is in the cache folder's file.
    bool responsePutAway() const { return kept.inFile(); }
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
    // The response has been put away in the cache folder's file, or has
    // stayed in memory because it could not be.
    void responseKept();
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
    // Writes the response into the store off the main thread, alongside the build.
    void putAway();
    // The store is written and the page built: the response in memory goes.
    void takeStore();

    PageBuilder *builder;
    std::unique_ptr<Gopher::Transfer> connection;
    QByteArray inMemory;
    bool buildRunning = false;
    // Told by the writer when its store is ready, unless the load has gone.
    struct Writer;
    std::shared_ptr<Writer> writer;
    std::optional<Gopher::ResponseStore> written;
    Gopher::ResponseStore kept;
    // While the build reads the bytes in memory that the file's pages have
    // replaced: lets go of those it has read.
    QTimer dropBehind;
    mutable std::optional<Gopher::ResponseStore::Mapped> mapping;
    mutable QByteArray mapped;
};
