#include "app/HandOverReceiver.h"

#include "app/Browser.h"
#include "gopher/GopherAddress.h"
#include "window/BrowserWindow.h"

HandOverReceiver::HandOverReceiver(Browser &theBrowser, SingleInstance &instance)
    : QObject(&instance), browser(theBrowser)
{
    connect(&instance, &SingleInstance::requested, this, [this](const SingleInstance::Request &request) {
        if (ready)
            serve(request);
        else
            waiting.append(request);
    });
}

void HandOverReceiver::launched()
{
    ready = true;
    for (const SingleInstance::Request &request : std::exchange(waiting, {}))
        serve(request);
}

void HandOverReceiver::serve(const SingleInstance::Request &request)
{
    // As the command line's address: a gopher address is read as typed (a
    // standard URL when it is one), without the spaces around it; a Go,
    // pushed and recorded.
    const QString trimmed = request.address.trimmed();
    const QString address = request.typed && Gopher::hasOwnScheme(trimmed) ? trimmed : request.address;
    const Page::Opening how{request.typed ? Page::Reading::Typed : Page::Reading::Stored, Page::Record::Push};
    BrowserWindow *window = browser.mostRecentWindow();
    if (!window) {
        // Every window was closed and the program is on its way out: a
        // window of its own keeps the request from being lost meanwhile.
        window = browser.newWindow();
        Page *page = window->currentPage();
        page->setRecordsFirstPage(true);
        if (request.address.isEmpty())
            page->open(browser.homeAddress, std::nullopt, {Page::Reading::Stored, Page::Record::Push});
        else
            page->open(address, std::nullopt, how);
    } else if (!request.address.isEmpty()) {
        window->openInNewTab(address, how, false);
    }
    Browser::raise(window);
}
