/*
 * Works out from the address of a page's last load whether a menu lies above it, and opens that
 * menu or the server's root. The page's content plays no part, so the actions are set as soon as a
 * load starts and stay usable if it fails.
 */
#include "navigation/UpActions.h"

#include "gopher/GopherAddress.h"
#include "gopher/SelectorAbove.h"
#include "page/Page.h"

#include <QAction>
#include <QMainWindow>

UpActions::UpActions(QMainWindow *window, PageAction::CurrentPage currentPage, QObject *parent)
    : QObject(parent), current(std::move(currentPage))
{
    up = window->findChild<QAction *>(QStringLiteral("actionUp"));
    root = window->findChild<QAction *>(QStringLiteral("actionRoot"));
    if (up)
        new PageAction(up, current, nullptr, &UpActions::goUp, this);
    // No condition is passed for either action; showAbove sets whether they are enabled.
    if (root)
        new PageAction(root, current, nullptr, &UpActions::goRoot, this);
    showCurrentPage();
}

void UpActions::attachPage(Page *page)
{
    connect(page, &Page::loadStarted, this, [this, page](const QString &address) {
        if (page == current())
            showAbove(address);
    });
}

void UpActions::showCurrentPage()
{
    const Page *page = current ? current() : nullptr;
    showAbove(page ? page->loadAddress() : QString());
}

void UpActions::showAbove(const QString &address)
{
    const bool above = !address.isEmpty() && !Gopher::isRootSelector(Gopher::parseAddress(address).selector);
    if (up)
        up->setEnabled(above);
    if (root)
        root->setEnabled(above);
}

void UpActions::goUp(Page &page)
{
    if (page.loadAddress().isEmpty())
        return;
    // Host, port and scheme are carried over, so going up from a gophers page stays on gophers.
    // With no selector above, nothing is opened.
    const Gopher::Address shown = Gopher::parseAddress(page.loadAddress());
    // Opened as a link is.
    if (const std::optional<QString> above = Gopher::selectorAbove(shown.selector))
        page.open(Gopher::buildAddress({shown.host, shown.port, *above, shown.scheme}), std::nullopt,
                  {Page::Reading::Stored, Page::Record::Push});
}

void UpActions::goRoot(Page &page)
{
    if (page.loadAddress().isEmpty())
        return;
    const Gopher::Address shown = Gopher::parseAddress(page.loadAddress());
    // Opening the root from itself would push a second entry for the same menu.
    if (Gopher::isRootSelector(shown.selector))
        return;
    page.open(Gopher::buildAddress({shown.host, shown.port, QString(), shown.scheme}), std::nullopt,
              {Page::Reading::Stored, Page::Record::Push});
}
