#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"
#include "gopher/SelectorAbove.h"
#include "items/ItemActions.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

namespace {
constexpr qsizetype kBackForwardLimit = 20;
}

void AppDelegate::goClicked()
{
    const QString text = addressBar->text();
    if (text.isEmpty())
        return;
    if (goToAddress(text, addressBar->isModified()))
        savetohistory = true;
}

bool AppDelegate::goToAddress(const QString &text, bool typed)
{
    // Web addresses go where "URL:" links go; other schemes are refused.
    if (!Gopher::otherScheme(text).isEmpty()) {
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
    const bool rewrite = request.type || !typed || Gopher::carriesSelectorMarker(text);
    const QString shown = rewrite ? Gopher::buildURLForHost(item.host, item.port, item.selector) : text;
    if (addressBar->text() != shown)
        addressBar->setText(shown);
    if (request.type == u'7' && request.query.value_or(QString()).isEmpty()) {
        pendingSearchHost = item.host;
        pendingSearchPort = item.port;
        pendingSearchSelector = item.selector;
        showSearchPanel();
        return false;
    }
    connectToHost(item.host, item.port, item.selector, request.query);
    return true;
}

void AppDelegate::homeClicked()
{
    // The home setting is the address of a page the program showed.
    goToAddress(homeAddress, false);
}

void AppDelegate::backClicked()
{
    // Pushed first: Back leads from it.
    recordFirstScreen();
    if (historyIndex <= 0)
        return;
    --historyIndex;
    const QString entry = history.at(historyIndex);
    addressBar->setText(entry);
    loadURL(entry);
    loadEntry = historyIndex;
    loadPlace = historyPlaces.value(historyIndex);
    updateHistoryButtons();
}

void AppDelegate::forwardClicked()
{
    recordFirstScreen();
    if (historyIndex >= history.size() - 1)
        return;
    ++historyIndex;
    const QString entry = history.at(historyIndex);
    addressBar->setText(entry);
    loadURL(entry);
    loadEntry = historyIndex;
    loadPlace = historyPlaces.value(historyIndex);
    updateHistoryButtons();
}

void AppDelegate::pushToHistory(const QString &address)
{
    if (historyIndex < history.size() - 1) {
        history.erase(history.begin() + historyIndex + 1, history.end());
        historyPlaces.resize(history.size());
        for (std::int64_t *entry : {&pageEntry, &loadEntry}) {
            if (*entry >= history.size())
                *entry = -1;
        }
    }
    history.append(address);
    historyPlaces.append(View::PagePlace());
    if (history.size() > kBackForwardLimit) {
        history.removeFirst();
        historyPlaces.removeFirst();
        // The entries after it have moved up one.
        for (std::int64_t *entry : {&pageEntry, &loadEntry}) {
            if (*entry >= 0)
                --*entry;
        }
    }
    historyIndex = history.size() - 1;
    updateHistoryButtons();
}

void AppDelegate::updateHistoryButtons()
{
    BackButton->setEnabled(historyIndex > 0);
    ForwardButton->setEnabled(historyIndex < std::int64_t(history.size()) - 1);
}

void AppDelegate::upClicked()
{
    if (loadAddress.isEmpty())
        return;
    const Gopher::Address page = Gopher::parseAddress(loadAddress);
    if (const std::optional<QString> above = Gopher::selectorAbove(page.selector))
        textViewClickedOnLink(contentView, Gopher::buildURLForHost(page.host, page.port, *above), 0);
}

void AppDelegate::rootClicked()
{
    if (loadAddress.isEmpty())
        return;
    const Gopher::Address page = Gopher::parseAddress(loadAddress);
    if (Gopher::isRootSelector(page.selector))
        return;
    textViewClickedOnLink(contentView, Gopher::buildURLForHost(page.host, page.port, QString()), 0);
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
    addressBar->setText(address);
    if (searchQuery) {
        const Gopher::Address parsed = Gopher::parseAddress(address);
        connectToHost(parsed.host, parsed.port, parsed.selector, searchQuery);
    } else {
        loadURL(address);
    }
    loadEntry = entry;
    loadPlace = place;
}

void AppDelegate::leavePage()
{
    recordFirstScreen();
    if (!pageOnShow)
        return;
    pageOnShow = false;
    if (pageEntry >= 0 && pageEntry < historyPlaces.size())
        historyPlaces[pageEntry] = View::placeIn(contentView);
    pageEntry = -1;
}

void AppDelegate::recordShownPage(const QString &address)
{
    firstScreenOnShow = false;
    if (savetohistory) {
        pushToHistory(address);
        savetohistory = false;
        loadEntry = historyIndex;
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
