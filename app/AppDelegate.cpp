#include "app/AppDelegate.h"

#include "ui_MainWindow.h"

#include "items/ItemActions.h"
#include "base/ProcessResources.h"
#include "window/PageAction.h"
#include "window/StatusArea.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTimer>

#include <limits>

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    // While memory is plenty: painting must never need a thread later.
    Process::startSharedThreads();
    loadMainWindow();
    loadSearchSheet();
    loadHistorySheet();
    loadUpdateWindows();
    loadComponents();
}

AppDelegate::~AppDelegate()
{
    // Quitting leaves the page on show too.
    currentPage->recordFirstScreen();
    // The socket must go before the widgets it reports into.
    currentPage->cleanupConnection();
    delete itemActions; // watches the window's widgets
    delete window;
    // Its load gone, the page holds nothing of the window's.
    currentPage.reset();
}

void AppDelegate::loadMainWindow()
{
    // The images live in the static core library, whose resource
    // registration the linker would otherwise drop.
    Q_INIT_RESOURCE(resources);
    window = new QMainWindow;
    mainUi = std::make_unique<Ui::MainWindow>();
    mainUi->setupUi(window);
    window->setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.svg")));

    addressBar = mainUi->addressBar;
    goButton = mainUi->goButton;
    BackButton = mainUi->BackButton;
    HomeButton = mainUi->HomeButton;
    ForwardButton = mainUi->ForwardButton;
    statusLabel = mainUi->statusLabel;
    connectedImage = mainUi->connectedImage;
    failedImage = mainUi->failedImage;
    loadingSpinner = mainUi->loadingSpinner;
    statusArea = new StatusArea(statusLabel, connectedImage, failedImage, loadingSpinner, this);
    currentPage = std::make_unique<Page>(mainUi->contentView, window);
    attachPage(currentPage.get());
    // A line edit cuts its text at 32767 characters by default; a longer link
    // put into the bar would load another item.
    addressBar->setMaxLength(std::numeric_limits<int>::max());

    connect(goButton, &QPushButton::clicked, this, &AppDelegate::goClicked);
    connect(addressBar, &QLineEdit::returnPressed, this, &AppDelegate::goClicked);
    connect(BackButton, &QPushButton::clicked, this, &AppDelegate::backClicked);
    connect(HomeButton, &QPushButton::clicked, this, &AppDelegate::homeClicked);
    connect(ForwardButton, &QPushButton::clicked, this, &AppDelegate::forwardClicked);
    // Menu shortcuts act on the current page, only when the matching button
    // could be pressed.
    const PageAction::CurrentPage current = [this] { return currentPage.get(); };
    new PageAction(mainUi->actionBack, current, &Page::canGoBack, [this](Page &) { backClicked(); }, this);
    new PageAction(mainUi->actionForward, current, &Page::canGoForward, [this](Page &) { forwardClicked(); }, this);
    new PageAction(
        mainUi->actionHome, current, [](const Page &page) { return !page.status().busy; },
        [this](Page &) { homeClicked(); }, this);
    connect(mainUi->actionOpenLocation, &QAction::triggered, this, [this] {
        addressBar->setFocus(Qt::ShortcutFocusReason);
        addressBar->selectAll();
    });
    connect(mainUi->actionQuit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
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
    // A start address may be a standard gopher URL (from the desktop).
    if (startAddress && itemActions->openAddress(*startAddress))
        return;
    // A start address is read as typed; the home address as written.
    open(startAddress.value_or(homeAddress), std::nullopt,
         {startAddress ? Reading::Typed : Reading::Stored, Record::Push});
}

QRect AppDelegate::windowWillPositionSheet(QWidget *, QWidget *, QRect rect)
{
    // Sheets come out a little below the top of the client area.
    return QRect(rect.x(), rect.y() + 35, rect.width(), 0);
}

void AppDelegate::beginSheet(QDialog *sheet)
{
    sheet->setWindowModality(Qt::WindowModal);
    sheet->adjustSize();
    // The default place: centred, at the top of the client area just below
    // the menu bar (geometry() is the client area in global coordinates).
    const QRect client = window->geometry();
    const int top = client.y() + (window->menuWidget() ? window->menuWidget()->height() : 0);
    const QRect proposed(client.x() + (client.width() - sheet->width()) / 2, top, sheet->width(),
                         sheet->height());
    const QRect placed = windowWillPositionSheet(window, sheet, proposed);
    sheet->move(placed.topLeft());
    sheet->open();
}
