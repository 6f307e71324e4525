#include "view/PageBuilder.h"

#include "base/TextRules.h"
#include "view/MenuDetection.h"
#include "view/PageLayout.h"
#include "view/TextDecoding.h"
#include "base/ProcessResources.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QStringDecoder>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace View {

namespace {

// Bytes decoded and rendered at a time.
constexpr qsizetype PieceBytes = 1024 * 1024;

bool asciiBlank(char c)
{
    return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r');
}

// Where a piece starting at start ends: after the last line feed within
// PieceBytes when lines must stay whole, else at a character boundary.
qsizetype pieceEnd(const QByteArray &bytes, qsizetype start, bool wholeLines, bool utf8)
{
    const qsizetype size = bytes.size();
    qsizetype end = std::min(size, start + PieceBytes);
    if (end == size)
        return end;
    if (wholeLines) {
        const qsizetype lf = bytes.lastIndexOf('\n', end - 1);
        if (lf >= start)
            return lf + 1;
        const qsizetype next = bytes.indexOf('\n', end);
        return next < 0 ? size : next + 1;
    }
    if (utf8) {
        // Back up to the first byte of a character (valid UTF-8 throughout).
        while (end > start && (uchar(bytes.at(end)) & 0xC0) == 0x80)
            --end;
    }
    return end;
}

QString decode(QByteArrayView bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// How a page's bytes are read: valid UTF-8 as UTF-8 (utf8), else in the
// encoding, a menu's selectors one character per byte.
struct Reading {
    TextEncoding encoding = TextEncoding::Latin1;
    bool utf8 = false;
};

QString decode(QByteArrayView bytes, const Reading &reading, bool menu)
{
    if (reading.utf8 || reading.encoding == TextEncoding::Latin1)
        return decode(bytes, reading.utf8);
    return menu ? decodeMenuText(bytes, reading.encoding) : decodeText(bytes, reading.encoding);
}

} // namespace

MenuCount countMenu(const QByteArray &bytes)
{
    MenuCount count;
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
    while (at < end) {
        if (*at == '\n') { // an empty line
            ++at;
            continue;
        }
        const char *lineEnd = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        if (!lineEnd)
            lineEnd = end;
        // The first visible ASCII character: a line with one is an item.
        const char *first = at;
        while (first < lineEnd && !visible(*first))
            ++first;
        if (first < lineEnd) {
            // "." alone (with blanks about it) is passed over.
            const char *rest = first + 1;
            while (*first == '.' && rest < lineEnd && asciiBlank(*rest))
                ++rest;
            if (*first != '.' || rest < lineEnd) {
                ++count.items;
                // Counted as a link when it may be one: the type is this
                // character unless something else comes first.
                if (*first == '0' || *first == '1' || *first == '7')
                    ++count.links;
            }
        }
        at = lineEnd + 1;
    }
    return count;
}

namespace {

std::int64_t pageCost(std::int64_t size, std::int64_t links)
{
    return std::min(links, MaxMenuItems) * MenuItemCost + size * ByteCost;
}

} // namespace

std::int64_t pageCost(const QByteArray &bytes, bool menu)
{
    return pageCost(bytes.size(), menu ? countMenu(bytes).links : 0);
}

PageMetrics pageMetrics(const PageStyle &style)
{
    const QFontMetricsF metrics(style.font);
    return PageMetrics{std::ceil(metrics.lineSpacing()), metrics.horizontalAdvance(u'x'), style.pageWidth};
}

bool responseLooksLikeMenu(const QByteArray &bytes, bool utf8)
{
    // The test only ever looks at lines that are not blank and not "."; a
    // line of ASCII blanks (or a "." among them) is such a line in every
    // decoding, so only the other lines are decoded, until 15 are examined.
    QString lines;
    int examined = 0;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    const char *data = bytes.constData();
    while (start <= size && examined < 15) {
        // One pass over the bytes: a flood of blank lines is passed over at
        // the speed of reading it.
        qsizetype i = start;
        int dots = 0;
        bool blank = true;
        for (; i < size; ++i) {
            const char c = data[i];
            if (c == '\n') {
                if (blank) {
                    // A flood of empty lines goes eight at a time.
                    while (i + 9 <= size && std::memcmp(data + i + 1, "\n\n\n\n\n\n\n\n", 8) == 0)
                        i += 8;
                    start = i + 1;
                    dots = 0;
                    continue;
                }
                break;
            }
            if (!blank)
                continue;
            if (c == '.' && dots == 0)
                ++dots;
            else if (!asciiBlank(c))
                blank = false;
        }
        if (blank)
            break; // only blank lines up to the end
        const QString line = decode(QByteArrayView(bytes).sliced(start, i - start), utf8);
        const QStringView trimmed = TextRules::trimmed(line);
        if (!trimmed.isEmpty() && trimmed != u".")
            ++examined;
        lines += line;
        lines += u'\n';
        start = i + 1;
    }
    return looksLikeGopherMenu(lines);
}

QByteArray firstScreenBytes(const QByteArray &bytes, bool menu, bool utf8)
{
    if (bytes.size() <= FirstScreenBytes)
        return bytes;
    // Back to the first byte of a character (valid UTF-8 throughout).
    const auto characterStart = [&](qsizetype at) {
        while (utf8 && at > 0 && (uchar(bytes.at(at)) & 0xC0) == 0x80)
            --at;
        return at;
    };
    if (!menu)
        return bytes.first(characterStart(FirstScreenBytes));
    if (const qsizetype lf = bytes.lastIndexOf('\n', FirstScreenBytes - 1); lf >= 0)
        return bytes.first(lf + 1);
    // One long first line: an item whose name is long is shown with the
    // start of its name, which is how the whole page starts too.
    qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd < 0)
        lineEnd = bytes.size() - 1;
    const qsizetype tab = bytes.indexOf('\t');
    if (tab < 0 || tab > lineEnd)
        return bytes.first(characterStart(FirstScreenBytes));
    if (tab <= FirstScreenBytes || lineEnd - tab >= FirstScreenBytes)
        return QByteArray();
    return bytes.first(characterStart(FirstScreenBytes)) + bytes.sliced(tab, lineEnd + 1 - tab);
}

namespace {

// Feeds bytes[0, size) to a renderer piece by piece (whole lines for a
// menu); false when cancelled or when afterPiece says to stop.
template <typename Renderer, typename AfterPiece>
bool feedPieces(Renderer &renderer, const QByteArray &bytes, qsizetype size, const Reading &reading, bool wholeLines,
                const std::atomic<bool> &cancelled, AfterPiece afterPiece)
{
    const QByteArrayView all = QByteArrayView(bytes).first(size);
    // A character of several bytes never holds a line feed: such a text is
    // cut after one.
    const bool cutAtLines = wholeLines || isMultiByte(reading.encoding);
    const bool utf8 = reading.utf8 || reading.encoding == TextEncoding::Utf8;
    for (qsizetype start = 0; start < size;) {
        if (cancelled.load())
            return false;
        const qsizetype end = std::min(size, pieceEnd(bytes, start, cutAtLines, utf8));
        renderer.feed(decode(all.sliced(start, end - start), reading, wholeLines));
        start = end;
        if (!afterPiece())
            return false;
    }
    return !cancelled.load();
}

// Renders bytes[0, size) into document; false when cancelled or the menu has
// too many items (page says which).
bool render(QTextDocument &document, const QByteArray &bytes, qsizetype size, const Reading &reading,
            const PageStyle &style, const std::atomic<bool> &cancelled, BuiltPage &page)
{
    if (page.menu) {
        MenuRenderer renderer(document, style);
        renderer.latin1 = !reading.utf8;
        const bool fed = feedPieces(renderer, bytes, size, reading, true, cancelled, [&] {
            page.tooManyItems = renderer.items() > MaxMenuItems;
            return !page.tooManyItems;
        });
        page.links = renderer.finish();
        return fed;
    }
    TextRenderer renderer(document, style);
    const bool fed = feedPieces(renderer, bytes, size, reading, false, cancelled, [] { return true; });
    renderer.finish();
    return fed;
}

void layOut(QTextDocument &document, const PageMetrics &metrics)
{
    // Rows are counted here, off the main thread, at the width the view
    // will show the page at.
    if (metrics.pageWidth > 0) {
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setPageSize(QSizeF(metrics.pageWidth, -1));
    }
    auto *layout = new PageLayout(&document, metrics.rowHeight, metrics.charWidth);
    document.setDocumentLayout(layout);
    layout->countRows();
}

} // namespace

BuiltPage buildPage(const QByteArray &bytes, const PageStyle &style, const PageMetrics &metrics,
                    const std::atomic<bool> &cancelled, QThread *owner, const FirstScreen &firstScreen,
                    const MemoryLeft &memoryLeft)
{
    BuiltPage page;
    std::unique_ptr<QTextDocument> document;
    try {
        // Valid UTF-8 is read as today; otherwise the chosen encoding, or
        // Automatic's ISO 8859-1 (CP437 for DOS art).
        const bool validUtf8 = bytes.isValidUtf8();
        TextEncoding encoding = style.encoding;
        if (encoding == TextEncoding::Automatic)
            encoding = validUtf8 ? TextEncoding::Utf8 : looksLikeCp437(bytes) ? TextEncoding::Cp437 : TextEncoding::Latin1;
        const bool utf8 = encoding == TextEncoding::Utf8 && validUtf8;
        const Reading reading{encoding, utf8};
        page.latin1 = !utf8;
        page.menu = !style.asText && responseLooksLikeMenu(bytes, utf8);
        // Running out halfway cannot be caught reliably: Qt's document code
        // does not survive every failed allocation. A page is only built
        // where it fits.
        // A menu of surely too many items is refused before it is built.
        const MenuCount count = page.menu ? countMenu(bytes) : MenuCount();
        if (count.items > MaxMenuItems) {
            page.tooManyItems = true;
            return page;
        }
        if (memoryLeft) {
            const std::int64_t needed = pageCost(bytes.size(), count.links);
            if (const std::int64_t left = memoryLeft(); needed > left - MemoryReserve) {
                page.outOfMemory = true;
                page.memoryNeeded = needed;
                page.memoryLeft = left;
                return page;
            }
        }
        if (firstScreen && bytes.size() > FirstScreenFrom) {
            // The same rendering of fewer bytes: what it shows is what the
            // whole page will show there.
            if (const QByteArray start = firstScreenBytes(bytes, page.menu, utf8); !start.isEmpty()) {
                auto first = std::make_unique<QTextDocument>();
                BuiltPage scratch;
                scratch.menu = page.menu;
                if (!render(*first, start, start.size(), reading, style, cancelled, scratch))
                    return page;
                layOut(*first, metrics);
                if (owner)
                    first->moveToThread(owner);
                firstScreen(first.release(), page.menu);
            }
        }
        document = std::make_unique<QTextDocument>();
        if (!render(*document, bytes, bytes.size(), reading, style, cancelled, page)) {
            page.links = 0;
            return page;
        }
        // What menu lines are, for the page's item actions.
        if (page.menu)
            page.menuText = decode(bytes, reading, true);
        layOut(*document, metrics);
    } catch (const std::bad_alloc &) {
        document.reset();
        page = BuiltPage();
        page.outOfMemory = true;
        return page;
    }
    if (owner)
        document->moveToThread(owner);
    page.document = document.release();
    return page;
}

} // namespace View

namespace {

// The builds under way on the build threads. They outlive their builders, but
// not the application: the fonts and documents they use go with it.
struct Builds {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<std::atomic<bool>>> running; // their cancel flags
    bool closing = false;
};

Builds &builds()
{
    static Builds *const all = new Builds; // never freed, as the threads
    return *all;
}

// As the application goes: queued builds never start, and those running stop
// at their next piece and are waited for (a piece at most).
void stopBuilds()
{
    Builds &all = builds();
    std::unique_lock lock(all.mutex);
    all.closing = true;
    for (const auto &flag : all.running)
        flag->store(true);
    all.ended.wait(lock, [&] { return all.running.empty(); });
}

// The threads every build runs on, started once and kept for the process's
// life. Starting a thread maps its stack, and while another thread unmaps a
// page of hundreds of MB that waits for the whole unmapping: leaving a large
// page would hold up the window for as long. Several, since a cancelled build
// may still be finishing its piece (or freeing its page) while the next runs.
QThreadPool *buildThreads()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool; // never freed: its threads end with the process
        threads->setMaxThreadCount(4);
        Process::startAllThreads(threads);
        qAddPostRoutine(stopBuilds);
        return threads;
    }();
    return pool;
}

} // namespace

// What a builder's builds share with it. The builder goes without waiting
// for them: it clears `builder`, and a build posts to it only while holding
// the mutex with `builder` still set (a QObject's posted events go with it).
struct PageBuilder::Running {
    std::mutex mutex;
    PageBuilder *builder = nullptr;
};

namespace {

// A document posted to the builder's thread and not taken there (the call
// came too late, or never ran): freed away from that thread, as a large page
// takes long to free.
struct Owned {
    QTextDocument *document;
    explicit Owned(QTextDocument *document) : document(document) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned()
    {
        if (!document)
            return;
        if (document->thread() != QThread::currentThread()) {
            delete document; // never reached its thread
            return;
        }
        // Nothing may still be on its way to it or its layout here; timers
        // of its layout stop on the thread they run on.
        for (QObject *child : document->children())
            QCoreApplication::removePostedEvents(child);
        QCoreApplication::removePostedEvents(document);
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
            dispatcher->unregisterTimers(document);
            for (QObject *child : document->findChildren<QObject *>())
                dispatcher->unregisterTimers(child);
        }
        document->moveToThread(nullptr);
        QThreadPool::globalInstance()->start([document = document] { delete document; });
    }
};

} // namespace

PageBuilder::PageBuilder(QObject *parent) : QObject(parent), running(std::make_shared<Running>())
{
    running->builder = this;
    // Now, while there surely is memory for the threads.
    buildThreads();
}

PageBuilder::~PageBuilder()
{
    cancel();
    // Builds still queued or running never reach this object from here on:
    // they end on their own threads, and free what they hold there.
    const std::lock_guard lock(running->mutex);
    running->builder = nullptr;
}

void PageBuilder::cancel()
{
    if (current)
        current->store(true);
    current.reset();
}

void PageBuilder::start(const QByteArray &bytes, const View::PageStyle &style, Done done,
                        View::FirstScreen firstScreen, std::shared_ptr<const void> holder)
{
    cancel();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    current = flag;
    const View::PageMetrics metrics = View::pageMetrics(style);
    // Posts `call` with the document, moved to the builder's thread, while
    // the builder is there to take it; false (the document stays the
    // caller's) when it has gone or the build is cancelled.
    const auto post = [running = running, flag](QTextDocument *document, auto call) {
        const std::lock_guard lock(running->mutex);
        if (!running->builder || flag->load())
            return false;
        PageBuilder *builder = running->builder;
        if (document)
            document->moveToThread(builder->thread());
        // Held by the call alone: it goes with the call, on the builder's
        // thread, whether the call runs or not.
        std::shared_ptr<Owned> owned(new Owned(document));
        QMetaObject::invokeMethod(builder, [builder, owned = std::move(owned), flag, call = std::move(call)]() mutable {
            if (flag != builder->current || flag->load())
                return;
            call(builder, std::exchange(owned->document, nullptr));
        }, Qt::QueuedConnection);
        return true;
    };
    View::FirstScreen first;
    if (firstScreen) {
        first = [post, firstScreen = std::move(firstScreen)](QTextDocument *document, bool menu) {
            std::unique_ptr<QTextDocument> made(document);
            if (post(document, [firstScreen, menu](PageBuilder *, QTextDocument *taken) { firstScreen(taken, menu); }))
                made.release();
        };
    }
    const auto deliver = [post, done = std::move(done)](View::BuiltPage page) {
        std::unique_ptr<QTextDocument> made(std::exchange(page.document, nullptr));
        if (post(made.get(), [page, done](PageBuilder *builder, QTextDocument *taken) mutable {
                builder->current.reset();
                page.document = taken;
                done(page);
            }))
            made.release();
    };
    buildThreads()->start([bytes = bytes, style = style, metrics, flag, deliver, first = std::move(first),
                           running = running, holder = std::move(holder)]() mutable {
        {
            // Queued behind other builds, it may have been let go of since.
            const std::lock_guard lock(running->mutex);
            if (!running->builder || flag->load())
                return;
        }
        Builds &all = builds();
        {
            const std::lock_guard lock(all.mutex);
            if (all.closing)
                return;
            all.running.push_back(flag);
        }
        // Kept on this thread until posted: a document left behind is freed
        // here.
        deliver(View::buildPage(bytes, style, metrics, *flag, nullptr, first, Process::memoryLeft));
        // The response (when this holds its last reference) is freed here,
        // off the main thread.
        bytes = QByteArray();
        holder.reset();
        first = {};
        style = View::PageStyle();
        const std::lock_guard lock(all.mutex);
        all.running.erase(std::find(all.running.begin(), all.running.end(), flag));
        if (all.running.empty())
            all.ended.notify_all();
    });
}
