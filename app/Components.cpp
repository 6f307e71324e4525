#include "app/AppDelegate.h"

#include "addressbar/AddressBarLimit.h"
#include "announce/PageAnnouncements.h"
#include "announce/VisitedLinks.h"
#include "bookmarks/Bookmarks.h"
#include "colours/PageColourChoice.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "encoding/TextEncodingMenu.h"
#include "downloads/DownloadsWindow.h"
#include "failures/FailureNotice.h"
#include "window/BrowserWindow.h"
#include "find/FindActions.h"
#include "find/FindBar.h"
#include "gopher/Connector.h"
#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "navigation/UpActions.h"
#include "oversize/OversizeQuestion.h"
#include "scroll/PageScroll.h"
#include "settings/HomeSetting.h"
#include "source/PageSource.h"
#include "title/WindowTitle.h"
#include "tls/CertificateChange.h"
#include "tls/Padlock.h"
#include "wrap/LineWrap.h"
#include "zoom/PageZoom.h"
#include "window/Announcer.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextBrowser>

// The components beyond the core browser. Each owns its state and its menu
// entries; the controller only creates them and connects them to one another.
// Creation order is menu order within a menu. What the window gets is made
// here, once: its actions act on the current page, and what follows the page
// on show hears the current page's signals (the facade's). What each page
// gets is made by loadPageComponents, once for every page.
void AppDelegate::loadComponents()
{
    new AddressBarLimit(addressBar);
    loadControl = new LoadControl(window, goButton, [this] { return page(); }, this);
    pageZoom = new PageZoom(window, this);
    new LineWrap(window, contentView(), this);
    // A page is coloured as it is built: the one on show is loaded again.
    connect(new PageColourChoice(window, contentView(), this), &PageColourChoice::pageColoursChanged, this, [this] {
        if (auto *reload = window->findChild<QAction *>(QStringLiteral("actionReload")); reload && reload->isEnabled())
            reload->trigger();
    });
    // How the current page's text is read, and whether it came over TLS.
    new TextEncodingMenu(window, [this] { return currentPage.get(); }, this);
    (new Padlock(window, this))->follow(currentPage.get());
    (new CertificateChange(window, Gopher::Connector::userTrustStore(), this))->follow(currentPage.get());
    pageScroll = new PageScroll(window, [this] { return contentView(); }, this);
    findActions = new FindActions(window, [this] { return page(); }, this);
    upActions = new UpActions(window, [this] { return page(); }, this);
    windowTitle = new WindowTitle(window, this);
    connect(this, &AppDelegate::loadStarted, windowTitle, &WindowTitle::loadStarted);
    // The source of the page on show: a complete page has one, a load under
    // way or failed has none.
    pageSource = new PageSource(window, this);
    pageSource->response = [this] { return page()->response(); };
    connect(this, &AppDelegate::loadStarted, pageSource, &PageSource::clear);
    connect(this, &AppDelegate::loadFailed, pageSource, &PageSource::clear);
    connect(this, &AppDelegate::loadFinished, pageSource,
            [this] { pageSource->setPage(windowTitle->shownAddress()); });
    homeSetting = new HomeSetting(homeAddress, window, this);
    connect(this, &AppDelegate::loadStarted, homeSetting, &HomeSetting::loadStarted);
    connect(this, &AppDelegate::loadFinished, homeSetting, &HomeSetting::loadFinished);
    itemActions = new ItemActions(window, [this] { return page(); }, this);
    // What happens is said where the status is, without taking the focus.
    announcer = new Announcer(statusLabel->parentWidget());
    visitedLinks = new VisitedLinks(this);
    loadPageComponents(currentPage.get());
    // Pages the window makes later get theirs as they are made.
    connect(mainWindow, &BrowserWindow::pageAdded, this, &AppDelegate::loadPageComponents);
    bookmarks = new Bookmarks(window, BookmarkStore::defaultPath(), this);
    bookmarks->currentPage = [this] { return page(); };
    bookmarks->placeSheet = [this](QDialog *sheet) { beginSheet(sheet); };
    connect(this, &AppDelegate::loadStarted, bookmarks, &Bookmarks::loadStarted);
    bookmarks->pageName = [title = windowTitle] { return title->pageName(); };
    connect(itemActions, &ItemActions::bookmarkRequested, bookmarks, &Bookmarks::addBookmark);
    // A response past the page-size limit waits for the user's word: saved
    // as a file or stopped; a new load or Stop ends it.
    auto *oversize = new OversizeQuestion(currentPage.get(), itemActions->downloads(), this);
    connect(this, &AppDelegate::responseTooLarge, oversize, &OversizeQuestion::ask);
    connect(this, &AppDelegate::loadStarted, oversize, &OversizeQuestion::stop);
    connect(loadControl, &LoadControl::stopped, oversize, &OversizeQuestion::stop);
    connect(oversize, &OversizeQuestion::answered, loadControl, &LoadControl::stop);
    connect(itemActions->downloads(), &DownloadManager::downloadFinished, announcer, [this](Download *download) {
        announcer->announce(DownloadsWindow::endText(download));
    });
}

// What each page of the window gets: called for each page as it is made,
// after the window components it uses.
void AppDelegate::loadPageComponents(Page *page)
{
    loadControl->attachPage(page);
    upActions->attachPage(page);
    FindBar *bar = findActions->attachPage(page);
    pageZoom->attach(page->view());
    // Screen readers hear the page by the name a bookmark of it starts with.
    connect(page, &Page::loadStarted, page->view(), [view = page->view()](const QString &started) {
        view->setPageTitle(WindowTitle::pageNameFor(started), WindowTitle::nameFor(started));
    });
    auto *notice = new FailureNotice(page);
    connect(notice, &FailureNotice::tryAgain, loadControl, &LoadControl::reload);
    // The facade's find bar and failure notice are its current page's.
    if (page == currentPage) {
        findBar = bar;
        failureNotice = notice;
    }
    new PageAnnouncements(page, announcer, notice, [this, page] { return page == this->page(); });
    visitedLinks->attach(page);
    // Find's count is said for the page on show.
    connect(bar, &FindBar::countChanged, announcer, [this, page](const QString &count) {
        if (page == this->page())
            announcer->announce(count);
    });
    itemActions->attachPage(page);
}
