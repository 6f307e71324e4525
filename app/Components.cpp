#include "app/AppDelegate.h"

#include "addressbar/AddressBarLimit.h"
#include "bookmarks/Bookmarks.h"
#include "downloads/DownloadManager.h"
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

#include <QLabel>
#include <QTcpSocket>
#include <QTextBrowser>

// The components beyond the core browser. Each owns its state and its menu
// entries; the controller only creates them and connects them to one another.
// Creation order is menu order within a menu.
void AppDelegate::loadComponents()
{
    new AddressBarLimit(addressBar);
    loadControl = new LoadControl(this);
    pageZoom = new PageZoom(window, contentView(), this);
    new LineWrap(window, contentView(), this);
    pageScroll = new PageScroll(window, contentView(), this);
    findBar = new FindBar(this);
    windowTitle = new WindowTitle(this);
    // The source of the page on show: a complete page has one, a load under
    // way or failed has none.
    pageSource = new PageSource(window, this);
    pageSource->response = [this] { return response(); };
    connect(this, &AppDelegate::loadStarted, pageSource, &PageSource::clear);
    connect(this, &AppDelegate::loadFailed, pageSource, &PageSource::clear);
    connect(this, &AppDelegate::loadFinished, pageSource,
            [this] { pageSource->setPage(windowTitle->shownAddress()); });
    homeSetting = new HomeSetting(homeAddress, window, this);
    connect(this, &AppDelegate::loadStarted, homeSetting, &HomeSetting::loadStarted);
    connect(this, &AppDelegate::loadFinished, homeSetting, &HomeSetting::loadFinished);
    failureNotice = new FailureNotice(this);
    bookmarks = new Bookmarks(this);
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
    connect(failureNotice, &FailureNotice::tryAgain, loadControl, &LoadControl::reload);
}
