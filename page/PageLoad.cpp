#include "page/PageLoad.h"

#include "gopher/Connector.h"
#include "gopher/RequestLine.h"
#include "gopher/Transfer.h"

#include <QTcpSocket>

#include <cerrno>

PageLoad::PageLoad(PageBuilder *builder, QObject *parent) : QObject(parent), builder(builder)
{
}

PageLoad::~PageLoad()
{
    // The build reports only while it is current; cancelled, it never does.
    if (buildRunning && builder)
        builder->cancel();
    // Going, the transfer takes its connection, time-out and bytes with it.
    connection.reset();
    Gopher::releaseBuffer(response);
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
        response = data;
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
    builder->start(
        response, style,
        [this](View::BuiltPage page) {
            buildRunning = false;
            emit built(page);
        },
        [this](QTextDocument *first, bool menu) { emit firstScreenBuilt(first, menu); });
}

QTcpSocket *PageLoad::takeSocket()
{
    return connection ? connection->takeSocket() : nullptr;
}

QByteArray PageLoad::takeData()
{
    return connection ? connection->takeData() : QByteArray();
}
