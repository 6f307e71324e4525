/*
 * Keeps the address, query and running flag of each attached page's last load, and sets Reload and
 * Stop by those of the current page. The page's load signals write this state; the actions and
 * public slots read it through stateOf. A signal from a page in the background changes only that
 * page's state, so showCurrentPage has to be called when another page becomes current. A page must
 * be attached before it loads, or the loadStarted that gives Reload its address is missed.
 */
#include "loading/LoadControl.h"

#include "page/Page.h"
#include "window/Menus.h"

#include <QAction>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

// What one page's Reload and Stop act on: the address and query of its last
// load, and whether that load runs. A child of its page, so it goes with it.
class LoadControl::PageLoadState : public QObject {
public:
    explicit PageLoadState(Page *page) : QObject(page) {}

    QString address;
    std::optional<QString> searchQuery;
    bool loading = false;
};

LoadControl::LoadControl(QMainWindow *window, QWidget *before, PageAction::CurrentPage currentPage, QObject *parent)
    : QObject(parent), current(std::move(currentPage))
{
    QMenu *view = Menus::menu(window, "menuView", tr("&View"));
    reloadAction = view->addAction(tr("&Reload"));
    reloadAction->setObjectName(QStringLiteral("actionReload"));
    // F5 and Ctrl+R on every desktop; the standard keys may add others.
    QList<QKeySequence> reloadKeys{QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)};
    // Where the platform's Refresh keys include F5 or Ctrl+R, the test keeps them from being
    // listed twice.
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Refresh)) {
        if (!reloadKeys.contains(key))
            reloadKeys.append(key);
    }
    reloadAction->setShortcuts(reloadKeys);
    reloadAction->setEnabled(false);

    stopAction = view->addAction(tr("&Stop"));
    stopAction->setObjectName(QStringLiteral("actionStop"));
    stopAction->setShortcuts(QKeySequence::Cancel);
    stopAction->setEnabled(false);

    const auto hasAddress = [this](const Page &page) {
        const PageLoadState *state = stateOf(&page);
        return state && !state->address.isEmpty();
    };
    const auto loads = [this](const Page &page) {
        const PageLoadState *state = stateOf(&page);
        return state && state->loading;
    };
    // reloadPage and stopPage test these conditions again, since the public slots reach them
    // without a PageAction.
    new PageAction(reloadAction, current, hasAddress, [this](Page &page) { reloadPage(page); }, this);
    auto *stopOnPage = new PageAction(stopAction, current, loads, [this](Page &page) { stopPage(page); }, this);

    // The Stop button stands at the end of the toolbar row, after Go.
    stopButton = new QPushButton(tr("Stop"));
    stopButton->setObjectName(QStringLiteral("StopButton"));
    stopButton->setAccessibleName(tr("Stop"));
    stopButton->setToolTip(tr("Stop loading (Escape)"));
    stopButton->setFocusPolicy(Qt::TabFocus);
    stopButton->setEnabled(false);
    // With `before` at index 3 the button goes in at 4; indexOf gives -1 for a widget outside the
    // row, which puts the button first.
    if (auto *row = window->findChild<QHBoxLayout *>(QStringLiteral("toolbarLayout")))
        row->insertWidget(row->indexOf(before) + 1, stopButton);
    connect(stopButton, &QPushButton::clicked, stopOnPage, &PageAction::trigger);
}

void LoadControl::attachPage(Page *page)
{
    auto *state = new PageLoadState(page);
    states.insert(page, state);
    // The key is a bare pointer, and a later page may be created at the same address, so the entry
    // must go with its page.
    connect(page, &QObject::destroyed, this, [this, page] { states.remove(page); });
    connect(page, &Page::loadStarted, state,
            [this, page, state](const QString &started, const std::optional<QString> &query) {
                state->address = started;
                state->searchQuery = query;
                state->loading = true;
                if (page == current())
                    showCurrentPage();
            });
    // The address and query stay, so Reload still works after a failure. A response handed over as
    // too large emits neither signal: its load counts as running, and Stop stays enabled, until
    // stopPage.
    const auto ended = [this, page, state] {
        state->loading = false;
        if (page == current())
            showCurrentPage();
    };
    connect(page, &Page::loadFinished, state, ended);
    connect(page, &Page::loadFailed, state, ended);
}

// Null for no page, for one never attached and for one already destroyed, so callers test the
// result.
LoadControl::PageLoadState *LoadControl::stateOf(const Page *page) const
{
    return page ? states.value(page).data() : nullptr;
}

void LoadControl::showCurrentPage()
{
    const PageLoadState *state = stateOf(current());
    reloadAction->setEnabled(state && !state->address.isEmpty());
    const bool loading = state && state->loading;
    stopAction->setEnabled(loading);
    stopButton->setEnabled(loading);
}

bool LoadControl::isLoading() const
{
    const PageLoadState *state = stateOf(current());
    return state && state->loading;
}

void LoadControl::reload()
{
    if (Page *page = current())
        reloadPage(*page);
}

void LoadControl::stop()
{
    if (Page *page = current())
        stopPage(*page);
}

void LoadControl::reloadPage(Page &page)
{
    const PageLoadState *state = stateOf(&page);
    if (!state || state->address.isEmpty())
        return;
    // Copies: the start of the load sets them anew.
    const QString again = state->address;
    // loadStarted is emitted inside loadAgain, which holds both arguments by reference while the
    // handler in attachPage assigns to the state.
    const std::optional<QString> query = state->searchQuery;
    page.loadAgain(again, query);
}

void LoadControl::stopPage(Page &page)
{
    PageLoadState *state = stateOf(&page);
    if (!state || !state->loading)
        return;
    // The page's clean-up drops the connection, its time-out and what has
    // arrived; the controls come back as after a failure, with no failure.
    page.cleanupConnection();
    page.endLoad(Page::LoadEnd::Stopped);
    page.setStatusText(stoppedText());
    // endLoad emits neither loadFinished nor loadFailed, so the flag is cleared by hand; otherwise
    // Stop would stay enabled.
    state->loading = false;
    if (&page == current())
        showCurrentPage();
    emit stopped();
}
