#pragma once

#include "base/BuildSettings.h"
#include "gopher/Transfer.h"
#include "history/HistoryRecorder.h"
#include "page/BackForwardList.h"
#include "page/SearchPrompt.h"
#include "update/Updater.h"
#include "view/PagePlace.h"
#include "view/PageView.h"

#include <QByteArray>
#include <QObject>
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
class FailureNotice;
class FindBar;
class HomeSetting;
class LoadControl;
class PageScroll;
class PageSource;
class PageZoom;
class WindowTitle;

namespace Ui {
class MainWindow;
}

// The one controller of the program: it holds all state and answers every
// user action, socket event, timer and notification. Its operations are
// defined in the folder of their subsystem (app/, gopher/, view/, history/,
// update/); the pure logic they call lives in small UI-free units beside them.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // ---- build settings, overridable before start-up (tests, command line) --
    QString homeAddress = BuildSettings::homeAddress();
    // Replaces the home address for the first load only (desktop "open with").
    std::optional<QString> startAddress;

    // ---- main window and its controls (owned by the widget tree) ------------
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
    PageView *contentView = nullptr;

    // ---- transfer (gopher/, app/TransferEvents.cpp) -------------------------
    // The transfer of the load, running, or closed once it has finished (it
    // stays until the next start); none after a failure or clean-up.
    std::unique_ptr<Gopher::Transfer> transfer;
    // The response of the last transfer that finished, and the bytes the
    // current or last one has received.
    QByteArray receivedData;
    std::int64_t totalBytesReceived = 0;
    std::int64_t linkCount = 0;
    int transferTimeoutMs = 30000;
    // Error domain of the transfer time-out; the code is shown to the user.
    static constexpr long TimeoutErrorCode = Gopher::Transfer::TimeoutErrorCode;
    // The largest response held in memory and shown as a page; a larger one
    // goes to a file (responseTooLarge) or ends the load.
    static constexpr std::int64_t PageSizeLimit = std::int64_t(256) * 1024 * 1024;
    std::int64_t pageSizeLimit = PageSizeLimit; // tests lower it

    // ---- back/forward list (page/) -----------------------------------------
    // With where the reader was on each entry's page: saved when the page is
    // left, returned to when Back, Forward or Reload shows it.
    BackForwardList backForward;
    // The addresses, oldest first, and the current position (-1 while empty).
    QStringList history() const { return backForward.addresses(); }
    std::int64_t historyIndex() const { return backForward.index(); }
    // A Go is owed its push: the next page shown goes onto the list. Set by
    // open() as a Go starts, cleared by the push; a load that shows no page
    // leaves it owed.
    bool savetohistory = false;
    // A page has been shown since start-up (the first is not recorded).
    bool defaultsave = false;

    // ---- how a load is started (app/) --------------------------------------
    // How open() reads an address text.
    enum class Reading {
        // Typed, pasted or handed over by another program: a standard URL
        // when it is one, else the program's own form.
        Typed,
        // Written by the program (a link, a visit-history entry, a bookmark,
        // the home setting): its own form, exactly as written, shown and
        // recorded in today's spelling of it.
        Stored,
        // What a load was started for before (the back/forward list, Reload,
        // a search sent): loaded, shown and recorded as it is.
        Loaded,
    };
    // What a load does to the back/forward list; decided before it starts.
    enum class Record {
        // Nothing of its own (Home, a search sent, Reload): a Go that is still
        // owed its push keeps it.
        Keep,
        // A Go: the next page shown is pushed (savetohistory).
        Push,
        // Back, Forward: `entry` becomes the current entry as the load starts.
        Move,
    };
    struct Opening {
        Opening(Reading reading, Record record, BackForwardList::Entry entry = BackForwardList::NoEntry,
                std::optional<View::PagePlace> place = std::nullopt)
            : reading(reading), record(record), entry(entry), place(place)
        {
        }
        Reading reading;
        Record record;
        // The back/forward entry whose page the load shows (Back, Forward,
        // Reload), else NoEntry; and, for Reload, where on it the reader was
        // (Back and Forward take the place kept with the entry).
        BackForwardList::Entry entry;
        std::optional<View::PagePlace> place;
    };
    // How a load ended, for the status area's images (a response handed over
    // to a receiver leaves them as they are).
    enum class LoadEnd { Shown, Failed, Stopped, HandedOver };

    // ---- the load under way, or the last one (gopher/, view/) -------------
    // The address it was started for: what is recorded and pushed, whatever
    // the bar says by the time its page is shown.
    QString loadAddress;
    // The back/forward entry it shows (Back, Forward, Reload; a page once
    // pushed), else none; and where on its page the reader goes back to.
    BackForwardList::Entry loadEntry = BackForwardList::NoEntry;
    std::optional<View::PagePlace> loadPlace;
    // A page of a load is on show (nothing after a start, failure or stop),
    // with its back/forward entry or none.
    bool pageOnShow = false;
    BackForwardList::Entry pageEntry = BackForwardList::NoEntry;
    // The first screen of a large page is on show while the rest is built:
    // its page counts as shown once the reader leaves it for another.
    bool firstScreenOnShow = false;

    // ---- search prompt (page/) ---------------------------------------------
    SearchPrompt searchPrompt;
    // The search item waiting for its query, held by the prompt.
    QString &pendingSearchSelector = searchPrompt.pending().selector;
    QString &pendingSearchHost = searchPrompt.pending().host;
    std::int64_t &pendingSearchPort = searchPrompt.pending().port;
    ::SearchSheetWindow *SearchSheetWindow = nullptr;
    QLineEdit *SearchTermField = nullptr;
    QPushButton *CancelSearchButton = nullptr;
    QPushButton *SendSearchButton = nullptr;

    // ---- visit history and its sheet (history/) ----------------------------
    // The history file and its queue, for the whole program.
    HistoryRecorder historyRecorder;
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
    const std::unique_ptr<Updater> updater{makeUpdater()};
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
    // Created with the main window; they act on it through the signals below.
    LoadControl *loadControl = nullptr;     // loading/: Reload and Stop
    WindowTitle *windowTitle = nullptr;     // title/
    HomeSetting *homeSetting = nullptr;     // settings/
    FailureNotice *failureNotice = nullptr; // failures/: failures in words, Try Again
    PageZoom *pageZoom = nullptr;           // zoom/
    PageScroll *pageScroll = nullptr;       // scroll/: Ctrl+Home, Ctrl+End
    FindBar *findBar = nullptr;             // find/
    Bookmarks *bookmarks = nullptr;         // bookmarks/
    PageSource *pageSource = nullptr;       // source/: View > Page Source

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

    // ---- view/: page completion, links, search prompt ----------------------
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
    void loadComponents();

    std::unique_ptr<Ui::MainWindow> mainUi;

    // ---- app/: navigation --------------------------------------------------
    // Keeps the reader's place on the page on show, which a new load leaves.
    void leavePage();
    // The recording rule, for a load whose page is shown: pushed while a Go
    // is owed its push; recorded unless it is the first page after start-up.
    void recordShownPage(const QString &address);
    // Records the page of a first screen on show, which the reader leaves.
    void recordFirstScreen();
    // Up and Root are open where the page of the load has a menu above it.
    void updateUpActions(const QString &address);

    // ---- gopher/ -----------------------------------------------------------
    // Starts the transfer of open(): `address` is what the load is for.
    void startTransfer(const QString &host, std::int64_t port, const QString &selector,
                       const std::optional<QString> &searchQuery, const QString &address);

    // ---- view/ -------------------------------------------------------------
    // The page view's (see PageView): replaces its document; the old one is freed.
    void showPage(class QTextDocument *page);
    // Empties the page view at once; the old page is freed in the background.
    void clearPage();
    // Puts the whole page in place of its first screen, keeping the reader's place.
    void replaceFirstScreen(class QTextDocument *page);
    // Builds pages off the main thread; clean-up cancels the build.
    class PageBuilder *pageBuilder = nullptr;
    // Ends a load whose response grew past the page-size limit.
    void responseOverLimit();
    // Link activation with the raw link target (the view hands links over
    // as QUrl, which may rewrite them) and line selection of the page view.
    class PageViewInput *pageViewInput = nullptr;

    // ---- update/ -----------------------------------------------------------
    static std::unique_ptr<Updater> makeUpdater();
};
