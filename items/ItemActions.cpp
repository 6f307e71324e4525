/*
 * Routes what the user does with links, files and pictures to the page, download manager or
 * desktop program that handles it. Calls about an item ask the `current` function for the page on
 * show, look up the PageItems that attachPage stored for it, and do nothing when there is none.
 * Addresses are sorted by scheme: the program's own open in a page, allowed web ones go out
 * through openExternally, and others end in a message. So attachPage has to run for a page before
 * its items can be reached here.
 */
#include "items/ItemActions.h"

#include "downloads/DownloadManager.h"
#include "gopher/GopherAddress.h"
#include "gopher/ShownText.h"
#include "items/PageItems.h"
#include "page/Page.h"
#include "pictures/PictureWindow.h"
#include "view/SearchLink.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QDropEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeData>
#include <QTimer>

namespace {

// Messages show at most this much: a label lays out all it holds, and a
// 200 KB link would stall the window.
constexpr qsizetype MaxShownChars = 2000;

// DragLeave is left out because its event is not a QDropEvent, and eventFilter casts whatever
// passes this test to one.
bool isDropEvent(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

} // namespace

// The first URL with one of the program's own schemes wins; plain text is tried only when no URL
// matched, and text of several lines is refused. An empty result means the drop is not for this
// program.
QString ItemActions::droppedAddress(const QMimeData *mime)
{
    if (!mime)
        return QString();
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            if (Gopher::isOwnScheme(url.scheme()))
                return QString::fromUtf8(url.toEncoded());
        }
    }
    if (mime->hasText()) {
        const QString text = mime->text().trimmed();
        if (Gopher::hasOwnScheme(text) && !text.contains(u'\n'))
            return text;
    }
    return QString();
}

// Without a given download manager one is made here, owned by this object, and its messages are
// shown through showMessage. The messages of a given manager are not connected here.
ItemActions::ItemActions(QMainWindow *window, PageAction::CurrentPage currentPage, QObject *parent,
                         DownloadManager *downloads)
    : QObject(parent), window(window), current(std::move(currentPage))
{
    openExternally = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    downloadManager = downloads ? downloads : new DownloadManager(window, this);
    if (!downloads)
        connect(downloadManager, &DownloadManager::message, this, &ItemActions::showMessage);

    // Links dropped on the window (each page takes those dropped on it).
    window->setAcceptDrops(true);
    window->installEventFilter(this);

    // File menu: Save Page As... and the downloads window.
    if (auto *file = window->findChild<QMenu *>(QStringLiteral("menuFile"))) {
        // Both new actions go in before the menu's second entry, so a menu of A, B, C becomes A,
        // Save Page As, Downloads, B, C. With fewer than two entries `before` is null and
        // insertAction appends them.
        QAction *before = file->actions().size() > 1 ? file->actions().at(1) : nullptr;
        auto *savePage = new QAction(QStringLiteral("Save Page &As..."), file);
        savePage->setObjectName(QStringLiteral("actionSavePageAs"));
        savePage->setShortcut(QKeySequence::Save);
        connect(savePage, &QAction::triggered, this, &ItemActions::savePageAs);
        auto *showDownloads = new QAction(QStringLiteral("&Downloads"), file);
        showDownloads->setObjectName(QStringLiteral("actionDownloads"));
        showDownloads->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Y")));
        connect(showDownloads, &QAction::triggered, downloadManager, &DownloadManager::showWindow);
        file->insertAction(before, savePage);
        file->insertAction(before, showDownloads);
    }
}

ItemActions::~ItemActions()
{
    // The pages' sides watch the window's widgets: they go first.
    for (const QPointer<PageItems> &items : std::as_const(pages))
        delete items.data();
    for (const QPointer<PictureWindow> &picture : std::as_const(pictures))
        delete picture.data();
}

PageItems *ItemActions::attachPage(Page *page)
{
    auto *items = new PageItems(page, this);
    pages.insert(page, items);
    // Without this the map would keep a dead key, and a later page allocated at the same address
    // could find it. The pointer serves only as a key here, since the page is already being
    // destroyed.
    connect(page, &QObject::destroyed, this, [this, page] { pages.remove(page); });
    // What the page hands the items: files in place of pages, other schemes.
    page->looksLikeFile = &ItemActions::looksLikeFile;
    // The page may outlive its items, which the destructor deletes first; the guarded pointer then
    // makes this answer false instead of calling into a deleted object.
    page->offerFile = [items = QPointer<PageItems>(items)](const QByteArray &bytes, const QString &address) {
        return items && items->offerFile(bytes, address);
    };
    connect(page, &Page::otherSchemeRequested, this, &ItemActions::openOtherScheme);
    return items;
}

PageItems *ItemActions::itemsOf(const Page *page) const
{
    // An unknown page yields a default, null QPointer, so callers get nullptr for it just as for
    // no page.
    return page ? pages.value(page).data() : nullptr;
}

PageItems *ItemActions::currentItems() const
{
    return itemsOf(current ? current() : nullptr);
}

std::optional<Items::MenuItem> ItemActions::itemAt(const QPoint &viewportPos)
{
    PageItems *items = currentItems();
    return items ? items->itemAt(viewportPos) : std::nullopt;
}

bool ItemActions::activate(const Items::MenuItem &item)
{
    PageItems *items = currentItems();
    return items && items->activate(item);
}

QMenu *ItemActions::contextMenuAt(const QPoint &viewportPos)
{
    PageItems *items = currentItems();
    return items ? items->contextMenuAt(viewportPos) : nullptr;
}

QFrame *ItemActions::fileNotice() const
{
    PageItems *items = currentItems();
    return items ? items->fileNotice() : nullptr;
}

void ItemActions::savePageAs()
{
    if (PageItems *items = currentItems())
        items->savePageAs();
}

bool ItemActions::keepsBookmarks() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&ItemActions::bookmarkRequested));
}

// Drag enter and move are accepted as well as the drop, because Qt delivers no drop to a target
// that refused the drag. Events without a usable address pass on to the window's normal handling.
bool ItemActions::eventFilter(QObject *, QEvent *event)
{
    if (!isDropEvent(event->type()))
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    const QString address = droppedAddress(drop->mimeData());
    if (address.isEmpty())
        return false;
    drop->acceptProposedAction();
    // Opening waits for the next turn of the event loop, so the drop handler returns first. The
    // address is captured by value because the drag's mime data may be gone by then.
    if (event->type() == QEvent::Drop)
        QTimer::singleShot(0, this, [this, address] { openAddress(address); });
    return true;
}

bool ItemActions::looksLikeFile(const QByteArray &bytes)
{
    return Items::sniffFile(bytes) != Items::FileKind::Text;
}

void ItemActions::openWeb(Page &page, const QString &address)
{
    const QUrl url(address);
    if (Gopher::isOwnScheme(url.scheme())) {
        openAddressIn(page, address);
        return;
    }
    if (!Items::isAllowedWebScheme(url)) {
        showMessage(QStringLiteral("Quillmere does not open this kind of address: %1").arg(address));
        return;
    }
    handOver(Items::handOverUrl(url));
}

void ItemActions::handOver(const QUrl &url)
{
    const QByteArray encoded = url.toEncoded();
    if (encoded.size() > Items::MaxHandOverBytes) {
        // The address is filled in last: its percent escapes, such as "%20", would be taken for
        // place markers by a later arg() call. The sizes are whole kilobytes, rounded down.
        showMessage(QStringLiteral("This address is too long to hand to another program (%1 KB; at most %2 KB): %3...")
                        .arg(encoded.size() / 1024)
                        .arg(Items::MaxHandOverBytes / 1024)
                        .arg(QString::fromUtf8(encoded.left(200))));
        return;
    }
    if (!openExternally(url))
        showMessage(QStringLiteral("No program on this desktop opens %1").arg(url.toString()));
}

bool ItemActions::opensTabs() const
{
    return qobject_cast<BrowserWindow *>(window) != nullptr;
}

Page *ItemActions::openLinkInNewTab(const QString &link, Page::Reading reading)
{
    auto *tabs = qobject_cast<BrowserWindow *>(window);
    if (!tabs)
        return nullptr;
    if (View::isSearchLink(link)) {
        // Asked for in its tab, which must be on show for that; a link that
        // names no item asks nothing, as a click on it does.
        if (!View::splitSearchLink(link))
            return nullptr;
        // Made only after the link has been checked, so a refused one leaves no empty tab behind.
        Page *tab = tabs->newPage();
        tab->linkClicked(link);
        tabs->showPage(tab);
        return tab;
    }
    return tabs->openInNewTab(link, {reading, Page::Record::Push}, true);
}

bool ItemActions::openAddress(const QString &text)
{
    Page *page = current ? current() : nullptr;
    return page && openAddressIn(*page, text);
}

// True means the page was told to open the address, not that anything has loaded.
bool ItemActions::openAddressIn(Page &page, const QString &text)
{
    const QString address = text.trimmed();
    if (!Gopher::hasOwnScheme(address))
        return false;
    // Read as typed into the bar: a standard URL when it is one.
    page.open(address, std::nullopt, {Page::Reading::Typed, Page::Record::Push});
    return true;
}

void ItemActions::openOtherScheme(const QString &address)
{
    const QUrl url(address);
    if (Gopher::isOwnScheme(url.scheme()) || !Items::isAllowedWebScheme(url)) {
        // Both texts go in with one arg() call, so percent sequences in the address are not
        // replaced.
        showMessage(QStringLiteral("Quillmere cannot open \"%1\" addresses: only gopher, gophers and finger addresses open here, and "
                                   "http, https, gemini, ftp and mailto ones through the desktop (%2).")
                        .arg(Gopher::otherScheme(address), address));
        return;
    }
    if (!openExternally(url))
        showMessage(QStringLiteral("No program on this desktop opens %1").arg(address));
}

PictureWindow *ItemActions::newPictureWindow()
{
    auto *picture = new PictureWindow(window);
    picture->silenceTimeoutMs = downloadManager->silenceTimeoutMs;
    connect(picture, &PictureWindow::saveRequested, downloadManager, &DownloadManager::saveBytes);
    // Entries turn null when their windows are deleted; dropping them here keeps the list from
    // growing with every picture opened.
    pictures.removeAll(nullptr);
    pictures.append(picture);
    picture->show();
    emit pictureOpened(picture);
    return picture;
}

QList<PictureWindow *> ItemActions::pictureWindows() const
{
    QList<PictureWindow *> open;
    for (const QPointer<PictureWindow> &window : pictures) {
        if (window)
            open.append(window);
    }
    return open;
}

void ItemActions::showMessage(const QString &text)
{
    // Messages quote names and addresses from servers: never markup, and
    // no character that hides or reorders what they say.
    shownMessage = Gopher::shownText(text);
    // Cut after the conversion, so the limit counts the characters really shown: 2000 stay whole,
    // while 2001 become 2000 plus the dots.
    if (shownMessage.size() > MaxShownChars)
        shownMessage = shownMessage.left(MaxShownChars) + QStringLiteral("...");
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillmere"), shownMessage, QMessageBox::Ok,
                                window);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("itemMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so callers are not held up until the user answers; the box therefore
    // lives on the heap and deletes itself when closed.
    box->open();
}

