#pragma once

#include "page/Page.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ClosedTabs;
class PageTabs;
class PageView;
class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class StatusArea;

namespace Ui {
class MainWindow;
}

// The main window: the toolbar (bar, Go, Back, Forward, Home), the status
// area, the menus, the placement of its sheets, and its pages, of which it
// shows one, the current page. What it shows of a page (address, status,
// spinner, Go and Home, Back and Forward) is always the current page's: a
// page in the background may load, fail and move along its list without
// the window changing, and a switch shows all of the new current page's
// state at once. Its actions with shortcuts are bound once and act on the
// current page. Each page has a tab (the bar shows from the second page on)
// and an area of its own under it, holding its view and the bars that
// belong to it, so that a page in the background shows nothing.
class BrowserWindow : public QMainWindow {
    Q_OBJECT

public:
    // Built from its description, with its first page (current) on the
    // description's page view.
    explicit BrowserWindow(QWidget *parent = nullptr);
    // Its pages go first, their loads and builds with them, then its widgets.
    ~BrowserWindow() override;

    // ---- the controls, named as in the window's description ---------------
    QLineEdit *addressBar() const;
    QPushButton *goButton() const;
    QPushButton *backButton() const;
    QPushButton *forwardButton() const;
    QPushButton *homeButton() const;
    QLabel *statusLabel() const;
    QLabel *connectedImage() const;
    QLabel *failedImage() const;
    QProgressBar *loadingSpinner() const;
    // The actions of the description's menus (actionBack, actionUp, ...);
    // null for a name it does not have.
    QAction *action(const char *objectName) const;
    // The menu of this object name, made where menus stand when it is new.
    QMenu *menu(const char *objectName, const QString &title);

    // ---- pages ------------------------------------------------------------
    // Where Home goes; without it Home does nothing.
    std::function<QString()> homeAddress;
    // The program's other windows, which a page can be moved to.
    std::function<QList<BrowserWindow *>()> otherWindows;

    Page *currentPage() const { return current; }
    // In the order of their tabs.
    QList<Page *> pages() const;
    PageTabs *tabBar() const { return tabs; }
    // A new page, on a view of its own where the current one stands, with
    // its tab at the end; it waits in the background until it is shown. Its
    // first page is recorded as a visit (the user opened it), unlike the
    // window's first page.
    Page *newPage();
    // Makes the page current and shows all of its state.
    void showPage(Page *page);
    // Every page leaves its page on show (a first screen on show counts as
    // shown) and drops its load: what quitting does before the window goes.
    void leavePages();
    // Leaves the page (its first screen on show counts as shown) and drops
    // it with its view; the next page, else the one before, becomes
    // current. The last page stays: the window goes with it. False when
    // nothing was closed.
    bool closePage(Page *page);
    // A new tab opening `address` as `how` says (its first page recorded as
    // a visit, as any page the user opens), shown unless `inBackground`.
    // Null when nothing was opened (the address is not loaded: the tab is
    // not kept).
    Page *openInNewTab(const QString &address, const Page::Opening &how, bool inBackground);

    // ---- tabs, as the user works them ---------------------------------------
    // File > New Tab: an empty page at the end, shown, the bar focused.
    Page *newTab();
    // The user closes the page's tab: it is kept for Reopen Closed Tab; the
    // last one closes the window, as closing the window does.
    void closeTab(Page *page);
    // The tab closed last comes back where it stood, shown, its page loaded
    // again with its back/forward list. Null when there is none.
    Page *reopenClosedTab();
    const ClosedTabs &closedTabs() const { return *closed; }
    // The next (1) or previous (-1) tab, round the ends.
    void cycleTabs(int step);
    // The n-th tab (from 1); 9 is the last one.
    void chooseTab(int number);
    // ---- the current page's operations, as the toolbar does them ----------
    // Loads the bar's text: as typed (a standard URL when it is one) once
    // the user changed it or when it was marked so, else as the program put
    // it there.
    void go();
    void goHome();
    void goBack();
    void goForward();
    // Back and Forward as the current page allows.
    void showBackForward();

    // ---- sheets -----------------------------------------------------------
    // Where a sheet comes out: a little below the top of the client area.
    static QRect positionSheet(const QRect &proposed);
    // Opens a dialog as a window-modal sheet on the window, centred at the
    // top of its client area and placed by positionSheet.
    void beginSheet(QDialog *sheet);

signals:
    // A page was made (not the first, which the window is made with).
    void pageAdded(Page *page);
    // Another page is current; its state is on show.
    void currentPageChanged(Page *page);
    // The user asked for another window (File > New Window).
    void newWindowRequested();
    // The user asked to move a page into another window (the tab's menu, or
    // the tab dragged out over it); a null one: into a new window.
    void moveTabRequested(Page *page, BrowserWindow *to);
    // The window is being closed by the user (or by the desktop); it has
    // not gone yet.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Puts the page's state into the window while it is current.
    void attachPage(Page *page);
    // A page on a view in an area of its own, its tab at `at` (the end when
    // out of range).
    Page *makePage(int at);
    QWidget *makePageArea(PageView *view);
    Page *pageAt(int index) const;
    void makeTabActions();
    void showTabMenu(int index, const QPoint &globalPos);
    // The entries that move the page `page` gives into a new window and into
    // each other window, as the tab's menu and File > Move Tab to have them.
    void addMoveEntries(QMenu *menu, const std::function<Page *()> &page, const QString &newWindowText,
                        const QString &otherWindowText);
    void tabDraggedOut(int index, const QPoint &globalPos);
    void showStatus();
    void showAddress(const QString &address, bool typed);

    std::unique_ptr<Ui::MainWindow> ui;
    StatusArea *statusArea = nullptr;
    PageTabs *tabs = nullptr;
    ClosedTabs *closed = nullptr;
    // Owned here; their order is the tabs'.
    std::vector<std::unique_ptr<Page>> ownPages;
    // Each page's area: its view and the bars of the page.
    QHash<const Page *, QWidget *> areas;
    int viewsMade = 1;
    // Links opened in new tabs from `opener` go after it and after the ones
    // opened from it before (the last is `lastOpened`), until another tab
    // is chosen.
    const Page *opener = nullptr;
    const Page *lastOpened = nullptr;
    Page *current = nullptr;
    // What was typed into the bar and not sent when its page went into the
    // background; shown again when it comes back, dropped when the page
    // opens another address meanwhile.
    QHash<const Page *, QString> typedText;
    // Pages in the background whose search prompt asked for its sheet: it
    // opens when they are shown.
    QSet<const Page *> sheetWaiting;
};
