#include "app/AppDelegate.h"

#include "gopher/Connector.h"
#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "gopher/Transfer.h"
#include "view/PageBuilder.h"

#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextBrowser>

#include <cerrno>

// The window's side of a transfer: what the status area, the spinner, the
// buttons and the page view show while gopher/Transfer does the work.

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
    loadEntry = BackForwardList::NoEntry;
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

    transfer = std::make_unique<Gopher::Transfer>();
    Gopher::Transfer *started = transfer.get();
    started->setTimeout(transferTimeoutMs);
    started->setSizeLimit(pageSizeLimit);
    connect(started, &Gopher::Transfer::progress, this, &AppDelegate::streamBytesAvailable);
    connect(started, &Gopher::Transfer::finished, this, [this](const QByteArray &data) {
        // The transfer stays, closed, until the next start; its bytes are the page's.
        receivedData = data;
        totalBytesReceived = transfer->bytesReceived();
        connectionFinished();
    });
    connect(started, &Gopher::Transfer::failed, this, [this](long code, const QString &description) {
        totalBytesReceived = transfer->bytesReceived();
        connectionFailed(code, description);
    });
    connect(started, &Gopher::Transfer::limitPassed, this, &AppDelegate::responseOverLimit);

    if (port < 1 || port > 65535) {
        // Nothing can be connected; fail like any other transfer would,
        // once the controls have shown the transfer starting.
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
    const bool tls = Gopher::schemeOf(address) == Gopher::Scheme::Gophers;
    started->start(Gopher::Endpoint{host, quint16(port), tls}, *request);
}

void AppDelegate::streamBytesAvailable()
{
    if (!transfer)
        return;
    totalBytesReceived = transfer->bytesReceived();
    const float megabytes = float(double(totalBytesReceived) / 1024.0 / 1024.0);
    // One label update per pass over what has arrived (and QLabel ignores an
    // unchanged text).
    statusLabel->setText(QString::asprintf("Receiving... %.2f MB", double(megabytes)));
}

void AppDelegate::responseOverLimit()
{
    totalBytesReceived = transfer->bytesReceived();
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
    QTcpSocket *socket = transfer->takeSocket();
    const QByteArray soFar = transfer->takeData();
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

void AppDelegate::cleanupConnection()
{
    if (pageBuilder && pageBuilder->building()) {
        pageBuilder->cancel();
        // Nothing of the page may stay, not even its first screen.
        clearPage();
    }
    firstScreenOnShow = false;
    // Going, the transfer takes its connection, time-out and bytes with it.
    transfer.reset();
    Gopher::releaseBuffer(receivedData);
}

void AppDelegate::connectionTimeout()
{
    if (!transfer || !transfer->running())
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
