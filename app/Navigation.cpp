#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"
#include "gopher/SelectorAbove.h"
#include "items/ItemActions.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

bool AppDelegate::open(const QString &text, const std::optional<QString> &query, const Opening &how)
{
    if (text.isEmpty())
        return false;
    const bool typed = how.reading == Reading::Typed;
    // The bar shows what is loaded; typed text that reads the same either
    // way stays marked as typed, so that Go reads it so again.
    const auto showInBar = [this](const QString &shown, bool asTyped) {
        if (addressBar->text() != shown)
            addressBar->setText(shown);
        addressBar->setModified(asTyped);
    };
    // Web addresses go where "URL:" links go; other schemes are refused.
    if (how.reading != Reading::Loaded && !Gopher::otherScheme(text).isEmpty()) {
        showInBar(text, typed);
        itemActions->openOtherScheme(text);
        return false;
    }
    const Gopher::Request request =
        typed ? Gopher::readAddress(text) : Gopher::Request{Gopher::parseAddress(text), std::nullopt, std::nullopt};
    const Gopher::Address &item = request.address;
    // A standard URL shows as Quillmere's form (a search as its item, without
    // the query), which is what completion records and Back loads again; so
    // does an address written by the program, and one with selector markers
    // (an older version's form), so that what is recorded is today's form.
    // Other typed text stays as typed: it reads the same in either reading.
    // What a load was started for before is that form already.
    const bool rewrite = how.reading == Reading::Stored
        || (typed && (request.type || Gopher::carriesSelectorMarker(text)));
    const QString address = rewrite ? Gopher::buildAddress(item) : text;
    showInBar(address, typed && !rewrite);
    const std::optional<QString> searchQuery = query ? query : request.query;
    if (request.type == u'7' && searchQuery.value_or(QString()).isEmpty()) {
        searchPrompt.ask(item);
        return false;
    }

    // The page on show is left first: its first screen is recorded under
    // the rule of the load that brought it.
    leavePage();
    if (how.record == Record::Push)
        savetohistory = true;
    if (how.record == Record::Move)
        backForward.moveTo(how.entry);
    startTransfer(item.host, item.port, item.selector, searchQuery, address);
    loadEntry = how.entry;
    // Back and Forward return to where the reader was on the entry's page
    // (kept as the page on show was left, above).
    loadPlace = how.record == Record::Move ? std::optional(backForward.place(how.entry)) : how.place;
    // The transfer has closed Back and Forward; a load reached by them keeps
    // them usable from its entry.
    if (how.record == Record::Move)
        updateHistoryButtons();
    return true;
}

void AppDelegate::goClicked()
{
    open(addressBar->text(), std::nullopt,
         {addressBar->isModified() ? Reading::Typed : Reading::Stored, Record::Push});
}

void AppDelegate::homeClicked()
{
    // The home setting is the address of a page the program showed.
    open(homeAddress, std::nullopt, {Reading::Stored, Record::Keep});
}

void AppDelegate::backClicked()
{
    // Pushed first: Back leads from it.
    recordFirstScreen();
    if (!backForward.canGoBack())
        return;
    const BackForwardList::Entry entry = backForward.previous();
    open(backForward.address(entry), std::nullopt, {Reading::Loaded, Record::Move, entry});
}

void AppDelegate::forwardClicked()
{
    recordFirstScreen();
    if (!backForward.canGoForward())
        return;
    const BackForwardList::Entry entry = backForward.next();
    open(backForward.address(entry), std::nullopt, {Reading::Loaded, Record::Move, entry});
}

void AppDelegate::pushToHistory(const QString &address)
{
    // The page on show and the load under way hold their entries by id: an
    // entry cut off or dropped here leaves them holding none.
    backForward.push(address);
    updateHistoryButtons();
}

void AppDelegate::updateHistoryButtons()
{
    BackButton->setEnabled(backForward.canGoBack());
    ForwardButton->setEnabled(backForward.canGoForward());
}

void AppDelegate::upClicked()
{
    if (loadAddress.isEmpty())
        return;
    const Gopher::Address page = Gopher::parseAddress(loadAddress);
    // Opened as a link is.
    if (const std::optional<QString> above = Gopher::selectorAbove(page.selector))
        open(Gopher::buildAddress({page.host, page.port, *above, page.scheme}), std::nullopt, {Reading::Stored, Record::Push});
}

void AppDelegate::rootClicked()
{
    if (loadAddress.isEmpty())
        return;
    const Gopher::Address page = Gopher::parseAddress(loadAddress);
    if (Gopher::isRootSelector(page.selector))
        return;
    open(Gopher::buildAddress({page.host, page.port, QString(), page.scheme}), std::nullopt, {Reading::Stored, Record::Push});
}

void AppDelegate::updateUpActions(const QString &address)
{
    const bool above = !address.isEmpty() && !Gopher::isRootSelector(Gopher::parseAddress(address).selector);
    mainUi->actionUp->setEnabled(above);
    mainUi->actionRoot->setEnabled(above);
}

void AppDelegate::loadAgain(const QString &address, const std::optional<QString> &searchQuery)
{
    recordFirstScreen();
    const std::int64_t entry = loadEntry;
    const std::optional<View::PagePlace> place = pageOnShow ? View::placeIn(contentView) : loadPlace;
    // The bar shows what is loaded, not typing that was never sent.
    open(address, searchQuery, {Reading::Loaded, Record::Keep, entry, place});
}

void AppDelegate::leavePage()
{
    recordFirstScreen();
    if (!pageOnShow)
        return;
    pageOnShow = false;
    backForward.setPlace(pageEntry, View::placeIn(contentView));
    pageEntry = BackForwardList::NoEntry;
}

void AppDelegate::recordShownPage(const QString &address)
{
    firstScreenOnShow = false;
    if (savetohistory) {
        pushToHistory(address);
        savetohistory = false;
        loadEntry = backForward.current();
    }
    // The first page after start-up is on the back/forward list like any
    // other, so that Back returns to it, but not in the visit history, which
    // the home page would otherwise fill at every start.
    if (defaultsave)
        writeHistoryEntry(address);
    defaultsave = true;
    pageOnShow = true;
    pageEntry = loadEntry;
}

void AppDelegate::recordFirstScreen()
{
    // The reader has seen the page and may have used its links before the
    // rest was built. A load that ends without its page (stopped, failed,
    // refused) takes its first screen with it and records nothing.
    if (firstScreenOnShow)
        recordShownPage(loadAddress);
}
