#include "app/AppDelegate.h"

#include "addressbar/AddressBarLimit.h"
#include "announce/PageAnnouncements.h"
#include "announce/VisitedLinks.h"
#include "bookmarks/Bookmarks.h"
#include "colours/PageColourChoice.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadsWindow.h"
#include "failures/FailureNotice.h"
#include "find/FindBar.h"
#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "oversize/OversizeQuestion.h"
#include "scroll/PageScroll.h"
#include "settings/HomeSetting.h"
#include "source/PageSource.h"
#include "title/WindowTitle.h"
#include "wrap/LineWrap.h"
#include "zoom/PageZoom.h"
#include "window/Announcer.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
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
    loadControl = new LoadControl(this);
    pageZoom = new PageZoom(window, this);
    new LineWrap(window, contentView(), this);
    // A page is coloured as it is built: the one on show is loaded again.
    connect(new PageColourChoice(window, contentView(), this), &PageColourChoice::pageColoursChanged, this, [this] {
        if (auto *reload = window->findChild<QAction *>(QStringLiteral("actionReload")); reload && reload->isEnabled())
            reload->trigger();
    });
    pageScroll = new PageScroll(window, [this] { return contentView(); }, this);
    findBar = new FindBar(this);
    windowTitle = new WindowTitle(window, this);
    connect(this, &AppDelegate::loadStarted, windowTitle, &WindowTitle::loadStarted);
    // The source of the page on show: a complete page has one, a load under
    // way or failed has none.
    pageSource = new PageSource(window, this);
    connect(this, &AppDelegate::loadStarted, pageSource, &PageSource::clear);
    connect(this, &AppDelegate::loadFailed, pageSource, &PageSource::clear);
    connect(this, &AppDelegate::loadFinished, pageSource,
            [this] { pageSource->setPage(receivedData(), windowTitle->shownAddress()); });
    homeSetting = new HomeSetting(homeAddress, window, this);
    connect(this, &AppDelegate::loadStarted, homeSetting, &HomeSetting::loadStarted);
    connect(this, &AppDelegate::loadFinished, homeSetting, &HomeSetting::loadFinished);
    // What happens is said where the status is, without taking the focus.
    announcer = new Announcer(statusLabel->parentWidget());
    visitedLinks = new VisitedLinks(this);
    connect(findBar, &FindBar::countChanged, announcer, &Announcer::announce);
    loadPageComponents(currentPage.get());
    bookmarks = new Bookmarks(window, BookmarkStore::defaultPath(), this);
    bookmarks->currentPage = [this] { return page(); };
    bookmarks->placeSheet = [this](QDialog *sheet) { beginSheet(sheet); };
    connect(this, &AppDelegate::loadStarted, bookmarks, &Bookmarks::loadStarted);
    bookmarks->pageName = [title = windowTitle] { return title->pageName(); };
    itemActions = new ItemActions(this);
    connect(itemActions, &ItemActions::bookmarkRequested, bookmarks, &Bookmarks::addBookmark);
    // What the page hands the items: files in place of pages, other schemes,
    // the text of each page shown.
    currentPage->looksLikeFile = &ItemActions::looksLikeFile;
    currentPage->offerFile = [items = itemActions](const QByteArray &bytes, const QString &address) {
        return items->offerFile(bytes, address);
    };
    connect(currentPage.get(), &Page::otherSchemeRequested, itemActions, &ItemActions::openOtherScheme);
    connect(currentPage.get(), &Page::pageShown, itemActions, &ItemActions::pageShown);
    // A response past the page-size limit waits for the user's word: saved
    // as a file or stopped; a new load or Stop ends it.
    auto *oversize = new OversizeQuestion(contentView(), statusLabel, itemActions->downloads(), this);
    connect(this, &AppDelegate::responseTooLarge, oversize, &OversizeQuestion::ask);
    connect(this, &AppDelegate::loadStarted, oversize, &OversizeQuestion::stop);
    connect(loadControl, &LoadControl::stopped, oversize, &OversizeQuestion::stop);
    connect(oversize, &OversizeQuestion::answered, loadControl, &LoadControl::stop);
    connect(itemActions->downloads(), &DownloadManager::downloadFinished, announcer, [this](Download *download) {
        announcer->announce(DownloadsWindow::endText(download));
    });
}

// What each page of the window gets: called for each page as it is made,
// once the window's components are.
void AppDelegate::loadPageComponents(Page *page)
{
    pageZoom->attach(page->view());
    // Screen readers hear the page by the name a bookmark of it starts with.
    connect(page, &Page::loadStarted, page->view(), [view = page->view()](const QString &started) {
        view->setPageTitle(WindowTitle::pageNameFor(started), WindowTitle::nameFor(started));
    });
    // The facade's failureNotice is that of the page made last (its one page).
    failureNotice = new FailureNotice(page);
    connect(failureNotice, &FailureNotice::tryAgain, loadControl, &LoadControl::reload);
    new PageAnnouncements(page, announcer, failureNotice, [this, page] { return page == this->page(); });
    visitedLinks->attach(page);
}
