#include "page/PageLoad.h"

#include "gopher/Connector.h"
#include "gopher/RequestLine.h"
#include "gopher/Transfer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <utility>

struct PageLoad::Writer {
    // Null once the load has gone; read and cleared on the main thread only.
    PageLoad *load = nullptr;
    // The load has gone: nothing is written for it.
    std::atomic<bool> gone{false};
};

PageLoad::PageLoad(PageBuilder *builder, QObject *parent) : QObject(parent), builder(builder)
{
    // What the build has read of the file's pages since the last time.
    dropBehind.setInterval(20);
    connect(&dropBehind, &QTimer::timeout, this, [this] { Gopher::ResponseStore::dropReadPages(inMemory); });
}

PageLoad::~PageLoad()
{
    // The build reports only while it is current; cancelled, it never does.
    if (buildRunning && builder)
        builder->cancel();
    dropBehind.stop();
    // Going, the transfer takes its connection, time-out and bytes with it.
    connection.reset();
    Gopher::releaseBuffer(inMemory);
    if (writer) {
        writer->load = nullptr;
        writer->gone = true;
    }
    // Dropping a large file's cached pages, and its mapping, takes a while:
    // not on the main thread.
    if (kept.inFile()) {
        mapped = QByteArray();
        QThreadPool::globalInstance()->start(
            [store = std::exchange(kept, {}), mapping = std::exchange(mapping, std::nullopt)]() mutable {
                mapping.reset();
                store = Gopher::ResponseStore();
            });
    }
}

const QByteArray &PageLoad::data() const
{
    if (!kept.inFile())
        return inMemory;
    if (!mapping) {
        mapping = kept.map();
        mapped = mapping->rawData();
    }
    return mapped;
}

Gopher::ResponseStore PageLoad::response() const
{
    return kept.inFile() ? kept : Gopher::ResponseStore::held(inMemory);
}

void PageLoad::putAway()
{
    if (inMemory.size() < PutAwayFrom || writer)
        return;
    writer = std::make_shared<Writer>();
    writer->load = this;
    const QString folder = Gopher::ResponseStore::defaultFolder();
    QThreadPool::globalInstance()->start([told = writer, bytes = inMemory, folder]() mutable {
        Gopher::ResponseStore store =
            told->gone ? Gopher::ResponseStore() : Gopher::ResponseStore::keep(bytes, folder);
        // The build still reads the bytes in memory: from here on they are
        // the file's pages, which cost the process nothing once let go of.
        const bool replaced = !told->gone && store.replacePages(bytes);
        // Not a reference past this point: the last one frees the bytes
        // away from the main thread.
        Gopher::releaseBuffer(bytes);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [told, store = std::move(store), replaced]() mutable {
            if (!told->load)
                return;
            told->load->written = std::move(store);
            if (replaced && told->load->buildRunning)
                told->load->dropBehind.start();
            if (!told->load->buildRunning)
                told->load->takeStore();
        }, Qt::QueuedConnection);
    });
}

void PageLoad::takeStore()
{
    if (!written)
        return;
    Gopher::ResponseStore store = std::move(*written);
    written.reset();
    dropBehind.stop();
    // Where nothing could be written the response stays as it is.
    if (store.inFile()) {
        kept = std::move(store);
        Gopher::releaseBuffer(inMemory);
    }
    emit responseKept();
}

void PageLoad::start(const QString &host, std::int64_t port, const QString &selector,
                     const std::optional<QString> &searchQuery, bool tls, int timeoutMs, std::int64_t sizeLimit)
{
    connection = std::make_unique<Gopher::Transfer>();
    Gopher::Transfer *started = connection.get();
    started->setTimeout(timeoutMs);
    started->setSizeLimit(sizeLimit);
    // Each signal is the last thing done here: a receiver may delete the load.
    connect(started, &Gopher::Transfer::progress, this, [this](qint64 total) { emit progress(total); });
    connect(started, &Gopher::Transfer::finished, this, [this](const QByteArray &data) {
        // The transfer stays, closed; its bytes are the page's.
        inMemory = data;
        emit received();
    });
    connect(started, &Gopher::Transfer::failed, this,
            [this](long code, const QString &description) { emit failed(code, description); });
    connect(started, &Gopher::Transfer::limitPassed, this, [this](qint64 total) { emit limitPassed(total); });

    if (port < 1 || port > 65535) {
        // Nothing can be connected; fail like any other transfer would,
        // once the page has shown the transfer starting.
        started->fail(EINVAL, QStringLiteral("Invalid port %1").arg(port));
        return;
    }
    // Exactly one request line: a TAB, CR or LF in the selector or query
    // would send fields or lines of its own.
    const std::optional<QByteArray> request = Gopher::requestLine(selector, searchQuery);
    if (!request) {
        started->fail(EINVAL, Gopher::RequestLineBrokenText.toString());
        return;
    }
    started->start(Gopher::Endpoint{host, quint16(port), tls}, *request);
}

std::int64_t PageLoad::bytesReceived() const
{
    return connection ? connection->bytesReceived() : 0;
}

void PageLoad::build(const View::PageStyle &style)
{
    buildRunning = true;
    // Written while the page is built, from the same bytes.
    putAway();
    // Built again (another encoding) once the bytes are in the file: from a
    // mapping of it, which the build keeps until it has ended.
    QByteArray bytes = inMemory;
    std::shared_ptr<const void> holder;
    if (bytes.isEmpty() && kept.inFile()) {
        auto mapped = std::make_shared<Gopher::ResponseStore::Mapped>(kept.map());
        bytes = mapped->rawData();
        holder = mapped;
    }
    builder->start(
        bytes, style,
        [this](View::BuiltPage page) {
            buildRunning = false;
            // The page is done with the bytes in memory (a file's notice
            // keeps its own reference); those put away take their place.
            const QPointer<PageLoad> alive(this);
            emit built(page);
            if (alive)
                takeStore();
        },
        [this](QTextDocument *first, bool menu) { emit firstScreenBuilt(first, menu); }, std::move(holder));
}

QTcpSocket *PageLoad::takeSocket()
{
    return connection ? connection->takeSocket() : nullptr;
}

QByteArray PageLoad::takeData()
{
    return connection ? connection->takeData() : QByteArray();
}
