#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"
#include "page/Page.h"
#include "window/StatusArea.h"

#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QTcpSocket>

// The window's side of a page: what the status area, the spinner, the
// buttons and the bar show of the current page, and the facade's
// operations, which the page carries out.

void AppDelegate::attachPage(Page *page)
{
    page->limits = [this] { return Page::Limits{transferTimeoutMs, pageSizeLimit}; };
    connect(page, &Page::loadStarted, this, &AppDelegate::loadStarted);
    connect(page, &Page::pageAboutToBeReplaced, this, &AppDelegate::pageAboutToBeReplaced);
    connect(page, &Page::loadFinished, this, &AppDelegate::loadFinished);
    connect(page, &Page::loadFailed, this, &AppDelegate::loadFailed);
    connect(page, &Page::visited, this, &AppDelegate::writeHistoryEntry);
    connect(page, &Page::statusChanged, this, &AppDelegate::showPageStatus);
    connect(page, &Page::backForwardChanged, this, &AppDelegate::updateHistoryButtons);
    connect(page, &Page::addressChanged, this, &AppDelegate::showPageAddress);
}

void AppDelegate::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&AppDelegate::responseTooLarge) && !responseTooLargeRelay)
        responseTooLargeRelay = connect(currentPage.get(), &Page::responseTooLarge, this, &AppDelegate::responseTooLarge);
}

void AppDelegate::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid signal: every signal was disconnected at once.
    if ((!signal.isValid() || signal == QMetaMethod::fromSignal(&AppDelegate::responseTooLarge)) && responseTooLargeRelay
        && !isSignalConnected(QMetaMethod::fromSignal(&AppDelegate::responseTooLarge))) {
        disconnect(responseTooLargeRelay);
        responseTooLargeRelay = {};
    }
}

void AppDelegate::showPageStatus()
{
    const PageStatus &status = currentPage->status();
    statusArea->show(status);
    // Go and Home wait for the load.
    goButton->setEnabled(!status.busy);
    HomeButton->setEnabled(!status.busy);
}

void AppDelegate::showPageAddress(const QString &address, bool typed)
{
    if (addressBar->text() != address)
        addressBar->setText(address);
    addressBar->setModified(typed);
}

void AppDelegate::loadURL(const QString &address)
{
    open(address, std::nullopt, {Reading::Loaded, Record::Keep});
}

void AppDelegate::connectToHost(const QString &host, std::int64_t port, const QString &selector,
                                std::optional<QString> searchQuery)
{
    open(Gopher::buildURLForHost(host, port, selector), searchQuery, {Reading::Loaded, Record::Keep});
}

void AppDelegate::streamBytesAvailable()
{
    currentPage->streamBytesAvailable();
}

void AppDelegate::endLoad(LoadEnd end)
{
    currentPage->endLoad(end);
}

void AppDelegate::cleanupConnection()
{
    currentPage->cleanupConnection();
}

void AppDelegate::connectionTimeout()
{
    currentPage->connectionTimeout();
}

void AppDelegate::connectionFailed(long code, const QString &description)
{
    currentPage->connectionFailed(code, description);
}

void AppDelegate::connectionFinished()
{
    currentPage->connectionFinished();
}
