#pragma once

#include "view/PageRendering.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QTextDocument;

namespace View {

// Row height and character width of the page font, measured on the thread
// that draws.
struct PageMetrics {
    qreal rowHeight = 0;
    qreal charWidth = 0;
    qreal pageWidth = 0; // see PageStyle
};
PageMetrics pageMetrics(const PageStyle &style);

struct BuiltPage {
    QTextDocument *document = nullptr; // owned by the receiver; null when cancelled or failed
    bool menu = false;
    std::int64_t links = 0;
    bool outOfMemory = false;  // no memory or no thread for it
    // Refused before it was built: the memory it would need (pageCost) and
    // what the process had left; 0 when not refused.
    std::int64_t memoryNeeded = 0;
    std::int64_t memoryLeft = 0;
    bool tooManyItems = false; // a menu of more than MaxMenuItems
    QString menuText;          // the decoded text of a menu
    bool latin1 = false;       // decoded as ISO 8859-1 (not UTF-8)
};

// Each menu item costs the document several hundred bytes (its own format
// and link); a menu of more items is not shown.
inline constexpr std::int64_t MaxMenuItems = 1500000;

// What a page costs the process while it is built and shown, measured with
// bench_memory --measure (address space, pages of every kind): a text,
// directory or search item with a link target of its own about 700 bytes
// besides its text; each byte of a text 3.5 to 5.5 bytes, of a menu about
// 5.5 (document, layout and the menu's decoded text).
inline constexpr std::int64_t MenuItemCost = 768;
inline constexpr std::int64_t ByteCost = 6;
// Kept free besides the page: the build's thread and heap, painting, the
// rest of the program.
inline constexpr std::int64_t MemoryReserve = 64 * 1024 * 1024;

// Lines of a menu that are surely items (a visible ASCII character, not a
// "." alone: never more than the menu renders), and of those the ones whose
// type (text, directory, search) gives them a link target of their own.
struct MenuCount {
    std::int64_t items = 0;
    std::int64_t links = 0;
};
MenuCount countMenu(const QByteArray &bytes);

// The memory a page of these bytes is estimated to take: a menu by its link
// items (as many as are ever built) and bytes, a text by its bytes.
std::int64_t pageCost(const QByteArray &bytes, bool menu);

// Bytes the process may still take (Process::memoryLeft, or a stand-in).
using MemoryLeft = std::function<std::int64_t()>;

// A large page's first screen is built on its own first, from about this
// many bytes at its start, so that it can be shown while the rest is built.
inline constexpr qsizetype FirstScreenBytes = 32 * 1024;
// Pages up to this size are built in less time than a first screen saves.
inline constexpr qsizetype FirstScreenFrom = 256 * 1024;

// Receives the first screen of a page (its document, owned by the receiver
// and already moved to `owner`) and whether the page is a menu.
using FirstScreen = std::function<void(QTextDocument *document, bool menu)>;

// Decodes a response, tests it and renders it into a new document with a
// page layout, piece by piece: no second whole copy of the response, and a
// cancel flag that is looked at between the pieces. Runs on any thread; the
// document is moved to `owner` (a thread) before it is returned. For a page
// larger than FirstScreenFrom, firstScreen (when given) gets a document of
// its start first, rendered exactly as the start of the whole page is. With
// memoryLeft, a page whose cost and MemoryReserve do not fit in what it
// gives is refused before anything of it is built.
BuiltPage buildPage(const QByteArray &bytes, const PageStyle &style, const PageMetrics &metrics,
                    const std::atomic<bool> &cancelled, class QThread *owner,
                    const FirstScreen &firstScreen = {}, const MemoryLeft &memoryLeft = {});

// The bytes the first screen of a page is rendered from: its first whole
// lines (a menu) or characters (a text) within FirstScreenBytes. A menu whose
// first item has a name longer than that gets the item with the start of its
// name; empty when the first line is long in another way.
QByteArray firstScreenBytes(const QByteArray &bytes, bool menu, bool utf8);

// The menu test over the decoded response, without decoding all of it: lines
// of blanks (in every decoding) are passed over as the test does, and at most
// the lines up to the fifteenth examined one are decoded.
bool responseLooksLikeMenu(const QByteArray &bytes, bool utf8);

} // namespace View

// Builds pages on threads kept for the purpose, one at a time in effect: a
// new build or cancel() makes any earlier build stop at its next piece and
// drops its result, so nothing of an old page arrives afterwards. A page that
// would not fit in memory arrives as outOfMemory.
class PageBuilder : public QObject {
    Q_OBJECT
public:
    explicit PageBuilder(QObject *parent = nullptr);
    ~PageBuilder() override;

    using Done = std::function<void(View::BuiltPage)>;
    // done (and firstScreen, for a large page, before it) run on this
    // object's thread, only if the build is still current. `holder` is what
    // keeps bytes that are not their own valid (a mapping they refer to): the
    // build holds it until it has ended, even after a cancel.
    void start(const QByteArray &bytes, const View::PageStyle &style, Done done,
               View::FirstScreen firstScreen = {}, std::shared_ptr<const void> holder = {});
    void cancel();
    bool building() const { return current != nullptr; }

private:
    struct Running;
    std::shared_ptr<std::atomic<bool>> current;
    std::shared_ptr<Running> running;
};
