#pragma once

#include "base/BuildSettings.h"
#include "history/HistoryRecorder.h"
#include "page/Page.h"
#include "update/Updater.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class BrowserWindow;

// What every window and every page of the program share: the visit history
// they record into, the updater, the home address and the limits each load
// starts with; and the windows themselves, which it owns: it makes the one
// the user asks for, moves tabs between them and lets a closed one go.
// Each page the windows make records its visits here and reads the limits
// from here.
class Browser : public QObject {
    Q_OBJECT

public:
    explicit Browser(QObject *parent = nullptr);
    // Its windows go first (their pages with them), then its services.
    ~Browser() override;

    // ---- shared services ----------------------------------------------------
    // Where Home goes (the home setting changes it).
    QString homeAddress = BuildSettings::homeAddress();
    // What every load reads as it starts (tests lower them).
    int transferTimeoutMs = Page::Limits().transferTimeoutMs;
    std::int64_t pageSizeLimit = Page::Limits().pageSizeLimit;
    // The history file and its queue, for the whole program.
    HistoryRecorder historyRecorder;
    // The self-updater, with its windows over the first window.
    const std::unique_ptr<Updater> updater;

    // Records a visit of any page of any window.
    void recordVisit(const QString &address);

    // ---- windows ------------------------------------------------------------
    // A new window with its first page, its pages tied to the services; not
    // shown yet. The first one made is kept until the browser goes (the
    // controller's names point into it): closed while others stay open, it
    // is hidden and emptied rather than deleted.
    BrowserWindow *newWindow();
    // The window the user asks for (File > New Window): placed beside the
    // most recent one, shown, its first page opening Home and recorded as a
    // visit (the user opened it).
    BrowserWindow *openWindow();
    // The open windows, oldest first. A closed one leaves them once its
    // close has been handled (a quit that closes them all finds them here
    // to the end); the last one stays, as the program quits with it.
    QList<BrowserWindow *> windows() const;
    // The open windows, the one active last first, then the newest.
    QList<BrowserWindow *> windowsByRecency() const;
    // The window active last; else the newest; null when none is open.
    BrowserWindow *mostRecentWindow() const;
    // Moves a page to another open window (null: a new one) as its record:
    // its list and reading place come over, and it is loaded again there.
    // It leaves its window, which closes when it was its last page. The
    // page shown in the target; null when nothing was moved.
    Page *moveTab(Page *page, BrowserWindow *to);
    // Brings the window to the front, out of being minimised.
    static void raise(BrowserWindow *window);
    // Closes every window; their pages go before their widgets.
    void closeWindows();

signals:
    // A window was made (the first one too), its first page with it.
    void windowAdded(BrowserWindow *window);

protected:
    // Follows which window the user activates.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What every page is given as it is made.
    void attachPage(Page *page);
    // A window the user closed: its pages leave their page and drop their
    // loads at once; once its close has been handled, it leaves the open
    // windows and goes (the first one stays, hidden and emptied), unless it
    // was the last.
    void windowClosed(BrowserWindow *window);
    void retire(BrowserWindow *window);
    BrowserWindow *ownerOf(const Page *page) const;
    // Places a window not shown yet so that it does not sit on `beside`.
    static void placeBeside(BrowserWindow *window, const BrowserWindow *beside);

    std::vector<std::unique_ptr<BrowserWindow>> ownWindows;
    // Open windows, the one active last first.
    QList<BrowserWindow *> recency;
    // The first window, hidden and emptied once closed (see newWindow).
    BrowserWindow *firstWindow = nullptr;
};
