#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"
#include "items/ItemActions.h"
#include "view/MenuDetection.h"
#include "view/PageBuilder.h"
#include "view/PagePlace.h"
#include "view/PageRendering.h"
#include "view/PageView.h"
#include "view/PageViewInput.h"
#include "view/SearchLink.h"
#include "view/SearchSheetWindow.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>
#include <cerrno>
#include <memory>

void AppDelegate::showPage(QTextDocument *page)
{
    contentView->showPage(page);
}

void AppDelegate::replaceFirstScreen(QTextDocument *page)
{
    contentView->replaceFirstScreen(page);
}

void AppDelegate::clearPage()
{
    contentView->clearPage();
}

void AppDelegate::connectionFinished()
{
    // 1. The transfer has closed its connection; it and the bytes stay until
    // the next start.

    // 3. Recording waits until the page is shown (below), or its first
    // screen is left for another page: a load that ends without one
    // (stopped while it is built, a menu of too many items, no memory for
    // it) records and pushes nothing. It records what the load was started
    // for, not what the bar says by then.
    const QString address = loadAddress;

    // 4.-8. Decode, test and render, off the main thread; the load goes on
    // (spinner, disabled buttons) until the page is shown. A clean-up in the
    // meantime cancels the build and drops its result.
    const float megabytes = float(double(totalBytesReceived) / 1024.0 / 1024.0);
    View::PageStyle style = View::pageStyle(contentView->palette());
    // A finger answer is text, whatever it looks like.
    style.asText = Gopher::schemeOf(address) == Gopher::Scheme::Finger;
    style.address = address;
    // The encoding chosen for the host, if any.
    style.encoding = View::storedEncoding(Gopher::parseAddress(address).host);
    if (contentView->lineWrapMode() != QTextEdit::NoWrap) {
        // Lines wrap at the view's width, counted while the page is built.
        // A large page will have a scroll bar that the view may not show now.
        style.pageWidth = contentView->viewport()->width();
        QScrollBar *bar = contentView->verticalScrollBar();
        if (!bar->isVisible() && contentView->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
            && receivedData.size() > View::FirstScreenBytes)
            style.pageWidth -= bar->sizeHint().width();
    }
    if (!pageBuilder)
        pageBuilder = new PageBuilder(this);
    // A large page shows its first screen while the rest is built; the load
    // goes on until the whole page replaces it.
    struct FirstScreen {
        QPointer<QTextDocument> document;
        View::PagePlace place; // where it was put
    };
    const auto firstScreen = std::make_shared<FirstScreen>();
    const auto showFirstScreen = [this, firstScreen](QTextDocument *first, bool menu) {
        // A file gets its notice at the end, never a screen of noise first.
        if (!menu && itemActions && itemActions->looksLikeFile(receivedData)) {
            PageView::disposeOfPage(first);
            return;
        }
        showPage(first);
        // Back, Forward, Reload: as near the reader's place as the first
        // screen reaches; the whole page takes them there.
        if (loadPlace)
            View::returnTo(contentView, *loadPlace);
        firstScreen->document = first;
        firstScreen->place = View::placeIn(contentView);
        firstScreenOnShow = true;
    };
    pageBuilder->start(receivedData, style, [this, megabytes, firstScreen, address](View::BuiltPage page) {
        const bool replacing = firstScreen->document && contentView->document() == firstScreen->document;
        // A reader who has moved on the first screen stays where they are.
        const bool untouched = !replacing || View::placeIn(contentView) == firstScreen->place;
        // No page: not even its first screen stays.
        if (replacing && !page.document)
            clearPage();
        // The whole page takes the place of its first screen.
        const auto show = [this, replacing](QTextDocument *document) {
            if (replacing)
                replaceFirstScreen(document);
            else
                showPage(document);
        };
        if (page.tooManyItems) {
            connectionFailed(EFBIG, QStringLiteral("Menu too large"));
            contentView->setPlainText(QStringLiteral("This menu has more than %L1 items, too many to show as a page.")
                                          .arg(View::MaxMenuItems));
            return;
        }
        if (!page.document) {
            connectionFailed(ENOMEM, QStringLiteral("Out of memory"));
            constexpr std::int64_t MB = 1024 * 1024;
            if (page.memoryNeeded > 0) {
                contentView->setPlainText(
                    QStringLiteral("This page would need about %L1 MB of memory, more than the %L2 MB left, "
                                   "too much to show as a page.")
                        .arg((page.memoryNeeded + MB - 1) / MB)
                        .arg(std::max<std::int64_t>(page.memoryLeft - View::MemoryReserve, 0) / MB));
            } else {
                contentView->setPlainText(QStringLiteral("There is not enough memory left to show this page."));
            }
            return;
        }
        // Unless its first screen was recorded already (by a Back or
        // Forward that had nowhere to go).
        if (!pageOnShow)
            recordShownPage(address);

        // 2. Status area and buttons.
        endLoad(LoadEnd::Shown);

        if (page.menu) {
            show(page.document);
            linkCount = page.links;
            statusLabel->setText(QString::asprintf("Connected! Size: %.2f MB, Links: %ld", double(megabytes),
                                                   long(linkCount)));
        } else {
            // A file (picture, archive, binary) gets a notice instead of noise.
            if (itemActions && itemActions->offerFile(receivedData, address)) {
                PageView::disposeOfPage(page.document);
                showPage(new QTextDocument);
            } else {
                show(page.document);
            }
            linkCount = 0;
            statusLabel->setText(QString::asprintf("Connected! Size: %.2f MB", double(megabytes)));
        }
        // Back, Forward and Reload: where the reader was on the page.
        if (loadPlace && untouched)
            View::returnTo(contentView, *loadPlace);
        if (itemActions)
            itemActions->pageShown(page.menuText, page.menu, address, page.latin1);
        emit loadFinished();
    }, showFirstScreen);
}

bool AppDelegate::textViewClickedOnLink(QTextBrowser *, const QString &link, int)
{
    if (View::isSearchLink(link)) {
        if (const auto search = View::splitSearchLink(link)) {
            searchPrompt.ask({search->host, search->port, search->selector,
                              search->tls ? Gopher::Scheme::Gophers : Gopher::Scheme::Gopher});
        }
        return true;
    }
    // Read as the program wrote it, and a Go.
    open(link, std::nullopt, {Reading::Stored, Record::Push});
    return true;
}

void AppDelegate::loadSearchSheet()
{
    searchPrompt.createSheet(window);
    SearchSheetWindow = searchPrompt.sheet();
    SearchTermField = SearchSheetWindow->SearchTermField;
    SendSearchButton = SearchSheetWindow->SendSearchButton;
    CancelSearchButton = SearchSheetWindow->CancelSearchButton;
    connect(&searchPrompt, &SearchPrompt::sheetRequested, this, &AppDelegate::beginSheet);
    // Not a Go: a search sent pushes nothing of its own.
    connect(&searchPrompt, &SearchPrompt::searchRequested, this, [this](const QString &address, const QString &query) {
        open(address, query, {Reading::Loaded, Record::Keep});
    });

    // Wrap at word boundaries only: breaking a long word anywhere costs Qt
    // time quadratic in its length (minutes for a 1 MB line); such a word
    // scrolls sideways instead.
    contentView->setWordWrapMode(QTextOption::WordWrap);

    // Link activation of the page view, with the raw link target: the view
    // passes a QUrl, which would rewrite targets such as
    // "gophersearch://h||70||/x".
    pageViewInput = new PageViewInput(contentView);
    connect(pageViewInput, &PageViewInput::linkActivated, this,
            [this](const QString &link, int index) { textViewClickedOnLink(contentView, link, index); });
}

void AppDelegate::showSearchPanel()
{
    searchPrompt.show();
}

void AppDelegate::SendSearchClicked()
{
    searchPrompt.send();
}

void AppDelegate::CancelSearchClicked()
{
    searchPrompt.cancel();
}

void AppDelegate::searchSheetDidEnd(int returnCode)
{
    searchPrompt.sheetEnded(returnCode);
}
