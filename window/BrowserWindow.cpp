#include "window/BrowserWindow.h"

#include "window/ScreenFit.h"

#include "ui_MainWindow.h"

#include "page/Page.h"
#include "page/PageStatus.h"
#include "page/SearchPrompt.h"
#include "view/PageView.h"
#include "view/SearchSheetWindow.h"
#include "window/ClosedTabs.h"
#include "window/Menus.h"
#include "window/PageAction.h"
#include "window/PageTabs.h"
#include "window/StatusArea.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <limits>

BrowserWindow::BrowserWindow(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.svg")));
    // Never taller or wider than the screen it opens on, at any scale.
    ScreenFit::fitToScreen(this);
    statusArea = new StatusArea(ui->statusLabel, ui->connectedImage, ui->failedImage, ui->loadingSpinner, this);
    // The tabs stand between the toolbar and the page; hidden with one page,
    // they take no room (nor spacing) in the column.
    tabs = new PageTabs(ui->centralWidget);
    ui->mainLayout->insertWidget(ui->mainLayout->indexOf(ui->contentView), tabs);
    closed = new ClosedTabs(this);
    // The first page's view goes into an area of its own where it stood:
    // with no margins and the column's spacing, it is where it was.
    const int viewAt = ui->mainLayout->indexOf(ui->contentView);
    QWidget *area = makePageArea(ui->contentView);
    ui->mainLayout->insertWidget(viewAt, area);
    ownPages.push_back(std::make_unique<Page>(ui->contentView, this));
    current = ownPages.back().get();
    areas.insert(current, area);
    tabs->addPage(current);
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
    makeTabActions();
}

BrowserWindow::~BrowserWindow()
{
    // Each page's load and build go before the widgets they report into;
    // the tabs going with them choose no other page.
    disconnect(tabs, nullptr, this, nullptr);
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
    for (int i = 0; i < tabs->count(); ++i) {
        if (Page *page = pageAt(i))
            all.append(page);
    }
    return all;
}

Page *BrowserWindow::pageAt(int index) const
{
    return qobject_cast<Page *>(tabs->pageAt(index));
}

QWidget *BrowserWindow::makePageArea(PageView *view)
{
    // Made inside the window before the view moves in, so that the view
    // keeps its place in the focus chain.
    auto *area = new QWidget(ui->centralWidget);
    area->setObjectName(QStringLiteral("pageArea"));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui->mainLayout->spacing());
    view->setParent(area);
    column->addWidget(view);
    return area;
}

Page *BrowserWindow::newPage()
{
    return makePage(-1);
}

Page *BrowserWindow::makePage(int at)
{
    // Where the current page's area stands: the window's parts around the
    // page stay where they are, and only the current page's area is visible.
    auto *view = new PageView;
    view->setObjectName(QStringLiteral("contentView%1").arg(++viewsMade));
    view->setUndoRedoEnabled(false);
    QWidget *area = makePageArea(view);
    area->hide();
    QBoxLayout *column = ui->mainLayout;
    const int currentAt = current ? column->indexOf(areas.value(current)) : -1;
    column->insertWidget(currentAt < 0 ? column->indexOf(ui->statusLayout) : currentAt + 1, area);
    if (current && current->view())
        setTabOrder(current->view(), view);
    ownPages.push_back(std::make_unique<Page>(view, this));
    Page *page = ownPages.back().get();
    page->setRecordsFirstPage(true);
    areas.insert(page, area);
    tabs->addPage(page, QString(), at);
    attachPage(page);
    emit pageAdded(page);
    return page;
}

void BrowserWindow::attachPage(Page *page)
{
    // The tab follows its page wherever it is.
    connect(page, &Page::addressChanged, tabs, [this, page](const QString &address) { tabs->setAddress(page, address); });
    connect(page, &Page::loadStarted, tabs, [this, page](const QString &address) { tabs->setAddress(page, address); });
    connect(page, &Page::statusChanged, tabs, [this, page] { tabs->setBusy(page, page->status().busy); });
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
    if (!page || page == current || !areas.contains(page))
        return;
    Page *left = current;
    QWidget *leftArea = left ? areas.value(left) : nullptr;
    bool hadFocus = false;
    if (left) {
        // Typing not yet sent stays with its page.
        QLineEdit *bar = ui->addressBar;
        if (bar->isModified() && !(bar->text() == left->address() && left->addressTyped()))
            typedText.insert(left, bar->text());
        // The focus in the page (its view, a bar of it) goes to the next
        // page's view; the window's own, also while another window is active.
        const QWidget *focus = focusWidget();
        hadFocus = leftArea && focus && leftArea->isAncestorOf(focus);
        // Its search sheet waits for it too (the query typed so far kept),
        // rather than staying over another page.
        if (QDialog *sheet = left->searchPrompt().sheet(); sheet && sheet->isVisible()) {
            sheet->hide();
            sheetWaiting.insert(left);
        }
    }
    current = page;
    // Links opened from a tab line up after it only while it stays chosen.
    opener = nullptr;
    lastOpened = nullptr;
    areas.value(page)->show();
    if (hadFocus && page->view())
        page->view()->setFocus(Qt::OtherFocusReason);
    if (leftArea)
        leftArea->hide();
    tabs->setCurrentIndex(tabs->indexOf(page));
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
    const int index = tabs->indexOf(page);
    if (page == current)
        showPage(pageAt(index + 1 < tabs->count() ? index + 1 : index - 1));
    page->recordFirstScreen();
    typedText.remove(page);
    sheetWaiting.remove(page);
    if (opener == page)
        opener = nullptr;
    if (lastOpened == page)
        lastOpened = nullptr;
    tabs->removePage(page);
    QWidget *area = areas.take(page);
    // The page goes first, its load and build with it: nothing of them may
    // reach its view. The view goes once the events under way are done.
    Page *gone = found->release();
    ownPages.erase(found);
    delete gone;
    if (area) {
        area->hide();
        area->deleteLater();
    }
    return true;
}

Page *BrowserWindow::openInNewTab(const QString &address, const Page::Opening &how, bool inBackground)
{
    // After the current tab and the tabs opened from it before, in order.
    const Page *from = current;
    const int after = opener == from && lastOpened ? tabs->indexOf(lastOpened) : tabs->indexOf(from);
    Page *page = makePage(after < 0 ? -1 : after + 1);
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
    opener = from;
    lastOpened = page;
    if (!inBackground)
        showPage(page);
    return page;
}

Page *BrowserWindow::newTab()
{
    Page *page = makePage(-1);
    showPage(page);
    ui->addressBar->setFocus(Qt::ShortcutFocusReason);
    ui->addressBar->selectAll();
    return page;
}

void BrowserWindow::closeTab(Page *page)
{
    if (!page || !areas.contains(page))
        return;
    if (ownPages.size() < 2) {
        close();
        return;
    }
    // A first screen on show is recorded (pushed) before the list is kept.
    page->recordFirstScreen();
    closed->push(page->record(), tabs->indexOf(page));
    closePage(page);
}

Page *BrowserWindow::reopenClosedTab()
{
    const std::optional<ClosedTabs::Tab> tab = closed->pop();
    if (!tab)
        return nullptr;
    Page *page = makePage(tab->position);
    // Shown first, so that all it does from here on is on show.
    showPage(page);
    page->restore(tab->page);
    return page;
}

void BrowserWindow::cycleTabs(int step)
{
    const int count = tabs->count();
    if (count < 2)
        return;
    const int at = tabs->indexOf(current);
    showPage(pageAt(((at + step) % count + count) % count));
}

void BrowserWindow::chooseTab(int number)
{
    const int index = number >= 9 ? tabs->count() - 1 : number - 1;
    if (index >= 0 && index < tabs->count())
        showPage(pageAt(index));
}

void BrowserWindow::makeTabActions()
{
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) { showPage(pageAt(index)); });
    connect(tabs, &QTabBar::tabCloseRequested, this, [this](int index) { closeTab(pageAt(index)); });
    connect(tabs, &PageTabs::tabMenuRequested, this, &BrowserWindow::showTabMenu);
    connect(tabs, &PageTabs::tabDraggedOut, this, &BrowserWindow::tabDraggedOut);

    connect(ui->actionNewTab, &QAction::triggered, this, &BrowserWindow::newTab);
    connect(ui->actionNewWindow, &QAction::triggered, this, &BrowserWindow::newWindowRequested);
    connect(ui->actionCloseTab, &QAction::triggered, this, [this] { closeTab(current); });
    connect(ui->actionReopenClosedTab, &QAction::triggered, this, &BrowserWindow::reopenClosedTab);
    connect(closed, &ClosedTabs::availabilityChanged, ui->actionReopenClosedTab, &QAction::setEnabled);
    // The tab bar takes no focus: moving the current tab is in the File
    // menu too, for the keyboard, with the tab menu's entries.
    auto *move = new QMenu(tr("&Move Tab to"), ui->menuFile);
    move->setObjectName(QStringLiteral("menuMoveTab"));
    const QList<QAction *> fileEntries = ui->menuFile->actions();
    const qsizetype reopenAt = fileEntries.indexOf(ui->actionReopenClosedTab);
    ui->menuFile->insertMenu(reopenAt >= 0 && reopenAt + 1 < fileEntries.size() ? fileEntries.at(reopenAt + 1) : nullptr,
                             move);
    connect(move, &QMenu::aboutToShow, this, [this, move] {
        move->clear();
        // The tab current when the entry is chosen.
        addMoveEntries(move, [this] { return current; }, tr("&New Window"), QStringLiteral("%1"));
    });

    // Bound once for the window, whatever has the focus in it; none of its
    // fields or views takes these keys for itself.
    const auto windowAction = [this](const char *name, const QList<QKeySequence> &keys, auto act) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, act);
    };
    // Shift+Tab comes as Backtab.
    windowAction("actionNextTab", {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
                 [this] { cycleTabs(1); });
    windowAction("actionPreviousTab",
                 {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                  QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
                 [this] { cycleTabs(-1); });
    static constexpr std::array<const char *, 9> names{"actionTab1", "actionTab2", "actionTab3",
                                                       "actionTab4", "actionTab5", "actionTab6",
                                                       "actionTab7", "actionTab8", "actionTab9"};
    for (int number = 1; number <= 9; ++number)
        windowAction(names[number - 1], {QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + number))},
                     [this, number] { chooseTab(number); });
}

void BrowserWindow::tabDraggedOut(int index, const QPoint &globalPos)
{
    Page *page = pageAt(index);
    // Let go over its own window, the tab stays (most likely a slip).
    if (!page || frameGeometry().contains(globalPos))
        return;
    // Over another window of the program it goes there, else into a new one.
    BrowserWindow *to = nullptr;
    for (BrowserWindow *other : otherWindows ? otherWindows() : QList<BrowserWindow *>()) {
        if (other && other != this && other->isVisible() && other->frameGeometry().contains(globalPos)) {
            to = other;
            break;
        }
    }
    emit moveTabRequested(page, to);
}

void BrowserWindow::showTabMenu(int index, const QPoint &globalPos)
{
    const QPointer<Page> page = pageAt(index);
    if (!page)
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tabMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr("&Close Tab")), &QAction::triggered, this, [this, page] { closeTab(page); });
    QAction *reopen = menu->addAction(tr("&Reopen Closed Tab"));
    reopen->setEnabled(!closed->isEmpty());
    connect(reopen, &QAction::triggered, this, &BrowserWindow::reopenClosedTab);
    menu->addSeparator();
    addMoveEntries(menu, [page] { return page.data(); }, tr("&Move to New Window"), tr("Move to %1"));
    menu->popup(globalPos);
}

void BrowserWindow::addMoveEntries(QMenu *menu, const std::function<Page *()> &page, const QString &newWindowText,
                                   const QString &otherWindowText)
{
    QAction *toNew = menu->addAction(newWindowText);
    toNew->setObjectName(QStringLiteral("actionMoveTabToNewWindow"));
    connect(toNew, &QAction::triggered, this, [this, page] {
        if (Page *moving = page())
            emit moveTabRequested(moving, nullptr);
    });
    const QList<BrowserWindow *> others = otherWindows ? otherWindows() : QList<BrowserWindow *>();
    for (BrowserWindow *other : others) {
        if (!other || other == this)
            continue;
        // A title is server text: no mnemonic of it, and not megabytes long.
        QString title = other->windowTitle();
        if (title.size() > 80)
            title = title.left(title.at(79).isHighSurrogate() ? 79 : 80) + QChar(0x2026);
        title.replace(u'&', QStringLiteral("&&"));
        const QPointer<BrowserWindow> to = other;
        QAction *toOther = menu->addAction(otherWindowText.arg(title));
        toOther->setObjectName(QStringLiteral("actionMoveTabToWindow"));
        connect(toOther, &QAction::triggered, this, [this, page, to] {
            if (Page *moving = page(); moving && to)
                emit moveTabRequested(moving, to);
        });
    }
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
