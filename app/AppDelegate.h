#pragma once

#include "app/Browser.h"
#include "base/BuildSettings.h"
#include "gopher/Transfer.h"
#include "history/HistoryRecorder.h"
#include "page/BackForwardList.h"
#include "page/Page.h"
#include "page/PageStatus.h"
#include "page/SearchPrompt.h"
#include "update/Updater.h"
#include "view/PagePlace.h"
#include "view/PageView.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTcpSocket;
class QTextBrowser;
class QTextEdit;
class QTimer;
class QWidget;
class SearchSheetWindow;
class Bookmarks;
class Components;
class FailureNotice;
class FindActions;
class FindBar;
class HomeSetting;
class LoadControl;
class PageScroll;
class PageSource;
class PageZoom;
class UpActions;
class WindowTitle;
class BrowserWindow;

// The program's controller under its old names: a facade over the browser
// (app/Browser: the shared services and the windows), its first window
// (window/BrowserWindow) and that window's current page (page/Page). Its
// operations forward to them; its control fields point into the window, its
// per-page values are accessors of the current page, and its
// application-wide values are the browser's.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The shared services and the windows; first, as the names below bind
    // into it.
    const std::unique_ptr<Browser> browser = std::make_unique<Browser>();

    // ---- build settings, overridable before start-up (tests, command line) --
    QString &homeAddress = browser->homeAddress;
    // Replaces the home address for the first load only (desktop "open with").
    std::optional<QString> startAddress;

    // ---- main window and its controls (the browser's first window) ---------
    BrowserWindow *mainWindow = nullptr;
    QMainWindow *window = nullptr;
    QLineEdit *addressBar = nullptr;
    QPushButton *goButton = nullptr;
    QPushButton *BackButton = nullptr;
    QPushButton *HomeButton = nullptr;
    QPushButton *ForwardButton = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *connectedImage = nullptr;
    QLabel *failedImage = nullptr;
    QProgressBar *loadingSpinner = nullptr;
    // The current page's view.
    PageView *contentView() const { return currentPage ? currentPage->view() : nullptr; }

    // ---- the current page (page/): its load, list, prompt -----------------
    // The window's current page; its state is read through the accessors below.
    Page *page() const { return currentPage.get(); }

    // ---- transfer (page/PageLoad, app/TransferEvents.cpp) -----------------
    // The transfer of the load, running, or closed once it has finished (it
    // stays until the next start); none after a failure or clean-up.
    Gopher::Transfer *transfer() const { return currentPage->transfer(); }
    // The response of the last transfer that finished, and the bytes the
    // current or last one has received (Page::receivedData: valid until the
    // next load; Page::response() keeps them).
    const QByteArray &receivedData() const { return currentPage->receivedData(); }
    std::int64_t totalBytesReceived() const { return currentPage->totalBytesReceived(); }
    std::int64_t linkCount() const { return currentPage->linkCount(); }
    // Application-wide: every page reads them as a load starts (tests lower them).
    int &transferTimeoutMs = browser->transferTimeoutMs;
    // Error domain of the transfer time-out; the code is shown to the user.
    static constexpr long TimeoutErrorCode = Gopher::Transfer::TimeoutErrorCode;
    // The largest response held in memory and shown as a page; a larger one
    // goes to a file (responseTooLarge) or ends the load.
    static constexpr std::int64_t PageSizeLimit = Page::Limits().pageSizeLimit;
    std::int64_t &pageSizeLimit = browser->pageSizeLimit;

    // ---- back/forward list (page/) -----------------------------------------
    // With where the reader was on each entry's page: saved when the page is
    // left, returned to when Back, Forward or Reload shows it.
    BackForwardList &backForward() { return currentPage->backForward(); }
    // The addresses, oldest first, and the current position (-1 while empty).
    QStringList history() const { return currentPage->backForward().addresses(); }
    std::int64_t historyIndex() const { return currentPage->backForward().index(); }
    // A Go is owed its push: the next page shown goes onto the list.
    bool savetohistory() const { return currentPage->savetohistory(); }
    // A page has been shown since start-up (the first is not recorded).
    bool defaultsave() const { return currentPage->defaultsave(); }

    // ---- how a load is started (page/Page) --------------------------------
    using Reading = Page::Reading;
    using Record = Page::Record;
    using Opening = Page::Opening;
    using LoadEnd = Page::LoadEnd;

    // ---- the load under way, or the last one (page/) ----------------------
    // The address it was started for: what is recorded and pushed, whatever
    // the bar says by the time its page is shown.
    QString loadAddress() const { return currentPage->loadAddress(); }
    BackForwardList::Entry loadEntry() const { return currentPage->loadEntry(); }
    std::optional<View::PagePlace> loadPlace() const { return currentPage->loadPlace(); }
    bool pageOnShow() const { return currentPage->pageOnShow(); }
    BackForwardList::Entry pageEntry() const { return currentPage->pageEntry(); }
    bool firstScreenOnShow() const { return currentPage->firstScreenOnShow(); }

    // ---- search prompt (page/) ---------------------------------------------
    SearchPrompt &searchPrompt() { return currentPage->searchPrompt(); }
    // The search item waiting for its query, held by the prompt.
    QString &pendingSearchSelector() { return searchPrompt().pending().selector; }
    QString &pendingSearchHost() { return searchPrompt().pending().host; }
    std::int64_t &pendingSearchPort() { return searchPrompt().pending().port; }
    ::SearchSheetWindow *SearchSheetWindow = nullptr;
    QLineEdit *SearchTermField = nullptr;
    QPushButton *CancelSearchButton = nullptr;
    QPushButton *SendSearchButton = nullptr;

    // ---- visit history and its sheet (history/) ----------------------------
    // The history file and its queue, for the whole program.
    HistoryRecorder &historyRecorder = browser->historyRecorder;
    // The history file; tests point it at a temporary folder and a set clock.
    std::shared_ptr<HistoryStore> &historyStore = historyRecorder.store;
    // Pruning passes, visits that could not be written at once and rewrites
    // of a large file run here, one at a time, at the lowest thread priority.
    QThreadPool *const historyPrunePool = historyRecorder.queue();
    // Seconds on a steady clock, to tell a double click; tests replace it.
    std::function<double()> historyClickClock;
    // The main window's history sheet, and its controls.
    class HistoryWindow *historyWindow = nullptr;
    QDialog *HistorySheetWindow = nullptr;
    QTextEdit *HistorycontentView = nullptr;
    QLineEdit *HistorySearchField = nullptr;
    QTextEdit *HistoryDatecontentView = nullptr;
    QPushButton *DeleteSelButton = nullptr;
    QPushButton *DeleteAllButton = nullptr;
    QPushButton *CloseHistoryButton = nullptr;
    QWidget *ConfirmationWindow = nullptr;
    QPushButton *OKSelButton = nullptr;
    QPushButton *CancelConfirmButton = nullptr;
    // Selection of the sheet, the pending deletion and the double-click
    // memory, held by the sheet.
    std::optional<QString> &_hSelDate();
    std::int64_t &_hSelIdx();
    bool &_hDeletingAll();
    std::int64_t &lastIdx();
    double &lastClick();
    // Turns clicks and keys in the two history lists into caret moves.
    class HistoryListInput *historyListInput = nullptr;
    // Reads the history file for the sheet (large files off the main thread).
    class HistorySheetLoader *historySheetLoader = nullptr;

    // ---- items component (items/): files, pictures, links, context menu ----
    class ItemActions *itemActions = nullptr;

    // ---- updater (update/) ------------------------------------------------
    // The updater owns its windows, settings, state and workers; the names
    // below are its own, bound here for the controller's callers.
    const std::unique_ptr<Updater> &updater = browser->updater;
    QWidget *&UpdateWindow = updater->UpdateWindow;
    QWidget *&UpdateSearchingWindow = updater->UpdateSearchingWindow;
    QWidget *&UpdateNoNewWindow = updater->UpdateNoNewWindow;
    QPushButton *&UpdateButton = updater->UpdateButton;
    QPushButton *&LaterButton = updater->LaterButton;
    QProgressBar *&ProgressUpdate = updater->ProgressUpdate;
    QProgressBar *&ProgressSearchUpdate = updater->ProgressSearchUpdate;
    QLabel *&progressLabel = updater->progressLabel;
    QLabel *&ErrImage = updater->ErrImage;
    QLabel *&NrmlImage = updater->NrmlImage;
    QString &updateHost = updater->host;
    QByteArray &updatePublicKey = updater->publicKey;
    int &updateTimeoutMs = updater->timeoutMs;
    int &updateCheckDeadlineMs = updater->checkDeadlineMs;
    QString &updateHomeFolder = updater->homeFolder;
    QString &updateVolumesFolder = updater->volumesFolder;
    QString &updateVolumeName = updater->volumeName;
    QString &updateApplicationsFolder = updater->applicationsFolder;
    std::function<void()> &updateQuit = updater->quit;
    QString &updateOfferedVersion = updater->offeredVersion;
    bool &updaterbasegui = updater->updaterbasegui;
    std::atomic<std::int64_t> &updateBytesWritten = updater->bytesWritten;
    using UpdateCheckOutcome = Updater::CheckOutcome;
    static constexpr std::int64_t updateVersionFileMaxBytes = Updater::versionFileMaxBytes;
    std::int64_t &updateImageMaxBytes = updater->imageMaxBytes;
    std::int64_t &updateKeepFreeBytes = updater->keepFreeBytes;

    // ---- components beyond the core browser, each in its own folder -------
    // The first window's (app/Components); every window has its own.
    LoadControl *loadControl = nullptr;     // loading/: Reload and Stop
    WindowTitle *windowTitle = nullptr;     // title/
    HomeSetting *homeSetting = nullptr;     // settings/
    FailureNotice *failureNotice = nullptr; // failures/: failures in words, Try Again
    PageZoom *pageZoom = nullptr;           // zoom/
    PageScroll *pageScroll = nullptr;       // scroll/: Ctrl+Home, Ctrl+End
    FindActions *findActions = nullptr;     // find/: Edit > Find..., Find Next, Find Previous
    FindBar *findBar = nullptr;             // find/: the current page's bar
    class Announcer *announcer = nullptr;   // window/: what happens, said
    class VisitedLinks *visitedLinks = nullptr; // announce/: links a reader hears as visited
    Bookmarks *bookmarks = nullptr;         // bookmarks/
    PageSource *pageSource = nullptr;       // source/: View > Page Source
    UpActions *upActions = nullptr;         // navigation/: Go > Up, Go > Root
    class SessionKeeper *sessionKeeper = nullptr; // app/: the last session, saved and reopened

signals:
    // A page load has started: the address it was started for (what the bar
    // shows as it starts) and, for a search, the query sent with it.
    void loadStarted(const QString &address, const std::optional<QString> &searchQuery);
    // The page view is about to show another document (a new page, an
    // empty one, or a whole page in place of its first screen); the old one
    // is freed right after. Whatever refers to it (highlights, cursors,
    // searches) lets go of it here.
    void pageAboutToBeReplaced();
    // The page of the load is shown.
    void loadFinished();
    // The load failed with the code the status area shows.
    void loadFailed(long code, const QString &description);
    // A response grew past the page-size limit. A receiver takes over the
    // still-open socket (it is released to it, unread since) and the bytes so
    // far; the load counts as running until the receiver ends it.
    void responseTooLarge(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address);

public slots:
    // ---- app/: start-up, sheets, navigation --------------------------------
    void applicationDidFinishLaunching();
    QRect windowWillPositionSheet(QWidget *window, QWidget *sheet, QRect rect);
    // Opens a dialog as a window-modal sheet on the main window, placed by
    // windowWillPositionSheet.
    void beginSheet(QDialog *sheet);
    // Every load the program starts: reads the address text as `how` says,
    // shows what is loaded in the bar, and starts the transfer for it (with
    // `query`, a search's) after deciding what the load records; the page is
    // recorded under the address it was started for. False when nothing
    // loads: an empty text, an address of another scheme (handed to the
    // desktop or refused), or a standard URL of a search without its query
    // (which asks for one).
    bool open(const QString &address, const std::optional<QString> &query, const AppDelegate::Opening &how);
    // Loads the bar's text as a Go: as typed (a standard URL when it is one)
    // once the user has changed it or when it was marked so (setModified),
    // else as the program put it there.
    void goClicked();
    void homeClicked();
    void backClicked();
    void forwardClicked();
    void pushToHistory(const QString &address);
    void updateHistoryButtons();
    // Go > Up and Go > Root: the menu one level above the page of the last
    // load, and its server's root menu, opened as a link is.
    void upClicked();
    void rootClicked();
    // Starts the last load again (Reload): the same address, query and
    // back/forward entry, back to where the reader was on its page.
    void loadAgain(const QString &address, const std::optional<QString> &searchQuery);

    // ---- gopher/: addresses and transfer -----------------------------------
    // Loads an address a load was started for before, as it is; no push.
    void loadURL(const QString &address);
    // Loads an item, shown and recorded in the program's form; no push.
    void connectToHost(const QString &host, std::int64_t port, const QString &selector,
                       std::optional<QString> searchQuery = std::nullopt);
    // Puts the window's controls back as between loads: the spinner stopped,
    // Go and Home open, Back and Forward as the list allows, and the status
    // images as the end says. (Stop follows loadFinished, loadFailed and
    // Stop itself.)
    void endLoad(AppDelegate::LoadEnd end);
    void cleanupConnection();
    void connectionTimeout();
    void connectionFailed(long code, const QString &description);
    // The current transfer has received more (the stream delegate's role).
    void streamBytesAvailable();

    // ---- page/: page completion, links, search prompt ----------------------
    void connectionFinished();
    bool textViewClickedOnLink(QTextBrowser *view, const QString &link, int index);
    void showSearchPanel();
    void SendSearchClicked();
    void CancelSearchClicked();
    void searchSheetDidEnd(int returnCode);

    // ---- history/ ----------------------------------------------------------
    void writeHistoryEntry(const QString &address);
    void ShowHistoryClicked();
    void showHistoryPanel();
    void CloseHistoryClicked();
    void HistorySheetDidEnd(int returnCode);
    void historySearchChanged();
    void reloadHistoryPanel();
    void reloadHistoryEntries();
    std::int64_t lineIdxForTV(QTextEdit *view);
    void dateSelChanged();
    void entrySelChanged();
    void DeleteSelClicked();
    void DeleteAllClicked();
    void cancelConfirmClicked();
    void OKSelClicked();

    // ---- update/: forwarded to the updater ---------------------------------
    void checkForUpdates();
    void updateCheckClicked();
    void updateCheckFinished(AppDelegate::UpdateCheckOutcome outcome, const QString &offeredVersion = QString(),
                             const QString &reason = QString());
    void updateClicked();
    void updateFailed(const QString &reason = QString());
    void updateTransferStarted(std::int64_t announcedSize);
    void updateProgressReport(std::int64_t announcedSize, double percentage, double speed);
    void updateTransferFinished();
    void updateRestart(const QString &installedCopy);

public:
    static QString localVersion();
    static bool versionIsGreaterThan(const QString &a, const QString &b);

private:
    // Builds the windows from their interface descriptions and wires the
    // controls' actions; one loader per subsystem folder.
    void loadMainWindow();
    void loadSearchSheet();
    void loadHistorySheet();
    void loadUpdateWindows();
    // The program's own windows (the history sheet, the update windows, the
    // downloads) stand over the window whose menu asked for them last; a
    // window that closes hands those over it to another one on show, and
    // they go back to the first window (which stays) before the windows go.
    QList<QWidget *> programWindows();
    void keepProgramWindows(BrowserWindow *leaving);
    void showHistoryIn(BrowserWindow *asking);
    void checkForUpdatesIn(BrowserWindow *asking);
    QPointer<BrowserWindow> historyAsker;
    // Every window's components (app/Components), the first's first.
    void loadComponents();
    QList<QPointer<Components>> windowComponents;

    // ---- app/: the window's current page ------------------------------------
    QPointer<Page> currentPage;
    // The facade's signals are the current page's; a page in the background
    // sends nothing through them.
    void followPage(Page *page);
    QList<QMetaObject::Connection> pageRelays;
    // responseTooLarge is passed on only while someone receives it here:
    // without a receiver the page ends the load itself.
    QMetaObject::Connection responseTooLargeRelay;
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;
};
