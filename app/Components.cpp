#include "app/Components.h"

#include "addressbar/AddressBarLimit.h"
#include "announce/PageAnnouncements.h"
#include "announce/VisitedLinks.h"
#include "app/Browser.h"
#include "bookmarks/Bookmarks.h"
#include "colours/PageColourChoice.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadsWindow.h"
#include "encoding/TextEncodingMenu.h"
#include "failures/FailureNotice.h"
#include "find/FindActions.h"
#include "find/FindBar.h"
#include "gopher/Connector.h"
#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "navigation/UpActions.h"
#include "oversize/OversizeQuestion.h"
#include "page/Page.h"
#include "scroll/PageScroll.h"
#include "settings/HomeSetting.h"
#include "source/PageSource.h"
#include "title/WindowTitle.h"
#include "tls/CertificateChange.h"
#include "tls/Padlock.h"
#include "view/PageView.h"
#include "window/Announcer.h"
#include "window/BrowserWindow.h"
#include "wrap/LineWrap.h"
#include "zoom/PageZoom.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>

// Each component owns its state and its menu entries; this only creates
// them and connects them to one another. Creation order is menu order
// within a menu.
Components::Components(Browser &browser, BrowserWindow &window, const Components *first, QObject *parent)
    : QObject(parent), window(window)
{
    BrowserWindow *const w = &window;
    const auto current = [w] { return w->currentPage(); };
    new AddressBarLimit(window.addressBar());
    loadControl = new LoadControl(w, window.goButton(), current, this);
    pageZoom = new PageZoom(w, this);
    lineWrap = new LineWrap(w, nullptr, this);
    // A page is coloured as it is built: the one on show is loaded again.
    pageColours = new PageColourChoice(w, nullptr, this);
    // The pages in the background are loaded again once they are shown.
    connect(pageColours, &PageColourChoice::pageColoursChanged, this, [this, w] {
        for (Page *page : w->pages()) {
            if (page != w->currentPage())
                recolour.insert(page);
        }
        reloadCurrentPage();
    });
    // How the current page's text is read, and whether it came over TLS.
    auto *encodingMenu = new TextEncodingMenu(w, current, this);
    connect(w, &BrowserWindow::currentPageChanged, encodingMenu, &TextEncodingMenu::follow);
    padlock = new Padlock(w, this);
    certificateChange = new CertificateChange(w, Gopher::Connector::userTrustStore(), this);
    pageScroll = new PageScroll(w, [w] { return w->currentPage() ? w->currentPage()->view() : nullptr; }, this);
    findActions = new FindActions(w, current, this);
    upActions = new UpActions(w, current, this);
    windowTitle = new WindowTitle(w, this);
    // The source of the page on show: a complete page has one, a load under
    // way or failed has none.
    pageSource = new PageSource(w, this);
    pageSource->response = [w] { return w->currentPage() ? w->currentPage()->response() : Gopher::ResponseStore(); };
    homeSetting = first ? new HomeSetting(browser.homeAddress, *first->homeSetting, w, this)
                        : new HomeSetting(browser.homeAddress, w, this);
    if (first) {
        // One choice for the program: a change in any window holds in all.
        connect(lineWrap->action, &QAction::toggled, first->lineWrap, &LineWrap::setWraps);
        connect(first->lineWrap->action, &QAction::toggled, lineWrap, &LineWrap::setWraps);
        connect(pageColours, &PageColourChoice::pageColoursChanged, first->pageColours,
                [shared = first->pageColours, own = pageColours] { shared->choose(own->choice()); });
        connect(first->pageColours, &PageColourChoice::pageColoursChanged, pageColours,
                [shared = first->pageColours, own = pageColours] { own->choose(shared->choice()); });
        connect(pageZoom, &PageZoom::stepChanged, first->pageZoom, &PageZoom::followStep);
        connect(first->pageZoom, &PageZoom::stepChanged, pageZoom, &PageZoom::followStep);
        // One stored home: every window's Reset Home follows it.
        connect(homeSetting, &HomeSetting::homeChanged, first->homeSetting, &HomeSetting::updateActions);
        connect(homeSetting, &HomeSetting::homeChanged, first->homeSetting, &HomeSetting::homeChanged);
        connect(first->homeSetting, &HomeSetting::homeChanged, homeSetting, &HomeSetting::updateActions);
    }
    itemActions = new ItemActions(w, current, this, first ? first->itemActions->downloads() : nullptr);
    // What happens is said where the status is, without taking the focus.
    announcer = new Announcer(window.statusLabel()->parentWidget());
    announcer->setParent(this);
    visitedLinks = first ? first->visitedLinks : new VisitedLinks(this);
    for (Page *page : window.pages())
        attachPage(page);
    // Pages the window makes later get theirs as they are made.
    connect(w, &BrowserWindow::pageAdded, this, &Components::attachPage);
    bookmarks = first ? new Bookmarks(w, *first->bookmarks, this) : new Bookmarks(w, BookmarkStore::defaultPath(), this);
    bookmarks->currentPage = current;
    bookmarks->placeSheet = [w](QDialog *sheet) { w->beginSheet(sheet); };
    bookmarks->pageName = [title = windowTitle] { return title->pageName(); };
    connect(itemActions, &ItemActions::bookmarkRequested, bookmarks, &Bookmarks::addBookmark);
    // The downloads are the program's: their dialogs come over the window
    // the user works in, and each one's end is said once, in the window it
    // was started from (or the one in use, once that has closed).
    DownloadManager *downloads = itemActions->downloads();
    program = first ? first->program : this;
    if (!first) {
        downloads->askingWindow = [&browser] { return browser.mostRecentWindow(); };
        connect(downloads, &DownloadManager::downloadStarted, this, [this, &browser](Download *download) {
            downloadOrigins.insert(download, browser.mostRecentWindow());
            connect(download, &QObject::destroyed, this, [this, download] { downloadOrigins.remove(download); });
        });
    }
    connect(downloads, &DownloadManager::downloadFinished, announcer, [this, &browser](Download *download) {
        BrowserWindow *origin = program->downloadOrigins.value(download);
        const bool originOpen = origin && browser.windows().contains(origin);
        if (&this->window == (originOpen ? origin : browser.mostRecentWindow()))
            announcer->announce(DownloadsWindow::endText(download));
    });
    connect(w, &BrowserWindow::currentPageChanged, this, &Components::showCurrentPage);
    showCurrentPage();
}

Components::~Components()
{
    delete itemActions;
}

void Components::reloadCurrentPage()
{
    if (QAction *reload = window.findChild<QAction *>(QStringLiteral("actionReload")); reload && reload->isEnabled())
        reload->trigger();
}

bool Components::isCurrent(const Page *page) const
{
    return page && page == window.currentPage();
}

void Components::attachPage(Page *page)
{
    loadControl->attachPage(page);
    upActions->attachPage(page);
    FindBar *bar = findActions->attachPage(page);
    pageZoom->attach(page->view());
    lineWrap->attach(page->view());
    pageColours->attach(page->view());
    // Screen readers hear the page by the name a bookmark of it starts with.
    connect(page, &Page::loadStarted, page->view(), [view = page->view()](const QString &started) {
        view->setPageTitle(WindowTitle::pageNameFor(started), WindowTitle::nameFor(started));
    });
    auto *notice = new FailureNotice(page);
    connect(notice, &FailureNotice::tryAgain, loadControl, &LoadControl::reload);
    new PageAnnouncements(page, announcer, notice, [this, page] { return isCurrent(page); });
    visitedLinks->attach(page);
    // Find's count is said for the page on show.
    connect(bar, &FindBar::countChanged, announcer, [this, page](const QString &count) {
        if (isCurrent(page))
            announcer->announce(count);
    });
    itemActions->attachPage(page);
    certificateChange->watch(page);

    // A response past the page-size limit waits for the user's word: saved
    // as a file or stopped; a new load or Stop ends it. Each page asks its
    // own, on show only while its page is.
    auto *oversize = new OversizeQuestion(page, itemActions->downloads(), page);
    connect(page, &Page::responseTooLarge, oversize, &OversizeQuestion::ask);
    connect(page, &Page::loadStarted, oversize, &OversizeQuestion::stop);
    connect(loadControl, &LoadControl::stopped, oversize, [this, page, oversize] {
        if (isCurrent(page))
            oversize->stop();
    });
    // Its bar is only ever on show over the current page.
    connect(oversize, &OversizeQuestion::answered, loadControl, [this, page] {
        if (isCurrent(page))
            loadControl->stop();
    });

    // What the window shows of the page's loads, while it is current.
    seen.insert(page, Seen());
    connect(page, &QObject::destroyed, this, [this, page] {
        seen.remove(page);
        recolour.remove(page);
    });
    connect(page, &Page::loadStarted, this, [this, page](const QString &address, const std::optional<QString> &query) {
        Seen &state = seen[page];
        state.started = address;
        state.query = query;
        state.complete = false;
        if (!isCurrent(page))
            return;
        windowTitle->loadStarted(address);
        pageSource->clear();
        homeSetting->loadStarted(address, query);
        bookmarks->loadStarted(address, query);
    });
    connect(page, &Page::loadFailed, this, [this, page] {
        seen[page].complete = false;
        if (isCurrent(page))
            pageSource->clear();
    });
    connect(page, &Page::loadFinished, this, [this, page] {
        Seen &state = seen[page];
        state.complete = true;
        // A search result cannot be a home page: its address alone asks the
        // search item without the query.
        state.shownHome = state.query ? QString() : state.started;
        if (!isCurrent(page))
            return;
        pageSource->setPage(windowTitle->shownAddress());
        homeSetting->loadFinished();
    });
}

void Components::showCurrentPage()
{
    Page *page = window.currentPage();
    const Seen state = seen.value(page);
    windowTitle->loadStarted(state.started);
    if (state.complete)
        pageSource->setPage(windowTitle->shownAddress());
    else
        pageSource->clear();
    homeSetting->showPage(state.shownHome, state.complete ? state.shownHome : (state.query ? QString() : state.started));
    bookmarks->loadStarted(state.started, state.query);
    padlock->follow(page);
    certificateChange->follow(page);
    // Up and Root, Reload and Stop show the page switched to.
    upActions->showCurrentPage();
    loadControl->showCurrentPage();
    // Built in colours chosen away from since (a page still loading is
    // built in the new ones).
    if (recolour.remove(page) && state.complete)
        reloadCurrentPage();
}
