#include "window/BrowserWindow.h"

#include "window/ScreenFit.h"

#include "ui_MainWindow.h"

#include "page/Page.h"
#include "page/PageStatus.h"
#include "page/SearchPrompt.h"
#include "view/PageView.h"
#include "window/Menus.h"
#include "window/PageAction.h"
#include "window/StatusArea.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <limits>

BrowserWindow::BrowserWindow(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.svg")));
    // Never taller or wider than the screen it opens on, at any scale.
    ScreenFit::fitToScreen(this);
    statusArea = new StatusArea(ui->statusLabel, ui->connectedImage, ui->failedImage, ui->loadingSpinner, this);
    ownPages.push_back(std::make_unique<Page>(ui->contentView, this));
    current = ownPages.back().get();
    attachPage(current);
    // A line edit cuts its text at 32767 characters by default; a longer link
    // put into the bar would load another item.
    ui->addressBar->setMaxLength(std::numeric_limits<int>::max());

    connect(ui->goButton, &QPushButton::clicked, this, &BrowserWindow::go);
    connect(ui->addressBar, &QLineEdit::returnPressed, this, &BrowserWindow::go);
    connect(ui->BackButton, &QPushButton::clicked, this, &BrowserWindow::goBack);
    connect(ui->HomeButton, &QPushButton::clicked, this, &BrowserWindow::goHome);
    connect(ui->ForwardButton, &QPushButton::clicked, this, &BrowserWindow::goForward);
    // Menu shortcuts act on the current page, only when the matching button
    // could be pressed.
    const PageAction::CurrentPage currentOne = [this] { return current; };
    new PageAction(ui->actionBack, currentOne, &Page::canGoBack, [](Page &page) { page.back(); }, this);
    new PageAction(ui->actionForward, currentOne, &Page::canGoForward, [](Page &page) { page.forward(); }, this);
    new PageAction(
        ui->actionHome, currentOne, [](const Page &page) { return !page.status().busy; },
        [this](Page &) { goHome(); }, this);
    connect(ui->actionOpenLocation, &QAction::triggered, this, [this] {
        ui->addressBar->setFocus(Qt::ShortcutFocusReason);
        ui->addressBar->selectAll();
    });
    connect(ui->actionQuit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

BrowserWindow::~BrowserWindow()
{
    // Each page's load and build go before the widgets they report into.
    current = nullptr;
    while (!ownPages.empty())
        ownPages.pop_back();
}

QLineEdit *BrowserWindow::addressBar() const { return ui->addressBar; }
QPushButton *BrowserWindow::goButton() const { return ui->goButton; }
QPushButton *BrowserWindow::backButton() const { return ui->BackButton; }
QPushButton *BrowserWindow::forwardButton() const { return ui->ForwardButton; }
QPushButton *BrowserWindow::homeButton() const { return ui->HomeButton; }
QLabel *BrowserWindow::statusLabel() const { return ui->statusLabel; }
QLabel *BrowserWindow::connectedImage() const { return ui->connectedImage; }
QLabel *BrowserWindow::failedImage() const { return ui->failedImage; }
QProgressBar *BrowserWindow::loadingSpinner() const { return ui->loadingSpinner; }

QAction *BrowserWindow::action(const char *objectName) const
{
    return findChild<QAction *>(QLatin1String(objectName), Qt::FindDirectChildrenOnly);
}

QMenu *BrowserWindow::menu(const char *objectName, const QString &title)
{
    return Menus::menu(this, objectName, title);
}

QList<Page *> BrowserWindow::pages() const
{
    QList<Page *> all;
    for (const std::unique_ptr<Page> &page : ownPages)
        all.append(page.get());
    return all;
}

Page *BrowserWindow::newPage()
{
    // Where the current page's view stands: the window's parts placed
    // around the page (bars above and below it) stay where they are, and
    // only the current page's view is visible.
    auto *view = new PageView;
    view->setObjectName(QStringLiteral("contentView%1").arg(ownPages.size() + 1));
    view->setUndoRedoEnabled(false);
    view->hide();
    QBoxLayout *column = ui->mainLayout;
    const int at = column->indexOf(current ? current->view() : ui->contentView);
    column->insertWidget(at < 0 ? column->count() : at + 1, view);
    if (current && current->view())
        setTabOrder(current->view(), view);
    ownPages.push_back(std::make_unique<Page>(view, this));
    Page *page = ownPages.back().get();
    page->setRecordsFirstPage(true);
    attachPage(page);
    emit pageAdded(page);
    return page;
}

void BrowserWindow::attachPage(Page *page)
{
    connect(page, &Page::statusChanged, this, [this, page] {
        if (page == current)
            showStatus();
    });
    connect(page, &Page::backForwardChanged, this, [this, page] {
        if (page == current)
            showBackForward();
    });
    connect(page, &Page::addressChanged, this, [this, page](const QString &address, bool typed) {
        if (page == current)
            showAddress(address, typed);
        else
            typedText.remove(page); // the page has gone on to another address
    });
    connect(&page->searchPrompt(), &SearchPrompt::sheetRequested, this, [this, page](QDialog *sheet) {
        if (page == current)
            beginSheet(sheet);
        else
            sheetWaiting.insert(page);
    });
}

void BrowserWindow::showPage(Page *page)
{
    if (!page || page == current || std::none_of(ownPages.cbegin(), ownPages.cend(), [page](const auto &own) {
            return own.get() == page;
        }))
        return;
    Page *left = current;
    bool hadFocus = false;
    if (left) {
        // Typing not yet sent stays with its page.
        QLineEdit *bar = ui->addressBar;
        if (bar->isModified() && !(bar->text() == left->address() && left->addressTyped()))
            typedText.insert(left, bar->text());
        if (PageView *view = left->view()) {
            hadFocus = view->hasFocus();
            view->hide();
        }
    }
    current = page;
    if (PageView *view = page->view()) {
        view->show();
        if (hadFocus)
            view->setFocus(Qt::OtherFocusReason);
    }
    if (const auto typed = typedText.constFind(page); typed != typedText.cend()) {
        showAddress(*typed, true);
        typedText.erase(typed);
    } else {
        showAddress(page->address(), page->addressTyped());
    }
    statusArea->showAll(page->status());
    showStatus();
    showBackForward();
    emit currentPageChanged(page);
    // A restored page loads once it is chosen.
    page->loadIfWaiting();
    if (sheetWaiting.remove(page))
        page->searchPrompt().show();
}

void BrowserWindow::leavePages()
{
    for (const std::unique_ptr<Page> &page : ownPages) {
        page->recordFirstScreen();
        page->cleanupConnection();
    }
}

bool BrowserWindow::closePage(Page *page)
{
    const auto found =
        std::find_if(ownPages.begin(), ownPages.end(), [page](const auto &own) { return own.get() == page; });
    if (found == ownPages.end() || ownPages.size() < 2)
        return false;
    if (page == current) {
        const auto next = found + 1 != ownPages.end() ? found + 1 : found - 1;
        showPage(next->get());
    }
    page->recordFirstScreen();
    typedText.remove(page);
    sheetWaiting.remove(page);
    PageView *view = page->view();
    // The page goes first, its load and build with it: nothing of them may
    // reach its view. The view goes once the events under way are done.
    Page *gone = found->release();
    ownPages.erase(found);
    delete gone;
    if (view)
        view->deleteLater();
    return true;
}

Page *BrowserWindow::openInNewTab(const QString &address, const Page::Opening &how, bool inBackground)
{
    Page *page = newPage();
    if (!page->open(address, std::nullopt, how)) {
        // A search item asks for its query in the tab, which must be on
        // show for it; anything else that does not load leaves no tab.
        if (sheetWaiting.contains(page)) {
            showPage(page);
            return page;
        }
        closePage(page);
        return nullptr;
    }
    if (!inBackground)
        showPage(page);
    return page;
}

void BrowserWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    QMainWindow::closeEvent(event);
}

void BrowserWindow::showStatus()
{
    const PageStatus &status = current->status();
    statusArea->show(status);
    // Go and Home wait for the load.
    ui->goButton->setEnabled(!status.busy);
    ui->HomeButton->setEnabled(!status.busy);
}

void BrowserWindow::showAddress(const QString &address, bool typed)
{
    QLineEdit *bar = ui->addressBar;
    if (bar->text() != address)
        bar->setText(address);
    bar->setModified(typed);
}

void BrowserWindow::showBackForward()
{
    if (!current)
        return;
    ui->BackButton->setEnabled(current->canGoBack());
    ui->ForwardButton->setEnabled(current->canGoForward());
}

void BrowserWindow::go()
{
    if (!current)
        return;
    QLineEdit *bar = ui->addressBar;
    current->open(bar->text(), std::nullopt,
                  {bar->isModified() ? Page::Reading::Typed : Page::Reading::Stored, Page::Record::Push});
}

void BrowserWindow::goHome()
{
    // The home setting is the address of a page the program showed.
    if (current && homeAddress)
        current->open(homeAddress(), std::nullopt, {Page::Reading::Stored, Page::Record::Keep});
}

void BrowserWindow::goBack()
{
    if (current)
        current->back();
}

void BrowserWindow::goForward()
{
    if (current)
        current->forward();
}

QRect BrowserWindow::positionSheet(const QRect &proposed)
{
    // Sheets come out a little below the top of the client area.
    return QRect(proposed.x(), proposed.y() + 35, proposed.width(), 0);
}

void BrowserWindow::beginSheet(QDialog *sheet)
{
    sheet->setWindowModality(Qt::WindowModal);
    sheet->adjustSize();
    // The default place: centred, at the top of the client area just below
    // the menu bar (geometry() is the client area in global coordinates).
    const QRect client = geometry();
    const int top = client.y() + (menuWidget() ? menuWidget()->height() : 0);
    const QRect proposed(client.x() + (client.width() - sheet->width()) / 2, top, sheet->width(), sheet->height());
    sheet->move(positionSheet(proposed).topLeft());
    sheet->open();
}
