/*
 * Fills a submenu of View with one checkable action for each encoding and keeps the check on the
 * current page's choice. A triggered action hands its encoding to the page, then showChoice reads
 * the page's choice back, so none is stored here. The same refresh runs when the submenu opens,
 * when the followed page reports a change and when follow is called.
 */
#include "encoding/TextEncodingMenu.h"

#include "page/Page.h"
#include "window/Menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>

TextEncodingMenu::TextEncodingMenu(QMainWindow *window, PageAction::CurrentPage currentPage, QObject *parent)
    : QObject(parent), current(std::move(currentPage))
{
    QMenu *view = Menus::menu(window, "menuView", tr("&View"));
    submenu = view->addMenu(tr("Text &Encoding"));
    submenu->setObjectName(QStringLiteral("menuTextEncoding"));
    group = new QActionGroup(submenu);
    group->setExclusive(true);
    for (const View::TextEncoding encoding : View::textEncodings()) {
        QAction *item = submenu->addAction(View::encodingName(encoding));
        item->setObjectName(QStringLiteral("actionEncoding-") + View::encodingKey(encoding));
        item->setCheckable(true);
        group->addAction(item);
        // Any page with an address takes it: the page on show is read
        // again, a load under way reads it when its response is whole.
        new PageAction(
            item, current, [](const Page &page) { return !page.loadAddress().isEmpty(); },
            [encoding](Page &page) { page.chooseEncoding(encoding); }, this);
        // After the page has taken it or not: the check shows the page's.
        connect(item, &QAction::triggered, this, &TextEncodingMenu::showChoice);
        actions.append({encoding, item});
        if (encoding == View::TextEncoding::Automatic)
            submenu->addSeparator();
    }
    connect(submenu, &QMenu::aboutToShow, this, &TextEncodingMenu::showChoice);
    follow(current ? current() : nullptr);
}

QAction *TextEncodingMenu::action(View::TextEncoding encoding) const
{
    for (const auto &[each, item] : actions) {
        if (each == encoding)
            return item;
    }
    return nullptr;
}

void TextEncodingMenu::follow(Page *page)
{
    // Without this, pages followed earlier would go on calling showChoice. On the first call the
    // connection is empty and nothing happens.
    disconnect(followedChange);
    followed = page;
    if (page)
        followedChange = connect(page, &Page::encodingChanged, this, &TextEncodingMenu::showChoice);
    showChoice();
}

void TextEncodingMenu::showChoice()
{
    // Asks for the current page, not the followed one: the window must have switched pages before
    // it calls follow.
    const Page *page = current ? current() : nullptr;
    const View::TextEncoding chosen = page ? page->encoding() : View::TextEncoding::Automatic;
    // setChecked does not emit triggered, so this does not call itself again.
    for (const auto &[encoding, item] : actions)
        item->setChecked(encoding == chosen);
}
