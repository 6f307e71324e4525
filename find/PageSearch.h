#pragma once

#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <optional>
#include <vector>

// The matches of a text in a page, found a slice at a time so that a huge
// page never holds up the keyboard. The scan begins at an anchor (where the
// reader is) and runs to the end, then from the top back to the anchor: the
// matches the reader sees come first.
class PageSearch {
public:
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

    // Matches found so far.
    qsizetype count() const { return qsizetype(head.size() + tail.size()); }
    int length() const { return int(text.size()); }
    // Where the n-th match of the page begins (in page order, once done).
    int position(qsizetype n) const;
    // The page-order number of the match at position, once done; -1 when no
    // match starts there.
    qsizetype indexOf(int position) const;

    // The first match found so far that begins at or after position, going
    // round to the top of the page once the scan is done.
    std::optional<int> nextFrom(int position) const;
    // The last match that begins before position, going round to the end of
    // the page (needs the scan done).
    std::optional<int> previousFrom(int position) const;

    // Positions of the matches found so far that begin in [from, to), at most
    // limit of them.
    std::vector<int> matchesIn(int from, int to, std::size_t limit) const;

    // Pieces of a block searched at a time: a line of megabytes is searched
    // across several slices.
    static constexpr qsizetype PieceChars = 16 * 1024;

private:
    enum class Phase { AnchorToEnd, TopToAnchor, Done };
    // Scans the next piece of the block at next; false when the phase has
    // no block left.
    bool scanBlock();

    QPointer<const QTextDocument> doc;
    QString text;
    Qt::CaseSensitivity caseSensitivity = Qt::CaseInsensitive;
    Phase phase = Phase::Done;
    int anchorBlock = 0; // where the anchor's block begins
    int next = 0;        // the block to scan next
    qsizetype inBlock = 0; // where in the block at next the search goes on
    // The text of the block scanned last, kept across searches of the same
    // page: each keystroke starts a search, and copying a line of megabytes
    // for each would hold up typing.
    QPointer<const QTextDocument> textDoc;
    int textBlock = -1; // where that block begins
    QString blockText;
    std::vector<int> head; // matches before the anchor's block, in order
    std::vector<int> tail; // matches from the anchor's block on, in order
};
