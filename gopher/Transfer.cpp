#include "app/AppDelegate.h"
#include "gopher/ConnectionReset.h"

#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "view/PageBuilder.h"

#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 ReadChunkSize = 4096;

// A failure code the user can look up: the POSIX errno of the failure where
// Qt's socket error corresponds to one.
long errorCodeFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return ENXIO; // "No such device or address"
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return EHOSTUNREACH;
    case QAbstractSocket::UnsupportedSocketOperationError: return EAFNOSUPPORT;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::TemporaryError: return EAGAIN;
    default: return EIO;
    }
}

// Makes room for count more bytes. Past a few MiB the buffer jumps to a block
// far above the C library's largest mmap threshold: such a block is mapped,
// so later growth remaps it instead of copying, and pages never written cost
// nothing.
void reserveFor(QByteArray &buffer, qint64 count)
{
    const qint64 needed = buffer.size() + count;
    if (needed <= buffer.capacity())
        return;
    constexpr qint64 Minimum = 256 * 1024;
    constexpr qint64 Mapped = 64 * 1024 * 1024;
    qint64 capacity = std::max({needed, 2 * qint64(buffer.capacity()), Minimum});
    if (capacity > 4 * 1024 * 1024)
        capacity = std::max(capacity, Mapped);
    buffer.reserve(capacity);
}

// Empties the buffer; a large one is given back to the system in the
// background (unmapping hundreds of MB takes tens of milliseconds).
void releaseBuffer(QByteArray &buffer)
{
    if (buffer.capacity() >= 16 * 1024 * 1024)
        QThreadPool::globalInstance()->start([unused = std::move(buffer)] {});
    buffer = QByteArray();
}

} // namespace

void AppDelegate::loadURL(const QString &address)
{
    open(address, std::nullopt, {Reading::Loaded, Record::Keep});
}

void AppDelegate::connectToHost(const QString &host, std::int64_t port, const QString &selector,
                                std::optional<QString> searchQuery)
{
    open(Gopher::buildURLForHost(host, port, selector), searchQuery, {Reading::Loaded, Record::Keep});
}

void AppDelegate::startTransfer(const QString &host, std::int64_t port, const QString &selector,
                                const std::optional<QString> &searchQuery, const QString &address)
{
    cleanupConnection();
    receivedData = QByteArray();
    totalBytesReceived = 0;
    linkCount = 0;
    // The load keeps what it was started for; the bar may be typed over.
    loadAddress = address;
    loadEntry = -1;
    loadPlace.reset();

    statusLabel->setText(QStringLiteral("Connection..."));
    connectedImage->hide();
    failedImage->hide();
    loadingSpinner->setRange(0, 0);
    loadingSpinner->show();
    clearPage();
    goButton->setEnabled(false);
    BackButton->setEnabled(false);
    HomeButton->setEnabled(false);
    ForwardButton->setEnabled(false);
    emit loadStarted(loadAddress, searchQuery);

    streamClosed = false;
    if (port < 1 || port > 65535) {
        // Nothing can be connected; fail like any other transfer would,
        // once the controls have shown the transfer starting.
        failTransferLater(EINVAL, QStringLiteral("Invalid port %1").arg(port));
        return;
    }
    // Exactly one request line: a TAB, CR or LF in the selector or query
    // would send fields or lines of its own.
    const std::optional<QByteArray> request = Gopher::requestLine(selector, searchQuery);
    if (!request) {
        failTransferLater(EINVAL, Gopher::RequestLineBrokenText.toString());
        return;
    }

    auto *socket = new QTcpSocket;
    inputStream.reset(socket);
    // Qt's own buffer stays small enough to reuse its memory, large enough
    // to take what the kernel has in few passes (measured: 1 MiB is twice as
    // fast on a 64 MiB response as no limit or 64 KiB).
    socket->setReadBufferSize(1024 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, &AppDelegate::streamBytesAvailable);
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { streamErrorOccurred(int(error)); });
    connect(socket, &QTcpSocket::disconnected, this, &AppDelegate::streamEndEncountered);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        peerWatchFd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    });

    if (!connectionTimer) {
        connectionTimer = std::make_unique<QTimer>();
        connectionTimer->setSingleShot(true);
        connect(connectionTimer.get(), &QTimer::timeout, this, &AppDelegate::connectionTimeout);
    }

    // Qt may report some failures from inside connectToHost; they are handed
    // to the event loop so that this start completes first.
    startingTransfer = true;
    socket->connectToHost(host, quint16(port));
    connectionTimer->start(transferTimeoutMs);

    // Qt keeps what is written before the connection is up and sends it then.
    if (inputStream.get() == socket)
        socket->write(*request);
    startingTransfer = false;
}

void AppDelegate::streamBytesAvailable()
{
    if (!inputStream)
        return;
    // readyRead is not raised again for bytes Qt has buffered already, so
    // take everything that is waiting, one chunk of at most 4096 bytes at a
    // time. Chunks go straight onto the end of the response while it has room;
    // it grows only once a chunk has actually arrived.
    bool received = false;
    char chunk[ReadChunkSize];
    try {
        for (;;) {
            const qsizetype size = receivedData.size();
            const bool roomy = receivedData.capacity() - size >= ReadChunkSize;
            const qint64 count = inputStream->read(roomy ? receivedData.data() + size : chunk, ReadChunkSize);
            if (count <= 0)
                break;
            if (roomy) {
                receivedData.resize(size + count);
            } else {
                reserveFor(receivedData, count);
                receivedData.append(chunk, count);
            }
            totalBytesReceived += count;
            received = true;
            if (totalBytesReceived > pageSizeLimit) {
                responseOverLimit();
                return;
            }
        }
    } catch (const std::bad_alloc &) {
        // The machine ran out of memory for the response: a failure, not a crash.
        connectionFailed(ENOMEM, QStringLiteral("Out of memory"));
        return;
    }
    if (!received)
        return;
    // The time-out is for a server gone silent: one still sending is given
    // as long as it takes (a large page over a slow link takes minutes).
    if (connectionTimer)
        connectionTimer->start(transferTimeoutMs);
    const float megabytes = float(double(totalBytesReceived) / 1024.0 / 1024.0);
    // Nothing is drawn between the chunks of one pass: one label update
    // shows the figure of the last chunk (and QLabel ignores an unchanged text).
    statusLabel->setText(QString::asprintf("Receiving... %.2f MB", double(megabytes)));
}

void AppDelegate::streamErrorOccurred(int socketError)
{
    const auto error = QAbstractSocket::SocketError(socketError);
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The ordinary end of a Gopher response (or a reset, told apart there).
        streamEndEncountered();
        return;
    }
    const long code = errorCodeFor(error);
    const QString description = inputStream ? inputStream->errorString() : QString();
    if (startingTransfer)
        failTransferLater(code, description);
    else
        connectionFailed(code, description);
}

void AppDelegate::streamEndEncountered()
{
    if (!inputStream || streamClosed)
        return;
    // Bytes still buffered when the connection closes belong to the response.
    streamBytesAvailable();
    // Those bytes may have ended the load (past the page-size limit).
    if (!inputStream || streamClosed)
        return;
    if (Gopher::connectionWasReset(peerWatchFd)) {
        connectionFailed(ECONNRESET, QStringLiteral("Connection reset by peer"));
        return;
    }
    connectionFinished();
}

void AppDelegate::responseOverLimit()
{
    const QString address = loadAddress;
    const QString why = QStringLiteral("This item is larger than %1 MB, too large to show as a page.")
                            .arg(pageSizeLimit / (1024 * 1024));
    if (!isSignalConnected(QMetaMethod::fromSignal(&AppDelegate::responseTooLarge))) {
        connectionFailed(EFBIG, QStringLiteral("Response too large"));
        contentView->setPlainText(why);
        return;
    }
    // The receiver takes the connection as it is, with the bytes so far, and
    // nothing of it stays here.
    QTcpSocket *socket = inputStream.release();
    socket->disconnect(this);
    const QByteArray soFar = receivedData;
    cleanupConnection();
    endLoad(LoadEnd::HandedOver);
    contentView->setPlainText(why);
    // The receiver asks what to do with the rest; the load stays stoppable.
    emit responseTooLarge(socket, soFar, address);
}

void AppDelegate::endLoad(LoadEnd end)
{
    loadingSpinner->setRange(0, 1); // stopped: leave the busy state
    loadingSpinner->setValue(0);
    loadingSpinner->hide();
    goButton->setEnabled(true);
    HomeButton->setEnabled(true);
    updateHistoryButtons();
    if (end != LoadEnd::HandedOver) {
        connectedImage->setVisible(end == LoadEnd::Shown);
        failedImage->setVisible(end == LoadEnd::Failed);
    }
}

void AppDelegate::failTransferLater(long code, const QString &description)
{
    const quint64 serial = transferSerial;
    QTimer::singleShot(0, this, [this, serial, code, description] {
        if (serial == transferSerial && !streamClosed)
            connectionFailed(code, description);
    });
}

void AppDelegate::cleanupConnection()
{
    ++transferSerial;
    if (pageBuilder && pageBuilder->building()) {
        pageBuilder->cancel();
        // Nothing of the page may stay, not even its first screen.
        clearPage();
    }
    firstScreenOnShow = false;
    if (inputStream) {
        QTcpSocket *socket = inputStream.release();
        socket->disconnect(this);
        socket->abort();
        // We may be inside one of its signals.
        socket->deleteLater();
    }
    if (peerWatchFd >= 0) {
        ::close(peerWatchFd);
        peerWatchFd = -1;
    }
    releaseBuffer(receivedData);
    streamClosed = true;
    if (connectionTimer)
        connectionTimer->stop();
}

void AppDelegate::connectionTimeout()
{
    if (streamClosed)
        return;
    connectionFailed(TimeoutErrorCode, QStringLiteral("Connection timed out"));
}

void AppDelegate::connectionFailed(long code, const QString &description)
{
    cleanupConnection();
    endLoad(LoadEnd::Failed);
    // A failure always says something: never "error 0".
    const long shown = code != 0 ? code : long(EIO);
    statusLabel->setText(QString::asprintf("Failed... (error %ld)", shown));
    emit loadFailed(shown, description);
}
