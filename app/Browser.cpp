#include "app/Browser.h"

#include "window/BrowserWindow.h"

#include <QCoreApplication>

Browser::Browser(QObject *parent)
    : QObject(parent),
      // Not quit(): it asks every window to close and gives up when one
      // refuses. The new copy already runs, so this one ends whatever a
      // window would say.
      updater(std::make_unique<Updater>([] { QCoreApplication::exit(0); }))
{
    // The windows' images live in the static core library, whose resource
    // registration the linker would otherwise drop.
    Q_INIT_RESOURCE(resources);
}

Browser::~Browser()
{
    closeWindows();
}

void Browser::recordVisit(const QString &address)
{
    historyRecorder.recordVisit(address);
}

BrowserWindow *Browser::newWindow()
{
    ownWindows.push_back(std::make_unique<BrowserWindow>());
    BrowserWindow *window = ownWindows.back().get();
    window->homeAddress = [this] { return homeAddress; };
    for (Page *page : window->pages())
        attachPage(page);
    connect(window, &BrowserWindow::pageAdded, this, &Browser::attachPage);
    emit windowAdded(window);
    return window;
}

QList<BrowserWindow *> Browser::windows() const
{
    QList<BrowserWindow *> all;
    for (const std::unique_ptr<BrowserWindow> &window : ownWindows)
        all.append(window.get());
    return all;
}

void Browser::closeWindows()
{
    while (!ownWindows.empty())
        ownWindows.pop_back();
}

void Browser::attachPage(Page *page)
{
    page->limits = [this] { return Page::Limits{transferTimeoutMs, pageSizeLimit}; };
    connect(page, &Page::visited, this, &Browser::recordVisit);
}
