#include "app/Browser.h"

#include "window/BrowserWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

Browser::Browser(QObject *parent)
    : QObject(parent),
      // Not quit(): it asks every window to close and gives up when one
      // refuses. The new copy already runs, so this one ends whatever a
      // window would say.
      updater(std::make_unique<Updater>([] { QCoreApplication::exit(0); }))
{
    // The windows' images live in the static core library, whose resource
    // registration the linker would otherwise drop.
    Q_INIT_RESOURCE(resources);
}

Browser::~Browser()
{
    closeWindows();
}

void Browser::recordVisit(const QString &address)
{
    historyRecorder.recordVisit(address);
}

BrowserWindow *Browser::newWindow()
{
    ownWindows.push_back(std::make_unique<BrowserWindow>());
    BrowserWindow *window = ownWindows.back().get();
    if (!firstWindow)
        firstWindow = window;
    // The newest is the most recent until the user activates another.
    recency.prepend(window);
    window->homeAddress = [this] { return homeAddress; };
    window->otherWindows = [this, window] {
        QList<BrowserWindow *> others = recency;
        others.removeAll(window);
        return others;
    };
    window->installEventFilter(this);
    for (Page *page : window->pages())
        attachPage(page);
    connect(window, &BrowserWindow::pageAdded, this, &Browser::attachPage);
    connect(window, &BrowserWindow::newWindowRequested, this, &Browser::openWindow);
    connect(window, &BrowserWindow::moveTabRequested, this, &Browser::moveTab);
    connect(window, &BrowserWindow::closing, this, [this, window] { windowClosed(window); });
    emit windowAdded(window);
    return window;
}

BrowserWindow *Browser::openWindow()
{
    BrowserWindow *const beside = mostRecentWindow();
    BrowserWindow *window = newWindow();
    placeBeside(window, beside);
    window->show();
    Page *page = window->currentPage();
    page->setRecordsFirstPage(true);
    page->open(homeAddress, std::nullopt, {Page::Reading::Stored, Page::Record::Push});
    window->activateWindow();
    return window;
}

void Browser::placeBeside(BrowserWindow *window, const BrowserWindow *beside)
{
    if (!beside)
        return;
    // A title bar's height down and across from the other, so that it does
    // not hide it exactly; back to the screen's corner where that would run
    // off the screen.
    const int step = std::max(24, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8);
    const QScreen *screen = beside->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    QPoint at = beside->pos() + QPoint(step, step);
    if (available.isValid()
        && (at.x() + window->width() > available.right() || at.y() + window->height() > available.bottom()))
        at = available.topLeft();
    if (at == beside->pos())
        at += QPoint(step, step);
    window->move(at);
}

QList<BrowserWindow *> Browser::windows() const
{
    QList<BrowserWindow *> all;
    for (const std::unique_ptr<BrowserWindow> &window : ownWindows) {
        if (recency.contains(window.get()))
            all.append(window.get());
    }
    return all;
}

QList<BrowserWindow *> Browser::windowsByRecency() const
{
    return recency;
}

BrowserWindow *Browser::mostRecentWindow() const
{
    return recency.isEmpty() ? nullptr : recency.first();
}

BrowserWindow *Browser::ownerOf(const Page *page) const
{
    for (BrowserWindow *window : recency) {
        if (window->pages().contains(page))
            return window;
    }
    return nullptr;
}

Page *Browser::moveTab(Page *page, BrowserWindow *to)
{
    BrowserWindow *const from = ownerOf(page);
    if (!from || from == to || (to && !recency.contains(to)))
        return nullptr;
    // The page comes over as its record and is loaded again there: neither
    // a Go nor a new visit.
    const PageRecord record = page->record();
    Page *moved = nullptr;
    if (to) {
        moved = to->newPage();
    } else {
        BrowserWindow *const beside = mostRecentWindow();
        to = newWindow();
        placeBeside(to, beside);
        to->show();
        moved = to->currentPage();
    }
    moved->setRecordsFirstPage(false);
    moved->restore(record);
    to->showPage(moved);
    if (!from->closePage(page))
        from->close(); // it was the window's last page
    raise(to);
    return moved;
}

void Browser::raise(BrowserWindow *window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void Browser::windowClosed(BrowserWindow *window)
{
    // Nothing of its pages goes on in a window the user no longer sees.
    window->leavePages();
    // The rest waits until its close has been handled, out of the window's
    // own event: a quit closes every window before it ends, and whatever
    // is kept at the end finds them all still there.
    QTimer::singleShot(0, this, [this, closed = QPointer<BrowserWindow>(window)] {
        if (closed && !closed->isVisible())
            retire(closed);
    });
}

void Browser::retire(BrowserWindow *window)
{
    // The last window is what the program ends with (it quits when its last
    // window closes): it stays, with its tabs, until the end.
    if (recency == QList<BrowserWindow *>{window} || !recency.removeOne(window))
        return;
    if (window == firstWindow) {
        // The controller's names and the components made over it point into
        // this window: it stays, hidden, with one page and nothing loading.
        while (window->pages().size() > 1)
            window->closePage(window->pages().constLast());
        return;
    }
    const auto found = std::find_if(ownWindows.begin(), ownWindows.end(),
                                    [window](const auto &own) { return own.get() == window; });
    if (found != ownWindows.end())
        ownWindows.erase(found);
}

bool Browser::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        auto *window = static_cast<BrowserWindow *>(watched);
        if (recency.removeOne(window))
            recency.prepend(window);
    }
    return QObject::eventFilter(watched, event);
}

void Browser::closeWindows()
{
    recency.clear();
    while (!ownWindows.empty())
        ownWindows.pop_back();
    firstWindow = nullptr;
}

void Browser::attachPage(Page *page)
{
    page->limits = [this] { return Page::Limits{transferTimeoutMs, pageSizeLimit}; };
    connect(page, &Page::visited, this, &Browser::recordVisit);
}
