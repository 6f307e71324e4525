/*
 * Hands clicks, links and search sheet events to the object that does the work: currentPage for
 * moves between pages, mainWindow for goClicked and the state of the history buttons,
 * searchPrompt() for the sheet. The methods decide almost nothing themselves, so a change in
 * behaviour belongs in the object called. Both pointers are used as they stand and must be set
 * before these methods run.
 */
#include "app/AppDelegate.h"

#include "navigation/UpActions.h"
#include "view/SearchSheetWindow.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

bool AppDelegate::open(const QString &text, const std::optional<QString> &query, const Opening &how)
{
    return currentPage->open(text, query, how);
}

void AppDelegate::goClicked()
{
    mainWindow->go();
}

void AppDelegate::homeClicked()
{
    // The home setting is the address of a page the program showed.
    open(homeAddress, std::nullopt, {Reading::Stored, Record::Keep});
}

void AppDelegate::backClicked()
{
    currentPage->back();
}

void AppDelegate::forwardClicked()
{
    currentPage->forward();
}

void AppDelegate::pushToHistory(const QString &address)
{
    currentPage->pushToHistory(address);
}

void AppDelegate::updateHistoryButtons()
{
    mainWindow->showBackForward();
}

void AppDelegate::upClicked()
{
    UpActions::goUp(*currentPage);
}

void AppDelegate::rootClicked()
{
    UpActions::goRoot(*currentPage);
}

void AppDelegate::loadAgain(const QString &address, const std::optional<QString> &searchQuery)
{
    // The bar shows what is loaded, not typing that was never sent.
    currentPage->loadAgain(address, searchQuery);
}

// The view and the number are left unused: the link goes to the current page, whichever view
// reported it, and that page's answer is returned.
bool AppDelegate::textViewClickedOnLink(QTextBrowser *, const QString &link, int)
{
    return currentPage->linkClicked(link);
}

void AppDelegate::loadSearchSheet()
{
    // The current page's sheet; the window places it.
    SearchSheetWindow = searchPrompt().sheet();
    // These point into the sheet, so they hold good only while it lives.
    SearchTermField = SearchSheetWindow->SearchTermField;
    SendSearchButton = SearchSheetWindow->SendSearchButton;
    CancelSearchButton = SearchSheetWindow->CancelSearchButton;
}

void AppDelegate::showSearchPanel()
{
    searchPrompt().show();
}

void AppDelegate::SendSearchClicked()
{
    searchPrompt().send();
}

void AppDelegate::CancelSearchClicked()
{
    searchPrompt().cancel();
}

void AppDelegate::searchSheetDidEnd(int returnCode)
{
    searchPrompt().sheetEnded(returnCode);
}
