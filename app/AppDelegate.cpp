#include "app/AppDelegate.h"

#include "app/Components.h"
#include "app/OverWindow.h"
#include "app/SessionKeeper.h"
#include "failures/FailureNotice.h"
#include "find/FindActions.h"
#include "history/HistoryStore.h"
#include "items/ItemActions.h"
#include "base/ProcessResources.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    // While memory is plenty: painting must never need a thread later.
    Process::startSharedThreads();
    loadMainWindow(); // and the search sheet of its page
    loadHistorySheet();
    loadUpdateWindows();
    loadComponents();
    // The session file sits beside the visit history, wherever that is kept.
    sessionKeeper = new SessionKeeper(
        *browser, [this] { return historyStore ? historyStore->folder() : QString(); }, this);
}

AppDelegate::~AppDelegate()
{
    // The session is taken while every window and page is still there.
    sessionKeeper->quit();
    // Quitting leaves the pages on show too, and their sockets go before
    // the widgets they report into.
    for (BrowserWindow *shown : browser->windows())
        shown->leavePages();
    // The program's windows go with the first window, not with another.
    for (QWidget *own : programWindows())
        OverWindow::move(own, mainWindow);
    // The items sides watch the windows' widgets.
    for (const QPointer<Components> &components : std::as_const(windowComponents)) {
        if (components) {
            delete components->itemActions;
            components->itemActions = nullptr;
        }
    }
    itemActions = nullptr;
    browser->closeWindows();
}

void AppDelegate::loadMainWindow()
{
    mainWindow = browser->newWindow();
    window = mainWindow;
    addressBar = mainWindow->addressBar();
    goButton = mainWindow->goButton();
    BackButton = mainWindow->backButton();
    HomeButton = mainWindow->homeButton();
    ForwardButton = mainWindow->forwardButton();
    statusLabel = mainWindow->statusLabel();
    connectedImage = mainWindow->connectedImage();
    failedImage = mainWindow->failedImage();
    loadingSpinner = mainWindow->loadingSpinner();
    followPage(mainWindow->currentPage());
    connect(mainWindow, &BrowserWindow::currentPageChanged, this, &AppDelegate::followPage);
}

void AppDelegate::applicationDidFinishLaunching()
{
    checkForUpdates();
    connectedImage->setHidden(true);
    failedImage->setHidden(true);
    loadingSpinner->setRange(0, 0);
    loadingSpinner->setRange(0, 1); // stopped: leave the busy state
    loadingSpinner->setValue(0);
    addressBar->setPlaceholderText(QStringLiteral("gopher://"));
    // The last session is read before anything can be saved over it; when
    // the user asked for it, it comes back in place of Home. A start address
    // still opens, as a tab after the restored ones.
    sessionKeeper->start();
    if (SessionKeeper::startsWithLastSession()
        && sessionKeeper->reopen(mainWindow, /*leaveFirstWaiting=*/startAddress.has_value())) {
        if (!startAddress)
            return;
        mainWindow->showPage(mainWindow->newPage());
    }
    // A start address may be a standard gopher URL (from the desktop).
    if (startAddress && itemActions->openAddress(*startAddress))
        return;
    // A start address is read as typed; the home address as written.
    open(startAddress.value_or(homeAddress), std::nullopt,
         {startAddress ? Reading::Typed : Reading::Stored, Record::Push});
}

QRect AppDelegate::windowWillPositionSheet(QWidget *, QWidget *, QRect rect)
{
    return BrowserWindow::positionSheet(rect);
}

void AppDelegate::beginSheet(QDialog *sheet)
{
    mainWindow->beginSheet(sheet);
}

void AppDelegate::loadComponents()
{
    auto *own = new Components(*browser, *mainWindow, nullptr, this);
    windowComponents.append(own);
    loadControl = own->loadControl;
    windowTitle = own->windowTitle;
    homeSetting = own->homeSetting;
    pageZoom = own->pageZoom;
    pageScroll = own->pageScroll;
    findActions = own->findActions;
    upActions = own->upActions;
    pageSource = own->pageSource;
    itemActions = own->itemActions;
    announcer = own->announcer;
    visitedLinks = own->visitedLinks;
    bookmarks = own->bookmarks;
    findBar = findActions->barOf(currentPage);
    failureNotice = currentPage->findChild<FailureNotice *>(QString(), Qt::FindDirectChildrenOnly);
    // Every later window gets its own, sharing the program's parts with the
    // first's; they go with their window, after its pages.
    connect(browser.get(), &Browser::windowAdded, this, [this, own](BrowserWindow *added) {
        if (added == mainWindow)
            return;
        auto *components = new Components(*browser, *added, own, this);
        windowComponents.append(components);
        connect(added, &QObject::destroyed, this, [components = QPointer<Components>(components)] {
            delete components.data();
        });
    });
}
