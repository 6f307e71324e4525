#pragma once

#include "gopher/GopherItem.h"
#include "view/MenuLineIndex.h"

#include <QByteArray>
#include <QCursor>
#include <QFrame>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <optional>

class ItemActions;
class Page;
class PageView;
class PageViewInput;
class QLabel;
class QMenu;
class QPushButton;
class QTextDocument;

// One page's side of its items: the pointer, tooltip, clicks and keys over
// the menu lines of its view, the view's context menu, links dropped on it,
// and the notice above it for a response that is a file. What outlasts the
// page (downloads, pictures, messages, the desktop) is the window's
// (ItemActions). A child of its page.
class PageItems : public QObject {
    Q_OBJECT

public:
    PageItems(Page *page, ItemActions *shared);
    ~PageItems() override;

    // The page on show is complete: a menu (with its text) or not, at the
    // address of the page's last load. `latin1`: the page was decoded as
    // ISO 8859-1 (its bytes are not UTF-8).
    void pageShown(const QString &menuText, bool isMenu, const QString &address, bool latin1 = false);
    // A response that is not a menu: when it is a file (NUL bytes, picture
    // or archive signature) shows the notice instead and returns true.
    bool offerFile(const QByteArray &bytes, const QString &address);

    // The menu item at a point of the page view's viewport.
    std::optional<Items::MenuItem> itemAt(const QPoint &viewportPos);
    // What a click on the item does; false when it does nothing.
    bool activate(const Items::MenuItem &item);
    // What a middle click on the item does: an item that a click shows as a
    // page (a search: asks for its query) opens in a new tab; any other does
    // what a click does. False when it does nothing.
    bool activateInNewTab(const Items::MenuItem &item);
    // Whether the item opens in a new tab rather than as a click does.
    bool opensInNewTab(const Items::MenuItem &item) const;
    // The context menu for a point of the page view (the caller shows it).
    QMenu *contextMenuAt(const QPoint &viewportPos);
    // Saves the page on show, once it is complete.
    void savePageAs();

    QFrame *fileNotice() const { return notice; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PageView *view() const;
    const MenuLineIndex *index();
    bool canSavePage() const;
    void hideNotice();
    void viewNoticeAsText();
    void updatePointer(const QPoint &viewportPos);
    // Tab and Return over lines that act without being links of the view.
    bool keyboardStep(bool forward);
    bool keyboardActivate(bool inNewTab);

    Page *page;
    QPointer<PageViewInput> input;
    // The window's side, which outlives the page's.
    ItemActions *shared;

    // The page on show (its address is its page's last load's).
    QString menuText;
    bool pageIsMenu = false;
    bool pageLatin1 = false;
    std::optional<MenuLineIndex> lineIndex;
    QPointer<QTextDocument> indexedDocument;

    QPoint pressPos;
    Qt::MouseButton pressButton = Qt::NoButton;
    bool handOverLine = false;
    QCursor restingCursor;

    QPointer<QFrame> notice;
    QLabel *noticeText = nullptr;
    QPushButton *noticeView = nullptr;
    QPushButton *noticeAsText = nullptr;
    // Builds the notice's bytes as a text page on demand.
    class PageBuilder *textBuilder = nullptr;
    QByteArray noticeBytes;
    bool noticePending = false; // shown with the page being completed
    QString noticeAddress;
};
