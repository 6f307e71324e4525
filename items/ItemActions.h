#pragma once

#include "gopher/GopherItem.h"
#include "page/Page.h"
#include "window/PageAction.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class DownloadManager;
class Page;
class PageItems;
class PictureWindow;
class QFrame;
class QMainWindow;
class QMenu;
class QMimeData;

// Makes every item of a menu reachable: click actions by item type (save,
// picture, web and telnet links), the pointer and tooltip over menu lines,
// the context menu of the page, standard gopher URLs from other programs and
// dropped links, and the notice for a response that is a file. This is the
// window's side: File > Save Page As... and Downloads, bound once, the
// downloads, the picture windows, messages and the desktop; each page gets
// its own side (PageItems) through attachPage.
class ItemActions : public QObject {
    Q_OBJECT

public:
    // With `downloads`, another window's list is this one's too (one list
    // for the program); without, the window makes the list.
    ItemActions(QMainWindow *window, PageAction::CurrentPage current, QObject *parent = nullptr,
                DownloadManager *downloads = nullptr);
    ~ItemActions() override;

    // Watches `page`'s view and takes the files it is sent: once for every page.
    PageItems *attachPage(Page *page);
    // The items side of `page`, or none.
    PageItems *itemsOf(const Page *page) const;

    DownloadManager *downloads() const { return downloadManager; }

    // Hands an address to the desktop; tests replace it.
    std::function<bool(const QUrl &)> openExternally;

    // Whether a page's offer of a file would take these bytes for one.
    static bool looksLikeFile(const QByteArray &bytes);
    // The first gopher link of dropped data, else empty.
    static QString droppedAddress(const QMimeData *mime);

    // On the current page: the menu item at a point of its view's viewport,
    // what a click on an item does (false when nothing), its context menu
    // for a point (the caller shows it), its file notice.
    std::optional<Items::MenuItem> itemAt(const QPoint &viewportPos);
    bool activate(const Items::MenuItem &item);
    QMenu *contextMenuAt(const QPoint &viewportPos);
    QFrame *fileNotice() const;

    // Loads a standard gopher URL (RFC 4266) or Quillmere's own form, as the
    // command line or a dropped link gives it, in the current page (or
    // `page`). False for other texts.
    bool openAddress(const QString &text);
    static bool openAddressIn(Page &page, const QString &text);
    // An address of another scheme typed or handed to the program: a web
    // address (the schemes of "URL:" links) goes to the desktop, anything
    // else gets a message naming its scheme.
    void openOtherScheme(const QString &address);
    // A web link's address: one of ours opens in `page`, a web one goes to
    // the desktop.
    void openWeb(Page &page, const QString &address);
    // A link of a page opened in a new tab of the window, in the background,
    // as a click opens it in its page: read as the program wrote it (or as
    // `reading` says), a Go, the tab's first page recorded. A search link's
    // tab comes forward to ask for the query. Null when no tab opened: a
    // window without tabs, a search link that names no item, an address
    // that is not loaded.
    Page *openLinkInNewTab(const QString &link, Page::Reading reading = Page::Reading::Stored);
    // Whether the window opens links in new tabs.
    bool opensTabs() const;
    // Hands an address to the desktop, with a message when it cannot.
    void handOver(const QUrl &url);
    PictureWindow *newPictureWindow();

    // Whether "Bookmark Link..." is offered: someone keeps bookmarks.
    bool keepsBookmarks() const;

    // The last message shown to the user (tests).
    QString lastMessage() const { return shownMessage; }
    QList<PictureWindow *> pictureWindows() const;

signals:
    // "Bookmark Link..." of the context menu.
    void bookmarkRequested(const QString &address, const QString &title);
    void pictureOpened(PictureWindow *window);

public slots:
    void savePageAs();
    void showMessage(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PageItems *currentItems() const;

    QMainWindow *window;
    PageAction::CurrentPage current;
    DownloadManager *downloadManager = nullptr;
    QList<QPointer<PictureWindow>> pictures;
    QHash<const Page *, QPointer<PageItems>> pages;
    QString shownMessage;
};
