#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class Announcer;
class Bookmarks;
class BrowserWindow;
class Browser;
class CertificateChange;
class Download;
class FindActions;
class HomeSetting;
class ItemActions;
class LineWrap;
class LoadControl;
class Padlock;
class Page;
class PageColourChoice;
class PageScroll;
class PageSource;
class PageZoom;
class UpActions;
class VisitedLinks;
class WindowTitle;

// The components beyond the core browser for one window: its menus and
// actions, bound once, acting on its current page; and what each of its
// pages gets, made as the page is. What the window shows of a page (title,
// padlock, source, the bookmark and home actions) is its current page's: a
// page in the background may load or fail without changing it, and a switch
// shows the chosen page's.
//
// The bookmarks, the downloads, the visited links and the home setting are
// the program's: a window made after the first takes them from the first
// window's components (`first`), so that every window lists the same
// bookmarks and downloads and none writes over another's changes.
class Components : public QObject {
    Q_OBJECT

public:
    Components(Browser &browser, BrowserWindow &window, const Components *first = nullptr,
               QObject *parent = nullptr);
    // The items side goes first: it watches the window's widgets.
    ~Components() override;

    BrowserWindow &window;

    LoadControl *loadControl = nullptr;
    WindowTitle *windowTitle = nullptr;
    HomeSetting *homeSetting = nullptr;
    PageZoom *pageZoom = nullptr;
    LineWrap *lineWrap = nullptr;
    PageColourChoice *pageColours = nullptr;
    PageScroll *pageScroll = nullptr;
    FindActions *findActions = nullptr;
    UpActions *upActions = nullptr;
    Padlock *padlock = nullptr;
    CertificateChange *certificateChange = nullptr;
    PageSource *pageSource = nullptr;
    ItemActions *itemActions = nullptr;
    Announcer *announcer = nullptr;
    VisitedLinks *visitedLinks = nullptr;
    Bookmarks *bookmarks = nullptr;

private:
    // What each page of the window gets, once for every page.
    void attachPage(Page *page);
    // The window's current page is another: what is shown follows it.
    void showCurrentPage();

    // What the window shows of each page's last load, kept for the pages in
    // the background too.
    struct Seen {
        QString started;               // the address its last load was started for
        std::optional<QString> query;  // and its search query
        bool complete = false;         // that load's page is on show
        QString shownHome;             // the last page shown that can be a home page
    };
    QHash<const Page *, Seen> seen;
    bool isCurrent(const Page *page) const;
    void reloadCurrentPage();
    // The first window's components, which keep where each download of the
    // program was started from.
    const Components *program = nullptr;
    QHash<const Download *, QPointer<BrowserWindow>> downloadOrigins;
    // Pages built in other colours than the chosen ones, in the background.
    QSet<const Page *> recolour;
};
