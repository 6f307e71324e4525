#pragma once

#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The matches of a text in a page, counted a slice at a time so that a huge
// page never holds up the keyboard. The scan begins at an anchor (where the
// reader is) and runs to the end, then from the top back to the anchor: the
// matches the reader sees come first.
//
// Matches are counted, not kept: a page of hundreds of millions of matches
// costs no more than one of a few. The scan leaves marks behind it (where a
// search may resume, and how many matches lie before), a few every page's
// worth of text; any match, its number or its neighbours are found again
// from the nearest mark, a bounded piece of text away.
//
// Matches never overlap: after a match, the search goes on at its end, as
// a reader counts them.
class PageSearch {
public:
    PageSearch();
    ~PageSearch();
    PageSearch(const PageSearch &) = delete;
    PageSearch &operator=(const PageSearch &) = delete;

    // Starts a new search; an empty query finds nothing and is done at once.
    void start(const QTextDocument *document, const QString &query, Qt::CaseSensitivity sensitivity,
               int anchor = 0);
    // Ends the search and lets go of its page and of any text kept from it.
    void clear();

    // Scans on for about the given time; true once the whole page is done.
    bool scan(int budgetMs);
    bool isDone() const { return phase == Phase::Done; }

    const QString &query() const { return text; }
    Qt::CaseSensitivity sensitivity() const { return caseSensitivity; }
    const QTextDocument *document() const { return doc; }

    // Matches counted so far.
    qsizetype count() const { return headCount + tailCount; }
    int length() const { return int(text.size()); }
    // Where the n-th match of the page begins (in page order, once done);
    // -1 without one.
    int position(qsizetype n) const;
    // The page-order number of the match at position, once done; -1 when no
    // match starts there.
    qsizetype indexOf(int position) const;

    // A match looked up as far as the scan so far can tell.
    struct Lookup {
        bool known = false; // false: the part of the page that decides is not scanned yet
        int position = -1;  // where the match begins; -1: the page has none
    };
    // The first match that begins at or after position, going round to the
    // top of the page.
    Lookup nextFrom(int position) const;
    // The last match that begins before position, going round to the end of
    // the page.
    Lookup previousFrom(int position) const;

    // Positions of the matches that begin in [from, to), at most limit of
    // them, whether scanned yet or not.
    std::vector<int> matchesIn(int from, int to, std::size_t limit) const;

    // Pieces of a block searched at a time: a line of megabytes is searched
    // across several slices.
    static constexpr qsizetype PieceChars = 16 * 1024;
    // A mark is left after at least this much text.
    static constexpr qsizetype MarkChars = 16 * 1024;

    class Matcher;
    struct BlockText;

private:
    enum class Phase { AnchorToEnd, TopToAnchor, Done };
    // Where a search may resume, with the matches (of its list) that begin
    // before.
    struct Mark {
        int at;
        qsizetype before;
    };
    using Marks = std::vector<Mark>;

    // Scans the next piece of the block at next; false when the phase has
    // no block left.
    bool scanBlock();
    void addMark(Marks &marks, int at, qsizetype before);
    // Visits the matches that begin in [from, to) (from a place where a search
    // may resume), in order, until visit returns false.
    void eachIn(int from, int to, const std::function<bool(int)> &visit) const;
    // Lookups in the part of the page a list of marks covers.
    std::optional<int> firstIn(const Marks &marks, int from) const;
    std::optional<int> lastIn(const Marks &marks, int before) const;
    // The match of the page that begins at a position, if one does.
    bool matchAt(int position) const;

    QPointer<const QTextDocument> doc;
    QString text;
    Qt::CaseSensitivity caseSensitivity = Qt::CaseInsensitive;
    std::unique_ptr<Matcher> matcher;
    Phase phase = Phase::Done;
    int anchorBlock = 0;   // where the anchor's block begins
    int pageEnd = 0;       // past the last block
    int next = 0;          // the block to scan next
    qsizetype inBlock = 0; // where in the block at next the search goes on
    qsizetype sinceMark = 0;
    qsizetype headCount = 0; // matches before the anchor's block
    qsizetype tailCount = 0; // matches from the anchor's block on
    Marks head;            // from the top to the anchor's block
    Marks tail;            // from the anchor's block to the end; the whole page once done
    // The text of the block scanned last, kept across searches of the same
    // page: each keystroke starts a search, and copying a line of megabytes
    // for each would hold up typing. Lookups keep one of their own.
    std::unique_ptr<BlockText> scanned;
    // A screen may show several long lines, looked at again at each scroll:
    // a few long blocks are kept, short ones share one place.
    static constexpr int LookedBlocks = 4;
    std::unique_ptr<BlockText> looked[LookedBlocks];
    mutable int lookedNext = 1;
    BlockText *lookedAt(int at) const;
};
