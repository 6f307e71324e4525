/*
 * Passes the current page's signals on as the facade's own and sends the facade's load operations
 * to that page. followPage switches pages: it drops the old page's relays before it makes the new
 * ones. The relay of responseTooLarge is kept apart from the others, because connectNotify and
 * disconnectNotify make and drop it as listeners of the facade's signal come and go. The two calls
 * that start from an address or host go through open() instead of straight to the page.
 */
#include "app/AppDelegate.h"

#include "failures/FailureNotice.h"
#include "find/FindActions.h"

#include "loading/LoadControl.h"
#include "navigation/UpActions.h"
#include "gopher/GopherAddress.h"
#include "page/Page.h"

#include <QMetaMethod>
#include <QTcpSocket>

// The facade's side of the current page: its signals passed on as the
// facade's own, and the facade's operations, which the page carries out.
// What the window shows of the page is the window's (window/BrowserWindow).

void AppDelegate::followPage(Page *page)
{
    // Left connected, the former page would still speak through the facade, and its loads would
    // look like the new page's.
    for (const QMetaObject::Connection &relay : std::as_const(pageRelays))
        disconnect(relay);
    pageRelays.clear();
    // Read before the handle is cleared: a listener already on the facade does not set off
    // connectNotify again, so the relay has to be carried over to the new page here.
    const bool relayingTooLarge = bool(responseTooLargeRelay);
    if (relayingTooLarge) {
        disconnect(responseTooLargeRelay);
        responseTooLargeRelay = {};
    }
    currentPage = page;
    if (!page)
        return;
    pageRelays = {
        connect(page, &Page::loadStarted, this, &AppDelegate::loadStarted),
        connect(page, &Page::pageAboutToBeReplaced, this, &AppDelegate::pageAboutToBeReplaced),
        connect(page, &Page::loadFinished, this, &AppDelegate::loadFinished),
        connect(page, &Page::loadFailed, this, &AppDelegate::loadFailed),
    };
    if (relayingTooLarge)
        responseTooLargeRelay = connect(page, &Page::responseTooLarge, this, &AppDelegate::responseTooLarge);
    loadSearchSheet();
    // The facade's find bar and failure notice are those of the page shown.
    if (findActions)
        findBar = findActions->barOf(page);
    if (failureNotice)
        failureNotice = page->findChild<FailureNotice *>(QString(), Qt::FindDirectChildrenOnly);
}

void AppDelegate::connectNotify(const QMetaMethod &signal)
{
    // The test of the handle keeps it to one relay; a second listener adding another would make
    // each signal arrive twice.
    if (signal == QMetaMethod::fromSignal(&AppDelegate::responseTooLarge) && !responseTooLargeRelay && currentPage)
        responseTooLargeRelay = connect(currentPage.get(), &Page::responseTooLarge, this, &AppDelegate::responseTooLarge);
}

// With two listeners, the first to leave changes nothing, as isSignalConnected still finds the
// other; when the second leaves, the relay goes.
void AppDelegate::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid signal: every signal was disconnected at once.
    if ((!signal.isValid() || signal == QMetaMethod::fromSignal(&AppDelegate::responseTooLarge)) && responseTooLargeRelay
        && !isSignalConnected(QMetaMethod::fromSignal(&AppDelegate::responseTooLarge))) {
        disconnect(responseTooLargeRelay);
        responseTooLargeRelay = {};
    }
}

void AppDelegate::loadURL(const QString &address)
{
    // No search query goes with a plain address, unlike connectToHost, which passes its caller's.
    open(address, std::nullopt, {Reading::Loaded, Record::Keep});
}

void AppDelegate::connectToHost(const QString &host, std::int64_t port, const QString &selector,
                                std::optional<QString> searchQuery)
{
    open(Gopher::buildURLForHost(host, port, selector), searchQuery, {Reading::Loaded, Record::Keep});
}

void AppDelegate::streamBytesAvailable()
{
    // Like the forwards below, this uses currentPage untested: followPage must have set a page
    // first.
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
