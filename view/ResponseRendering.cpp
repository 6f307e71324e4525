#include "app/AppDelegate.h"

#include "gopher/GopherAddress.h"
#include "view/MenuDetection.h"
#include "view/PageBuilder.h"
#include "view/PageRendering.h"
#include "view/SearchLink.h"
#include "view/SearchSheetWindow.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTextDocument>
#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

// Notes the raw link under a mouse release on the page view; the view emits
// anchorClicked while it handles that release.
class LinkClickRecorder : public QObject {
public:
    explicit LinkClickRecorder(QTextBrowser *view) : QObject(view), view(view)
    {
        view->viewport()->installEventFilter(this);
    }

    QString link;
    int index = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            link = view->anchorAt(pos);
            index = view->cursorForPosition(pos).position();
            // Forget it once the release has been handled.
            QTimer::singleShot(0, this, [this] {
                link.clear();
                index = -1;
            });
        }
        return false;
    }

private:
    QTextBrowser *view;
};

namespace {

// Frees a page away from the main thread: taking a document of a million
// items apart takes seconds.
void disposeOfPage(QTextDocument *page)
{
    // Nothing may still be on its way to it or its layout on this thread.
    for (QObject *child : page->children())
        QCoreApplication::removePostedEvents(child);
    QCoreApplication::removePostedEvents(page);
    page->setParent(nullptr);
    page->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([page] { delete page; });
}

} // namespace

void AppDelegate::showPage(QTextDocument *page)
{
    // The view frees only the document it made itself; earlier pages are ours.
    QTextDocument *old = contentView->document();
    const bool ours = old && old != page && old->parent() == contentView;
    page->setParent(contentView);
    contentView->setDocument(page);
    if (ours)
        disposeOfPage(old);
}

void AppDelegate::clearPage()
{
    QTextDocument *old = contentView->document();
    if (!old || old->parent() != contentView) {
        contentView->clear();
        return;
    }
    // Emptied in place, a page would be taken apart here and now.
    showPage(new QTextDocument);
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

    // 4.-8. Decode, test and render, off the main thread; the load goes on
    // (spinner, disabled buttons) until the page is shown. A clean-up in the
    // meantime cancels the build and drops its result.
    const float megabytes = float(double(totalBytesReceived) / 1024.0 / 1024.0);
    const View::PageStyle style = View::pageStyle(contentView->palette());
    if (!pageBuilder)
        pageBuilder = new PageBuilder(this);
    pageBuilder->start(receivedData, style, [this, megabytes](View::BuiltPage page) {
        if (page.tooManyItems) {
            connectionFailed(EFBIG, QStringLiteral("Menu too large"));
            contentView->setPlainText(QStringLiteral("This menu has more than %L1 items, too many to show as a page.")
                                          .arg(View::MaxMenuItems));
            return;
        }
        if (!page.document) {
            connectionFailed(ENOMEM, QStringLiteral("Out of memory"));
            return;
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

        showPage(page.document);
        if (page.menu) {
            linkCount = page.links;
            statusLabel->setText(QString::asprintf("Connected! Size: %.2f MB, Links: %ld", double(megabytes),
                                                   long(linkCount)));
        } else {
            linkCount = 0;
            statusLabel->setText(QString::asprintf("Connected! Size: %.2f MB", double(megabytes)));
        }
    });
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

    // Link clicks of the page view. The view passes a QUrl, which would
    // rewrite targets such as "gophersearch://h||70||/x"; the raw target is
    // read from the document instead.
    linkClickRecorder = new LinkClickRecorder(contentView);
    connect(contentView, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        QString link = linkClickRecorder->link;
        int index = linkClickRecorder->index;
        if (link.isEmpty()) {
            // Keyboard activation: the view selects the link it activates.
            const QTextCursor cursor = contentView->textCursor();
            link = cursor.charFormat().anchorHref();
            index = cursor.selectionStart();
        }
        if (link.isEmpty())
            link = url.toString();
        textViewClickedOnLink(contentView, link, index);
    });
}

void AppDelegate::showSearchPanel()
{
    beginSheet(SearchSheetWindow);
    QTimer::singleShot(0, SearchSheetWindow, [this] { SearchTermField->setFocus(Qt::OtherFocusReason); });
}

void AppDelegate::SendSearchClicked()
{
    SearchSheetWindow->done(1);
    const QString query = SearchTermField->text();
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
