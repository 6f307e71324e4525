#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "items/ItemActions.h"
#include "view/MenuDetection.h"
#include "view/PageRendering.h"
#include "view/PageViewInput.h"
#include "view/SearchLink.h"
#include "view/SearchSheetWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <unistd.h>

void AppDelegate::showPage(QTextDocument *page)
{
    // The view frees only the document it made itself; earlier pages are ours.
    QTextDocument *old = contentView->document();
    const bool ours = old && old != page && old->parent() == contentView;
    page->setParent(contentView);
    contentView->setDocument(page);
    if (ours)
        delete old;
}

void AppDelegate::connectionFinished()
{
    // 1. Close the connection; the socket and the bytes stay until the next start.
    streamClosed = true;
    if (inputStream)
        inputStream->close();
    if (peerWatchFd >= 0) {
        ::close(peerWatchFd);
        peerWatchFd = -1;
    }

    // 2. Status area and buttons.
    loadingSpinner->setRange(0, 1);
    loadingSpinner->setValue(0);
    loadingSpinner->hide();
    goButton->setEnabled(true);
    connectedImage->show();
    failedImage->hide();
    HomeButton->setEnabled(true);
    updateHistoryButtons();

    // 3. The first page after start-up is neither pushed nor recorded.
    if (!defaultsave) {
        defaultsave = true;
    } else {
        if (savetohistory) {
            pushToHistory(addressBar->text());
            savetohistory = false;
        }
        writeHistoryEntry(addressBar->text());
    }

    // 4.-8. Decode, test and render.
    const QString text = View::decodeResponse(receivedData);
    const float megabytes = float(double(totalBytesReceived) / 1024.0 / 1024.0);
    const View::PageStyle style = View::pageStyle(contentView->palette());
    auto *page = new QTextDocument;
    const bool menu = View::looksLikeGopherMenu(text);
    if (menu) {
        linkCount = View::renderMenu(*page, text, style);
        showPage(page);
        statusLabel->setText(QString::asprintf("Connected! Size: %.2f MB, Links: %ld", double(megabytes),
                                               long(linkCount)));
    } else {
        // A file (picture, archive, binary) gets a notice instead of noise.
        if (!itemActions || !itemActions->offerFile(receivedData, addressBar->text()))
            View::renderPlainText(*page, text, style);
        showPage(page);
        linkCount = 0;
        statusLabel->setText(QString::asprintf("Connected! Size: %.2f MB", double(megabytes)));
    }
    if (itemActions)
        itemActions->pageShown(menu ? text : QString(), menu, addressBar->text());
    emit loadFinished();
}

bool AppDelegate::textViewClickedOnLink(QTextBrowser *, const QString &link, int)
{
    if (View::isSearchLink(link)) {
        if (const auto search = View::splitSearchLink(link)) {
            pendingSearchHost = search->host;
            pendingSearchPort = search->port;
            pendingSearchSelector = search->selector;
            showSearchPanel();
        }
        return true;
    }
    addressBar->setText(link);
    goClicked();
    return true;
}

void AppDelegate::loadSearchSheet()
{
    SearchSheetWindow = new ::SearchSheetWindow(window);
    SearchTermField = SearchSheetWindow->SearchTermField;
    SendSearchButton = SearchSheetWindow->SendSearchButton;
    CancelSearchButton = SearchSheetWindow->CancelSearchButton;
    connect(SendSearchButton, &QPushButton::clicked, this, &AppDelegate::SendSearchClicked);
    connect(CancelSearchButton, &QPushButton::clicked, this, &AppDelegate::CancelSearchClicked);
    connect(SearchSheetWindow, &QDialog::finished, this, &AppDelegate::searchSheetDidEnd);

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
    beginSheet(SearchSheetWindow);
    QTimer::singleShot(0, SearchSheetWindow, [this] { SearchTermField->setFocus(Qt::OtherFocusReason); });
}

void AppDelegate::SendSearchClicked()
{
    SearchSheetWindow->done(1);
    // The field shows a pasted TAB or line break as a space; so it is sent.
    const QString query = Gopher::asShownOnOneLine(SearchTermField->text());
    if (query.isEmpty())
        return;
    addressBar->setText(Gopher::buildURLForHost(pendingSearchHost, pendingSearchPort, pendingSearchSelector));
    connectToHost(pendingSearchHost, pendingSearchPort, pendingSearchSelector, query);
}

void AppDelegate::CancelSearchClicked()
{
    SearchSheetWindow->done(0);
}

void AppDelegate::searchSheetDidEnd(int)
{
    SearchSheetWindow->hide();
}
