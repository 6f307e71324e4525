#pragma once

#include "gopher/ResponseStore.h"
#include "page/BackForwardList.h"
#include "page/PageRecord.h"
#include "page/PageStatus.h"
#include "page/SearchPrompt.h"
#include "view/PagePlace.h"
#include "view/TextDecoding.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PageBuilder;
class PageLoad;
class PageView;
class PageViewInput;
class QTcpSocket;
class QTextDocument;
class QWidget;

namespace Gopher {
class Transfer;
}
namespace View {
struct BuiltPage;
struct PageStyle;
}

// One page of a window: its own address (never the bar's text), its load,
// its view, back/forward list and search prompt, what its status area says,
// and the recording rule of what it shows. It touches no widget of the
// window; the window shows the state of its current page (status,
// addressChanged, backForwardChanged) and records its visits (visited).
class Page : public QObject {
    Q_OBJECT

public:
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
    // How a load ended, for the status images (a response handed over to a
    // receiver leaves them as they are).
    enum class LoadEnd { Shown, Failed, Stopped, HandedOver };

    // What every load reads as it starts; the same for every page, so the
    // page asks its owner (limits) rather than keeping its own.
    struct Limits {
        int transferTimeoutMs = 30000;
        std::int64_t pageSizeLimit = std::int64_t(256) * 1024 * 1024;
    };
    std::function<Limits()> limits;
    // Whether bytes are a file (a picture, an archive) rather than a page,
    // and the offer to save such a file in place of the page (true when it
    // is made). Without them every response is a page.
    std::function<bool(const QByteArray &bytes)> looksLikeFile;
    std::function<bool(const QByteArray &bytes, const QString &address)> offerFile;

    // Shows its pages in `view` (view() is null once the view has gone);
    // the search sheet is a child of `sheetParent`.
    Page(PageView *view, QWidget *sheetParent, QObject *parent = nullptr);
    ~Page() override;

    PageView *view() const { return pageView; }
    // What the view does not do by itself for menu lines (its links, Tab).
    PageViewInput *input() const { return pageView ? viewInput : nullptr; }
    BackForwardList &backForward() { return list; }
    const BackForwardList &backForward() const { return list; }
    SearchPrompt &searchPrompt() { return prompt; }
    const PageStatus &status() const { return shownStatus; }

    // What the window's bar shows for the page: the address last opened (or
    // refused), and whether it is to be read as typed.
    QString address() const { return openedAddress; }
    bool addressTyped() const { return openedTyped; }

    // Back and Forward could be pressed: the list allows it and no load
    // closes them (a load reached by Back or Forward leaves them open).
    bool canGoBack() const { return backForwardOpen && list.canGoBack(); }
    bool canGoForward() const { return backForwardOpen && list.canGoForward(); }

    // ---- the load under way, or the last one ------------------------------
    // The address it was started for: what is recorded and pushed.
    QString loadAddress() const { return loadFor; }
    // The back/forward entry it shows (Back, Forward, Reload; a page once
    // pushed), else none; and where on its page the reader goes back to.
    BackForwardList::Entry loadEntry() const { return loadListEntry; }
    std::optional<View::PagePlace> loadPlace() const { return loadReaderPlace; }
    // Its transfer (running, or closed after its page was shown), none after
    // a failure, a stop or a clean-up.
    Gopher::Transfer *transfer() const;
    // The response of the last load whose transfer finished (empty once it
    // failed, stopped or was cleaned up), and the bytes of the current or
    // last one. receivedData() is valid only until the next load or a
    // clean-up (once put away, a view of the mapped file); what keeps the
    // bytes longer, or reads them on another thread, takes response().
    const QByteArray &receivedData() const;
    Gopher::ResponseStore response() const;
    std::int64_t totalBytesReceived() const { return bytesSoFar; }
    std::int64_t linkCount() const { return links; }

    // ---- how its text is read, and how it came -----------------------------
    // The encoding its text is read in: the one chosen for the host of the
    // load (Automatic unless one is).
    View::TextEncoding encoding() const { return chosenEncoding; }
    // Reads the host's pages in `encoding` from now on (kept in the
    // settings). The page on show is built again from the bytes received,
    // with no new request, the reader staying where they were; that is
    // neither a visit nor a push. A load under way reads it once its
    // response is complete.
    void chooseEncoding(View::TextEncoding encoding);
    // The page on show can be built again from its bytes (not a file).
    bool canRebuild() const;
    // The page on show came over TLS, from a server whose certificate has
    // this SHA-256 fingerprint (hex); false and empty otherwise.
    bool secure() const;
    QByteArray certificateFingerprint() const;
    // After a load refused for a certificate other than the one kept for its
    // server: the new one's fingerprint, for a deliberate TrustStore::trust;
    // empty otherwise (and once another load starts).
    QByteArray refusedFingerprint() const { return refusedCertificate; }

    // ---- the recording rule -----------------------------------------------
    // A Go is owed its push: the next page shown goes onto the list. Set by
    // open() as a Go starts, cleared by the push; a load that shows no page
    // leaves it owed.
    bool savetohistory() const { return owedPush; }
    // A page has been shown since the page was made (the first is not
    // recorded in the visit history).
    bool defaultsave() const { return shownOnce; }
    // A page of a load is on show (nothing after a start, failure or stop),
    // with its back/forward entry or none.
    bool pageOnShow() const { return onShow; }
    BackForwardList::Entry pageEntry() const { return onShowEntry; }
    // The first screen of a large page is on show while the rest is built:
    // its page counts as shown once the reader leaves it for another.
    bool firstScreenOnShow() const { return firstScreenShown; }
    // The page's first page is recorded as a visit like any other (a tab
    // the user opened), rather than left out (the window's first page at
    // start-up, the home page). Set before its first load.
    void setRecordsFirstPage(bool records) { recordsFirst = records; }

    // ---- kept while no tab shows it (closed tabs, the last session) -------
    // What brings the page back as the reader left it: its list with the
    // places, the page on show (or the load under way) with its query and
    // the reader's place on it.
    PageRecord record() const;
    // Takes the record's list and opens its page again (a search with its
    // query), back to the reader's place; neither a Go nor a push. With
    // `later` nothing loads until loadIfWaiting() (its tab is chosen): the
    // page shows the record's address meanwhile. A record that is not
    // consistent (isConsistent) is taken without its list.
    void restore(const PageRecord &record, bool later = false);
    bool waitingToLoad() const { return waiting.has_value(); }
    // Loads the page a restore left waiting; nothing otherwise.
    void loadIfWaiting();

    // Every load of the page: reads the address text as `how` says, shows it
    // as the page's address and starts the load (with `query`, a search's)
    // after deciding what it records. False when nothing loads: an empty
    // text, an address of another scheme (otherSchemeRequested), or a search
    // item without its query (which the search prompt asks for).
    bool open(const QString &address, const std::optional<QString> &query, const Opening &how);
    void back();
    void forward();
    // Starts a load again: the same address, query and back/forward entry,
    // back to where the reader was on its page.
    void loadAgain(const QString &address, const std::optional<QString> &searchQuery);
    // A link of the page activated: a search opens the prompt, anything
    // else is opened as a Go.
    bool linkClicked(const QString &link);

    void pushToHistory(const QString &address);
    // Ends a load: the spinner stops, the status image follows `end`, and
    // Back and Forward follow the list again.
    void endLoad(LoadEnd end);
    // Drops the load: its connection, time-out, bytes and build; a page being
    // built goes with its first screen.
    void cleanupConnection();
    void connectionTimeout();
    // The load has received more: the status tells how much.
    void streamBytesAvailable();
    void connectionFailed(long code, const QString &description);
    // The transfer has ended with the whole response: its page is built.
    void connectionFinished();
    // The page's status text and its tooltip (a stop, a failure in words).
    void setStatusText(const QString &text);
    void setStatusToolTip(const QString &toolTip);
    // Records the page of a first screen on show, which the reader leaves.
    void recordFirstScreen();

signals:
    // A load has started: the address it was started for and, for a
    // search, the query sent with it.
    void loadStarted(const QString &address, const std::optional<QString> &searchQuery);
    // The view is about to show another document; the old one is freed
    // right after. Whatever refers to it lets go of it here.
    void pageAboutToBeReplaced();
    // The page of the load is shown.
    void loadFinished();
    // The shown page's response has been put away (or stayed in memory
    // because it could not be).
    void responseKept();
    // The load failed with the code the status shows.
    void loadFailed(long code, const QString &description);
    // A response grew past the page-size limit. A receiver takes over the
    // still-open socket and the bytes so far; the load counts as running
    // until the receiver ends it. Without a receiver the load fails.
    void responseTooLarge(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address);
    // A page shown counts as a visit (the first one of the page does not).
    void visited(const QString &address);
    // A page's text is shown: its menu text, whether a menu, its address.
    void pageShown(const QString &menuText, bool isMenu, const QString &address, bool latin1);
    void statusChanged();
    void backForwardChanged();
    void addressChanged(const QString &address, bool typed);
    // An address of another scheme was opened; it is not loaded here.
    void otherSchemeRequested(const QString &address);
    // encoding() has changed.
    void encodingChanged();

private:
    void setStatus(const PageStatus &status);
    void showAddress(const QString &address, bool typed);
    void startLoad(const QString &host, std::int64_t port, const QString &selector,
                   const std::optional<QString> &searchQuery, const QString &address);
    void loadOverLimit();
    // How the response of the load is built into a page.
    View::PageStyle buildStyle() const;
    void setEncoding(View::TextEncoding encoding);
    void firstScreenBuilt(QTextDocument *document, bool menu);
    void pageBuilt(const View::BuiltPage &page);
    // Keeps the reader's place on the page on show, which a new load leaves.
    void leavePage();
    // The recording rule, for a load whose page is shown: pushed while a Go
    // is owed its push; recorded unless it is the page's first.
    void recordShownPage(const QString &address);

    // Raw, not a QPointer: components ask for the view while it is being
    // destroyed, when a QPointer's cast would be wrong. Null once it has gone.
    PageView *pageView;
    PageViewInput *viewInput = nullptr;
    BackForwardList list;
    SearchPrompt prompt;
    PageStatus shownStatus;
    PageBuilder *builder = nullptr;
    std::unique_ptr<PageLoad> load;

    QString openedAddress;
    bool openedTyped = false;
    bool backForwardOpen = true;

    QString loadFor;
    std::optional<QString> loadQuery;
    BackForwardList::Entry loadListEntry = BackForwardList::NoEntry;
    std::optional<View::PagePlace> loadReaderPlace;
    std::int64_t bytesSoFar = 0;
    std::int64_t links = 0;

    bool owedPush = false;
    bool shownOnce = false;
    bool recordsFirst = false;
    // A restored page not yet loaded again.
    std::optional<PageRecord> waiting;
    bool onShow = false;
    BackForwardList::Entry onShowEntry = BackForwardList::NoEntry;
    bool firstScreenShown = false;

    View::TextEncoding chosenEncoding = View::TextEncoding::Automatic;
    // The page on show is being built again (another encoding), or is to be
    // once the build under way ends.
    bool rebuilding = false;
    bool rebuildOwed = false;
    // The page on show is a file's notice, not the file's bytes as text.
    bool fileOnShow = false;
    QByteArray refusedCertificate;
};
