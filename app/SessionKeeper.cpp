/*
 * Follows the windows and pages of a Browser and turns their signals into saves of the session.
 * Two sessions are kept apart: the one read at start-up, which waits in last until reopen() takes
 * it, and the live one, which snapshot() builds anew for each save. start() reads the file before
 * it makes the saver, and until then saves and changes are ignored. frozen stops saving once the
 * last window closes or the program quits, so that windows going away do not empty the file; a new
 * window lifts it.
 */
#include "app/SessionKeeper.h"

#include "app/Browser.h"
#include "base/Settings.h"
#include "page/Page.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>

const QString SessionKeeper::StartSettingKey = QStringLiteral("session/startWithLastSession");

SessionKeeper::SessionKeeper(Browser &browser, std::function<QString()> folder, QObject *parent)
    : QObject(parent), browser(browser), folder(std::move(folder))
{
    for (BrowserWindow *window : browser.windows())
        watchWindow(window);
    connect(&browser, &Browser::windowAdded, this, [this](BrowserWindow *window) {
        // A window opened after the last one closed: the program goes on,
        // and so does its session.
        frozen = false;
        watchWindow(window);
        changed();
    });
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &SessionKeeper::quit);
    // Logging out may end the program without a quit of its own.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this, &SessionKeeper::saveNow);
}

SessionKeeper::~SessionKeeper() = default;

QString SessionKeeper::filePath() const
{
    const QString in = folder ? folder() : QString();
    return in.isEmpty() ? QString() : in + QStringLiteral("/session.json");
}

void SessionKeeper::useClock(SessionSaver::Clock clock, std::unique_ptr<SessionSaver::Timer> timer)
{
    saverClock = std::move(clock);
    saverTimer = std::move(timer);
}

void SessionKeeper::start()
{
    if (saver)
        return;
    // Read before the saver exists: its first write replaces the file.
    const SessionFile::Reading reading = SessionFile(filePath()).read();
    // A valid file with no windows counts as nothing to reopen, so the menu action stays disabled.
    if (reading.found && !reading.session.windows.isEmpty())
        last = reading.session;
    problem = reading.message;

    auto snapshotNow = [this] { return snapshot(); };
    // The path is asked for at each write, so a changed folder is followed without a new saver.
    auto write = [this](const Session &session) { return SessionFile(filePath()).write(session); };
    if (saverClock && saverTimer)
        saver = std::make_unique<SessionSaver>(snapshotNow, write, saverClock, std::move(saverTimer));
    else
        saver = std::make_unique<SessionSaver>(snapshotNow, write);
    updateActions();
    if (!problem.isEmpty())
        showProblem(problem);
}

bool SessionKeeper::startsWithLastSession()
{
    return Settings::open()->value(StartSettingKey, false).toBool();
}

void SessionKeeper::setStartsWithLastSession(bool on)
{
    const auto settings = Settings::open();
    // Written only when it differs, since the toggled handlers of several windows call this with
    // the same value.
    if (settings->value(StartSettingKey, false).toBool() != on)
        settings->setValue(StartSettingKey, on);
}

Session SessionKeeper::snapshot() const
{
    Session session;
    for (BrowserWindow *window : browser.windows()) {
        if (closed.contains(window))
            continue;
        Session::Window kept;
        const QList<Page *> pages = window->pages();
        for (const Page *page : pages)
            kept.tabs.append(page->record());
        // indexOf gives -1 when the current page is not in the list; the first tab is then taken.
        kept.current = std::max<qsizetype>(0, pages.indexOf(window->currentPage()));
        session.windows.append(kept);
    }
    return session;
}

void SessionKeeper::saveNow()
{
    if (saver && !frozen)
        saver->saveNow();
}

void SessionKeeper::quit()
{
    // saveNow() does nothing once frozen is set, so the save has to come first. After the last
    // window has closed, this call leaves the file alone.
    saveNow();
    frozen = true;
}

void SessionKeeper::changed()
{
    if (saver && !frozen)
        saver->changed();
}

void SessionKeeper::watchWindow(BrowserWindow *window)
{
    for (Page *page : window->pages())
        watchPage(page);
    connect(window, &BrowserWindow::pageAdded, this, [this](Page *page) {
        watchPage(page);
        changed();
    });
    connect(window, &BrowserWindow::currentPageChanged, this, &SessionKeeper::changed);
    connect(window, &BrowserWindow::closing, this, [this, window] { windowClosing(window); });
    connect(window, &QObject::destroyed, this, [this, window] {
        // The pointer is only a key here, as the window is already being destroyed. Left in the
        // set, it could hide a later window made at the same address.
        closed.remove(window);
        changed();
    });
    // Tabs dragged to a new order.
    for (QTabBar *bar : window->findChildren<QTabBar *>())
        connect(bar, &QTabBar::tabMoved, this, &SessionKeeper::changed);
    addActions(window);
}

void SessionKeeper::watchPage(Page *page)
{
    connect(page, &Page::loadStarted, this, [this, page] {
        // Counted for untouched(), which takes more than one load as use of the page.
        ++loads[page];
        changed();
    });
    connect(page, &Page::loadFinished, this, &SessionKeeper::changed);
    connect(page, &Page::backForwardChanged, this, &SessionKeeper::changed);
    connect(page, &QObject::destroyed, this, [this, page] {
        loads.remove(page);
        changed();
    });
}

// With windows A and B open, closing A finds B, so A goes into closed and the next save holds B
// alone. Closing B then finds no other: B is saved at once and frozen keeps that file. A second
// closing signal from the same window is ignored.
void SessionKeeper::windowClosing(BrowserWindow *window)
{
    if (frozen || closed.contains(window))
        return;
    bool others = false;
    for (BrowserWindow *other : browser.windows())
        others = others || (other != window && !closed.contains(other));
    if (others) {
        closed.insert(window);
        changed();
        return;
    }
    // The last window: the program ends with it, and its tabs are what the
    // next run reopens.
    saveNow();
    frozen = true;
}

void SessionKeeper::addActions(BrowserWindow *window)
{
    QMenu *menu = window->menu("menuHistory", tr("Hi&story"));
    menu->addSeparator();
    QAction *reopenAction = menu->addAction(tr("Reopen Last &Session"));
    reopenAction->setObjectName(QStringLiteral("actionReopenLastSession"));
    connect(reopenAction, &QAction::triggered, this, [this, window] { reopen(window); });
    QAction *startWith = menu->addAction(tr("Start with the &last session"));
    startWith->setObjectName(QStringLiteral("actionStartWithLastSession"));
    startWith->setCheckable(true);
    startWith->setChecked(startsWithLastSession());
    connect(startWith, &QAction::toggled, this, [this](bool on) {
        setStartsWithLastSession(on);
        // Every window's menu says the same.
        for (QAction *action : std::as_const(startActions)) {
            // setChecked() emits toggled again, which runs this code for the other action; the
            // comparison ends that round once they agree. An action since deleted reads as null
            // and is passed over.
            if (action && action->isChecked() != on)
                action->setChecked(on);
        }
    });
    reopenActions.append(reopenAction);
    startActions.append(startWith);
    updateActions();
}

void SessionKeeper::updateActions()
{
    for (QAction *action : std::as_const(reopenActions)) {
        if (action)
            action->setEnabled(last.has_value());
    }
}

void SessionKeeper::showProblem(const QString &message)
{
    const QList<BrowserWindow *> windows = browser.windows();
    // Said without holding up start-up, as a settings file's problem is.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Last Session"), message, QMessageBox::Ok,
                                windows.isEmpty() ? nullptr : windows.first());
    box->setObjectName(QStringLiteral("sessionProblem"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

bool SessionKeeper::untouched(const BrowserWindow *window) const
{
    const QList<Page *> pages = window->pages();
    if (pages.size() != 1)
        return false;
    const Page *page = pages.first();
    // The start page is its one load (and at most the one entry of its
    // list); a second load is the user's doing.
    return loads.value(page) <= 1 && page->backForward().count() <= 1 && !page->waitingToLoad();
}

bool SessionKeeper::reopen(BrowserWindow *from, bool leaveFirstWaiting)
{
    if (!last)
        return false;
    // Taken out before anything is restored, so a second call finds nothing and returns false; the
    // copy lasts through the loop.
    const Session session = *std::exchange(last, std::nullopt);
    updateActions();
    emit lastSessionChanged(false);
    // Settled before the loop, as restoring into the window can add tabs and so change the answer.
    const bool reuse = from && untouched(from);
    for (qsizetype i = 0; i < session.windows.size(); ++i) {
        BrowserWindow *window = i == 0 && reuse ? from : browser.newWindow();
        restoreWindow(window, session.windows.at(i), i == 0 && leaveFirstWaiting);
        if (window != from)
            window->show();
    }
    changed();
    return true;
}

void SessionKeeper::restoreWindow(BrowserWindow *window, const Session::Window &kept, bool leaveWaiting)
{
    QList<Page *> pages;
    for (qsizetype i = 0; i < kept.tabs.size(); ++i) {
        // The window's own page takes the first tab; the rest come after it.
        Page *page = i == 0 ? window->currentPage() : window->newPage();
        // Set before restore(), so that it already holds if the page loads at once.
        page->setRecordsFirstPage(false);
        // With four tabs and current 2, tabs 0, 1 and 3 are told to wait and 2 is not;
        // leaveWaiting holds back all four.
        page->restore(kept.tabs.at(i), leaveWaiting || i != kept.current);
        pages.append(page);
    }
    // The chosen tab is shown last, when the window's tabs are in place. With leaveWaiting no tab
    // is brought forward here, which leaves the front to the caller.
    if (!leaveWaiting && kept.current >= 0 && kept.current < pages.size())
        window->showPage(pages.at(kept.current));
}
