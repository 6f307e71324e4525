#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"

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
    loadURL(text);
    savetohistory = true;
}

void AppDelegate::homeClicked()
{
    addressBar->setText(homeAddress);
    loadURL(homeAddress);
}

void AppDelegate::backClicked()
{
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

void AppDelegate::loadAgain(const QString &address, const std::optional<QString> &searchQuery)
{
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
    if (!pageOnShow)
        return;
    pageOnShow = false;
    if (pageEntry >= 0 && pageEntry < historyPlaces.size())
        historyPlaces[pageEntry] = View::placeIn(contentView);
    pageEntry = -1;
}

void AppDelegate::recordShownPage(const QString &address)
{
    if (!defaultsave) {
        defaultsave = true;
    } else {
        if (savetohistory) {
            pushToHistory(address);
            savetohistory = false;
            loadEntry = historyIndex;
        }
        writeHistoryEntry(address);
    }
    pageOnShow = true;
    pageEntry = loadEntry;
}
