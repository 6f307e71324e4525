#pragma once

#include "gopher/GopherItem.h"
#include "view/MenuLineIndex.h"

#include <QByteArray>
#include <QCursor>
#include <QObject>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class AppDelegate;
class DownloadManager;
class PictureWindow;
class QLabel;
class QMenu;
class QPushButton;
class QTextDocument;

// Makes every item of a menu reachable: click actions by item type (save,
// picture, web and telnet links), the pointer and tooltip over menu lines,
// the context menu of the page, standard gopher URLs from other programs and
// dropped links, and the notice for a response that is a file. It watches
// the page view from outside; the controller tells it about each page.
class ItemActions : public QObject {
    Q_OBJECT

public:
    explicit ItemActions(AppDelegate *controller);
    ~ItemActions() override;

    DownloadManager *downloads() const { return downloadManager; }

    // Hands an address to the desktop; tests replace it.
    std::function<bool(const QUrl &)> openExternally;

    // The page on show is complete: a menu (with its text) or not.
    // `latin1`: the page was decoded as ISO 8859-1 (its bytes are not UTF-8).
    void pageShown(const QString &menuText, bool isMenu, const QString &address, bool latin1 = false);
    // A response that is not a menu: when it is a file (NUL bytes, picture
    // or archive signature) shows the notice instead and returns true.
    bool offerFile(const QByteArray &bytes, const QString &address);
    // Whether offerFile would take these bytes for a file.
    static bool looksLikeFile(const QByteArray &bytes);

    // The menu item at a point of the page view's viewport.
    std::optional<Items::MenuItem> itemAt(const QPoint &viewportPos);
    // What a click on the item does; false when it does nothing.
    bool activate(const Items::MenuItem &item);

    // Loads a standard gopher URL (RFC 4266) or Quillmere's own form, as the
    // command line or a dropped link gives it. False for other texts.
    bool openAddress(const QString &text);
    // An address of another scheme typed or handed to the program: a web
    // address (the schemes of "URL:" links) goes to the desktop, anything
    // else gets a message naming its scheme.
    void openOtherScheme(const QString &address);

    // The context menu for a point of the page view (the caller shows it).
    QMenu *contextMenuAt(const QPoint &viewportPos);

    // The notice bar and the last message shown to the user (tests).
    QFrame *fileNotice() const { return notice; }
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
    const MenuLineIndex *index();
    void openWeb(const QString &address);
    // Hands an address to the desktop, with a message when it cannot.
    void handOver(const QUrl &url);
    PictureWindow *newPictureWindow();
    void hideNotice();
    void viewNoticeAsText();
    void updatePointer(const QPoint &viewportPos);
    // Tab and Return over lines that act without being links of the view.
    bool keyboardStep(bool forward);
    bool keyboardActivate();

    AppDelegate *d;
    DownloadManager *downloadManager = nullptr;
    QList<QPointer<PictureWindow>> pictures;

    // The page on show.
    QString pageAddress;
    QString menuText;
    bool pageIsMenu = false;
    bool pageLatin1 = false;
    std::optional<MenuLineIndex> lineIndex;
    QPointer<QTextDocument> indexedDocument;

    QPoint pressPos;
    bool handOverLine = false;
    QCursor restingCursor;
    QString shownMessage;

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
