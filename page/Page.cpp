#include "page/Page.h"

#include "gopher/GopherAddress.h"
#include "gopher/Transfer.h"
#include "page/PageLoad.h"
#include "view/PageBuilder.h"
#include "view/PagePlace.h"
#include "view/PageRendering.h"
#include "view/PageView.h"
#include "view/PageViewInput.h"
#include "view/SearchLink.h"
#include "view/TextDecoding.h"

#include <QMetaMethod>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTextDocument>

#include <algorithm>
#include <cerrno>
#include <utility>

Page::Page(PageView *view, QWidget *sheetParent, QObject *parent) : QObject(parent), pageView(view)
{
    builder = new PageBuilder(this);
    connect(pageView, &QObject::destroyed, this, [this] { pageView = nullptr; });
    connect(pageView, &PageView::pageAboutToBeReplaced, this, &Page::pageAboutToBeReplaced);
    pageView->setReadOnly(true);
    pageView->setOpenLinks(false);
    pageView->setOpenExternalLinks(false);
    // Wrap at word boundaries only: breaking a long word anywhere costs Qt
    // time quadratic in its length (minutes for a 1 MB line); such a word
    // scrolls sideways instead.
    pageView->setWordWrapMode(QTextOption::WordWrap);
    // Link activation with the raw link target: the view passes a QUrl,
    // which would rewrite targets such as "gophersearch://h||70||/x".
    viewInput = new PageViewInput(pageView);
    connect(viewInput, &PageViewInput::linkActivated, this, [this](const QString &link) { linkClicked(link); });

    prompt.createSheet(sheetParent);
    // Not a Go: a search sent pushes nothing of its own.
    connect(&prompt, &SearchPrompt::searchRequested, this,
            [this](const QString &address, const QString &query) { open(address, query, {Reading::Loaded, Record::Keep}); });
}

Page::~Page()
{
    // The load goes first: nothing of it may arrive at a page half gone.
    load.reset();
    // The page on show goes now, taken apart off the main thread: left to
    // the view, a large one would be freed here as the view goes.
    if (pageView) {
        disconnect(pageView, nullptr, this, nullptr);
        pageView->clearPage();
    }

}

Gopher::Transfer *Page::transfer() const
{
    return load ? load->transfer() : nullptr;
}

const QByteArray &Page::receivedData() const
{
    static const QByteArray none;
    return load ? load->data() : none;
}

Gopher::ResponseStore Page::response() const
{
    return load ? load->response() : Gopher::ResponseStore();
}

void Page::setStatus(const PageStatus &status)
{
    if (status == shownStatus)
        return;
    shownStatus = status;
    emit statusChanged();
}

void Page::setStatusText(const QString &text)
{
    PageStatus status = shownStatus;
    status.text = text;
    setStatus(status);
}

void Page::setStatusToolTip(const QString &toolTip)
{
    PageStatus status = shownStatus;
    status.toolTip = toolTip;
    setStatus(status);
}

void Page::showAddress(const QString &address, bool typed)
{
    openedAddress = address;
    openedTyped = typed;
    emit addressChanged(address, typed);
}

bool Page::open(const QString &text, const std::optional<QString> &query, const Opening &how)
{
    if (text.isEmpty())
        return false;
    const bool typed = how.reading == Reading::Typed;
    // Web addresses go where "URL:" links go; other schemes are refused.
    if (how.reading != Reading::Loaded && !Gopher::otherScheme(text).isEmpty()) {
        showAddress(text, typed);
        emit otherSchemeRequested(text);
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
    // Typed text that reads the same either way stays marked as typed, so
    // that Go reads it so again.
    showAddress(address, typed && !rewrite);
    const std::optional<QString> searchQuery = query ? query : request.query;
    if (request.type == u'7' && searchQuery.value_or(QString()).isEmpty()) {
        prompt.ask(item);
        return false;
    }

    // The page on show is left first: its first screen is recorded under
    // the rule of the load that brought it.
    leavePage();
    // Another page was opened in place of the one a restore left waiting.
    waiting.reset();
    if (how.record == Record::Push)
        owedPush = true;
    if (how.record == Record::Move)
        list.moveTo(how.entry);
    startLoad(item.host, item.port, item.selector, searchQuery, address);
    loadListEntry = how.entry;
    // Back and Forward return to where the reader was on the entry's page
    // (kept as the page on show was left, above).
    loadReaderPlace = how.record == Record::Move ? std::optional(list.place(how.entry)) : how.place;
    // The start has closed Back and Forward; a load reached by them keeps
    // them usable from its entry.
    if (how.record == Record::Move) {
        backForwardOpen = true;
        emit backForwardChanged();
    }
    return true;
}

void Page::back()
{
    // Pushed first: Back leads from it.
    recordFirstScreen();
    if (!list.canGoBack())
        return;
    const BackForwardList::Entry entry = list.previous();
    open(list.address(entry), std::nullopt, {Reading::Loaded, Record::Move, entry});
}

void Page::forward()
{
    recordFirstScreen();
    if (!list.canGoForward())
        return;
    const BackForwardList::Entry entry = list.next();
    open(list.address(entry), std::nullopt, {Reading::Loaded, Record::Move, entry});
}

void Page::loadAgain(const QString &address, const std::optional<QString> &searchQuery)
{
    recordFirstScreen();
    const BackForwardList::Entry entry = loadListEntry;
    const std::optional<View::PagePlace> place = onShow ? View::placeIn(pageView) : loadReaderPlace;
    open(address, searchQuery, {Reading::Loaded, Record::Keep, entry, place});
}

bool Page::linkClicked(const QString &link)
{
    if (View::isSearchLink(link)) {
        if (const auto search = View::splitSearchLink(link))
            prompt.ask({search->host, search->port, search->selector,
                        search->tls ? Gopher::Scheme::Gophers : Gopher::Scheme::Gopher});
        return true;
    }
    // Read as the program wrote it, and a Go.
    open(link, std::nullopt, {Reading::Stored, Record::Push});
    return true;
}

void Page::pushToHistory(const QString &address)
{
    // The page on show and the load under way hold their entries by id: an
    // entry cut off or dropped here leaves them holding none.
    list.push(address);
    backForwardOpen = true;
    emit backForwardChanged();
}

void Page::startLoad(const QString &host, std::int64_t port, const QString &selector,
                     const std::optional<QString> &searchQuery, const QString &address)
{
    cleanupConnection();
    bytesSoFar = 0;
    links = 0;
    fileOnShow = false;
    rebuilding = false;
    rebuildOwed = false;
    refusedCertificate.clear();
    // The load keeps what it was started for; the bar may be typed over.
    loadFor = address;
    loadQuery = searchQuery;
    setEncoding(View::storedEncoding(Gopher::parseAddress(address).host));
    loadListEntry = BackForwardList::NoEntry;
    loadReaderPlace.reset();

    setStatus({QStringLiteral("Connection..."), PageStatus::Icon::None, true, shownStatus.toolTip});
    pageView->clearPage();
    backForwardOpen = false;
    emit backForwardChanged();
    emit loadStarted(loadFor, searchQuery);

    load = std::make_unique<PageLoad>(builder);
    PageLoad *started = load.get();
    connect(started, &PageLoad::progress, this, &Page::streamBytesAvailable);
    connect(started, &PageLoad::received, this, &Page::connectionFinished);
    connect(started, &PageLoad::failed, this, [this](long code, const QString &description) {
        bytesSoFar = load->bytesReceived();
        // Kept past the load: the user may trust it and load again.
        if (load->transfer())
            refusedCertificate = load->transfer()->refusedFingerprint();
        connectionFailed(code, description);
    });
    connect(started, &PageLoad::limitPassed, this, &Page::loadOverLimit);
    connect(started, &PageLoad::firstScreenBuilt, this, &Page::firstScreenBuilt);
    connect(started, &PageLoad::built, this, &Page::pageBuilt);
    connect(started, &PageLoad::responseKept, this, &Page::responseKept);
    const Limits limit = limits ? limits() : Limits();
    const bool tls = Gopher::schemeOf(address) == Gopher::Scheme::Gophers;
    started->start(host, port, selector, searchQuery, tls, limit.transferTimeoutMs, limit.pageSizeLimit);
}

void Page::streamBytesAvailable()
{
    if (!load)
        return;
    bytesSoFar = load->bytesReceived();
    const float megabytes = float(double(bytesSoFar) / 1024.0 / 1024.0);
    setStatusText(QString::asprintf("Receiving... %.2f MB", double(megabytes)));
}

void Page::loadOverLimit()
{
    bytesSoFar = load->bytesReceived();
    const QString address = loadFor;
    const Limits limit = limits ? limits() : Limits();
    const QString why = QStringLiteral("This item is larger than %1 MB, too large to show as a page.")
                            .arg(limit.pageSizeLimit / (1024 * 1024));
    if (!isSignalConnected(QMetaMethod::fromSignal(&Page::responseTooLarge))) {
        connectionFailed(EFBIG, QStringLiteral("Response too large"));
        pageView->setPlainText(why);
        return;
    }
    // The receiver takes the connection as it is, with the bytes so far, and
    // nothing of it stays here.
    QTcpSocket *socket = load->takeSocket();
    const QByteArray soFar = load->takeData();
    cleanupConnection();
    endLoad(LoadEnd::HandedOver);
    pageView->setPlainText(why);
    // The receiver asks what to do with the rest; the load stays stoppable.
    emit responseTooLarge(socket, soFar, address);
}

void Page::endLoad(LoadEnd end)
{
    PageStatus status = shownStatus;
    status.busy = false;
    if (end != LoadEnd::HandedOver) {
        status.icon = end == LoadEnd::Shown    ? PageStatus::Icon::Connected
                    : end == LoadEnd::Failed ? PageStatus::Icon::Failed
                                             : PageStatus::Icon::None;
    }
    setStatus(status);
    backForwardOpen = true;
    emit backForwardChanged();
}

void Page::cleanupConnection()
{
    const bool building = load && load->building();
    // Going, the load takes its connection, time-out, bytes and build with it.
    load.reset();
    // Nothing of a page being built may stay, not even its first screen.
    if (building)
        pageView->clearPage();
    firstScreenShown = false;
}

void Page::connectionTimeout()
{
    if (!load || !load->transfer() || !load->transfer()->running())
        return;
    connectionFailed(Gopher::Transfer::TimeoutErrorCode, QStringLiteral("Connection timed out"));
}

void Page::connectionFailed(long code, const QString &description)
{
    cleanupConnection();
    // A failure always says something: never "error 0".
    const long shown = code != 0 ? code : long(EIO);
    PageStatus status = shownStatus;
    status.text = QString::asprintf("Failed... (error %ld)", shown);
    setStatus(status);
    endLoad(LoadEnd::Failed);
    emit loadFailed(shown, description);
}

void Page::connectionFinished()
{
    if (!load)
        return;
    bytesSoFar = load->bytesReceived();
    // Recording waits until the page is shown, or its first screen is left
    // for another page: a load that ends without one (stopped while it is
    // built, a menu of too many items, no memory for it) records and pushes
    // nothing.

    // Decode, test and render, off the main thread; the load goes on
    // (spinner, Go waiting) until the page is shown. A clean-up in the
    // meantime cancels the build and drops its result.
    // The encoding chosen for the host, if any, as the response is whole.
    setEncoding(View::storedEncoding(Gopher::parseAddress(loadFor).host));
    load->build(buildStyle());
}

View::PageStyle Page::buildStyle() const
{
    View::PageStyle style = View::pageStyle(pageView->palette());
    // A finger answer is text, whatever it looks like.
    style.asText = Gopher::schemeOf(loadFor) == Gopher::Scheme::Finger;
    style.address = loadFor;
    style.encoding = chosenEncoding;
    if (pageView->lineWrapMode() != QTextEdit::NoWrap) {
        // Lines wrap at the view's width, counted while the page is built.
        // A large page will have a scroll bar that the view may not show now.
        style.pageWidth = pageView->viewport()->width();
        QScrollBar *bar = pageView->verticalScrollBar();
        if (!bar->isVisible() && pageView->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
            && load->data().size() > View::FirstScreenBytes)
            style.pageWidth -= bar->sizeHint().width();
    }
    return style;
}

void Page::setEncoding(View::TextEncoding encoding)
{
    if (encoding == chosenEncoding)
        return;
    chosenEncoding = encoding;
    emit encodingChanged();
}

void Page::chooseEncoding(View::TextEncoding encoding)
{
    const QString host = Gopher::parseAddress(loadFor).host;
    if (!host.isEmpty())
        View::storeEncoding(host, encoding);
    setEncoding(encoding);
    if (load && load->building() && !rebuilding) {
        // The page is being built in the encoding before: built again once
        // it is shown.
        rebuildOwed = true;
        return;
    }
    if (!canRebuild())
        return;
    // A build already running again gives way to this one.
    rebuilding = true;
    load->build(buildStyle());
}

bool Page::canRebuild() const
{
    return pageView && load && onShow && !fileOnShow && !load->data().isEmpty()
        && !(load->transfer() && load->transfer()->running());
}

bool Page::secure() const
{
    return (onShow || firstScreenShown) && Gopher::schemeOf(loadFor) == Gopher::Scheme::Gophers;
}

QByteArray Page::certificateFingerprint() const
{
    return secure() && load && load->transfer() ? load->transfer()->peerFingerprint() : QByteArray();
}

void Page::firstScreenBuilt(QTextDocument *first, bool menu)
{
    // Built again, the page stays as it is until the whole of it replaces it.
    if (rebuilding) {
        PageView::disposeOfPage(first);
        return;
    }
    // A file gets its notice at the end, never a screen of noise first.
    if (!menu && looksLikeFile && looksLikeFile(load->data())) {
        PageView::disposeOfPage(first);
        return;
    }
    pageView->showPage(first);
    // Back, Forward, Reload: as near the reader's place as the first
    // screen reaches; the whole page takes them there.
    if (loadReaderPlace)
        View::returnTo(pageView, *loadReaderPlace);
    load->firstScreen = first;
    load->firstScreenPlace = View::placeIn(pageView);
    firstScreenShown = true;
}

void Page::pageBuilt(const View::BuiltPage &page)
{
    const QString address = loadFor;
    const float megabytes = float(double(bytesSoFar) / 1024.0 / 1024.0);
    // The page on show built again: the reader stays where they are on it.
    const bool rebuilt = std::exchange(rebuilding, false);
    const std::optional<View::PagePlace> rebuiltPlace =
        rebuilt ? std::optional(View::placeIn(pageView)) : std::nullopt;
    const bool replacing = load->firstScreen && pageView->document() == load->firstScreen;
    // A reader who has moved on the first screen stays where they are.
    const bool untouched = !replacing || View::placeIn(pageView) == load->firstScreenPlace;
    // No page: not even its first screen stays.
    if (replacing && !page.document)
        pageView->clearPage();
    // The whole page takes the place of its first screen.
    const auto show = [this, replacing](QTextDocument *document) {
        if (replacing)
            pageView->replaceFirstScreen(document);
        else
            pageView->showPage(document);
    };
    if (page.tooManyItems) {
        connectionFailed(EFBIG, QStringLiteral("Menu too large"));
        pageView->setPlainText(QStringLiteral("This menu has more than %L1 items, too many to show as a page.")
                                   .arg(View::MaxMenuItems));
        return;
    }
    if (!page.document) {
        connectionFailed(ENOMEM, QStringLiteral("Out of memory"));
        constexpr std::int64_t MB = 1024 * 1024;
        if (page.memoryNeeded > 0) {
            pageView->setPlainText(
                QStringLiteral("This page would need about %L1 MB of memory, more than the %L2 MB left, "
                               "too much to show as a page.")
                    .arg((page.memoryNeeded + MB - 1) / MB)
                    .arg(std::max<std::int64_t>(page.memoryLeft - View::MemoryReserve, 0) / MB));
        } else {
            pageView->setPlainText(QStringLiteral("There is not enough memory left to show this page."));
        }
        return;
    }
    // Unless its first screen was recorded already (by a Back or Forward
    // that had nowhere to go).
    if (!onShow)
        recordShownPage(address);

    endLoad(LoadEnd::Shown);

    if (page.menu) {
        show(page.document);
        links = page.links;
        setStatusText(QString::asprintf("Connected! Size: %.2f MB, Links: %ld", double(megabytes), long(links)));
    } else {
        // A file (picture, archive, binary) gets a notice instead of noise.
        if (!rebuilt && offerFile && offerFile(load->data(), address)) {
            fileOnShow = true;
            PageView::disposeOfPage(page.document);
            pageView->showPage(new QTextDocument);
        } else {
            show(page.document);
        }
        links = 0;
        setStatusText(QString::asprintf("Connected! Size: %.2f MB", double(megabytes)));
    }
    // Back, Forward and Reload: where the reader was on the page.
    if (rebuiltPlace)
        View::returnTo(pageView, *rebuiltPlace);
    else if (loadReaderPlace && untouched)
        View::returnTo(pageView, *loadReaderPlace);
    emit pageShown(page.menuText, page.menu, address, page.latin1);
    // Built again, it is the same page: no load has finished.
    if (!rebuilt)
        emit loadFinished();
    // Chosen while it was built: built again in the encoding chosen.
    if (std::exchange(rebuildOwed, false) && canRebuild()) {
        rebuilding = true;
        load->build(buildStyle());
    }
}

void Page::leavePage()
{
    recordFirstScreen();
    if (!onShow)
        return;
    onShow = false;
    list.setPlace(onShowEntry, View::placeIn(pageView));
    onShowEntry = BackForwardList::NoEntry;
}

void Page::recordShownPage(const QString &address)
{
    firstScreenShown = false;
    if (owedPush) {
        pushToHistory(address);
        owedPush = false;
        loadListEntry = list.current();
    }
    // The first page is on the back/forward list like any other, so that
    // Back returns to it, but not in the visit history, which the home page
    // would otherwise fill at every start.
    if (shownOnce || recordsFirst)
        emit visited(address);
    shownOnce = true;
    onShow = true;
    onShowEntry = loadListEntry;
}

void Page::recordFirstScreen()
{
    // The reader has seen the page and may have used its links before the
    // rest was built. A load that ends without its page (stopped, failed,
    // refused) takes its first screen with it and records nothing.
    if (firstScreenShown)
        recordShownPage(loadFor);
}

PageRecord Page::record() const
{
    if (waiting)
        return *waiting;
    PageRecord kept;
    kept.takeBackForward(list);
    kept.address = loadFor;
    kept.query = loadQuery;
    if (onShow && pageView)
        kept.place = View::placeIn(pageView);
    else if (loadReaderPlace)
        kept.place = *loadReaderPlace;
    // Where the reader was on the entry's page, when it is the one on show
    // and no place of its own is known yet.
    else if (loadListEntry != BackForwardList::NoEntry)
        kept.place = list.place(loadListEntry);
    return kept;
}

void Page::restore(const PageRecord &record, bool later)
{
    cleanupConnection();
    list = record.isConsistent() ? record.backForwardList() : BackForwardList();
    owedPush = false;
    onShow = false;
    onShowEntry = BackForwardList::NoEntry;
    firstScreenShown = false;
    // The record's page is the page's first again: a page restored over one
    // already shown (the start page) follows setRecordsFirstPage too.
    shownOnce = false;
    backForwardOpen = true;
    emit backForwardChanged();
    waiting = record;
    if (record.address.isEmpty()) {
        waiting.reset();
        return;
    }
    // Shown in the bar as the load would show it, until it loads.
    showAddress(record.address, false);
    if (!later)
        loadIfWaiting();
}

void Page::loadIfWaiting()
{
    if (!waiting)
        return;
    const PageRecord record = *std::exchange(waiting, std::nullopt);
    // The list's current entry is the page on show when it has its address
    // (a search's results are not pushed, so they are not an entry).
    const BackForwardList::Entry current = list.current();
    const bool onEntry = current != BackForwardList::NoEntry && !record.query
        && list.address(current) == record.address;
    open(record.address, record.query,
         {Reading::Loaded, Record::Keep, onEntry ? current : BackForwardList::NoEntry, record.place});
}
