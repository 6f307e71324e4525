#include "find/PageSearch.h"

#include <QElapsedTimer>
#include <QTextBlock>

#include <algorithm>
#include <functional>

namespace {

// Case folding one code point at a time, as Qt compares without regard to
// case; the folded text keeps every position.
void foldInto(QStringView from, char16_t *out)
{
    const qsizetype size = from.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = from[i].unicode();
        if (c < 0x80) {
            out[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(from[i + 1].unicode())) {
            const char16_t low = from[i + 1].unicode();
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, low));
            const bool pair = QChar::requiresSurrogates(folded);
            out[i] = pair ? QChar::highSurrogate(folded) : c;
            out[i + 1] = pair ? QChar::lowSurrogate(folded) : low;
            ++i;
        } else {
            const char32_t folded = QChar::toCaseFolded(char32_t(c));
            out[i] = folded <= 0xffff ? char16_t(folded) : c;
        }
    }
}

QString folded(const QString &text)
{
    QString out(text.size(), Qt::Uninitialized);
    foldInto(text, reinterpret_cast<char16_t *>(out.data()));
    return out;
}

} // namespace

// Finds the query in a text. Short queries go to Qt's search; long ones to
// a Knuth-Morris-Pratt search, whose time stays linear in the text (and its
// preparation in the query) however long the query and however alike query
// and text are: Qt's search and Boyer-Moore searches may compare the whole
// query at nearly every place. Without regard to case, a long query is
// searched for in a folded copy of the text.
class PageSearch::Matcher {
public:
    Matcher(const QString &query, Qt::CaseSensitivity sensitivity)
        : cs(sensitivity), pattern(query)
    {
        const bool insensitive = cs == Qt::CaseInsensitive;
        const QString same = insensitive ? folded(query) : query;
        if (pattern.size() >= LongQuery)
            pattern = same;
        // The longest proper border of each prefix (where the search goes on
        // after a mismatch); a border of the whole query means two matches
        // could overlap, and then where a search begins decides which count.
        border.assign(std::size_t(same.size()), 0);
        for (qsizetype i = 1, k = 0; i < same.size(); ++i) {
            while (k > 0 && same[i] != same[k])
                k = border[std::size_t(k - 1)];
            if (same[i] == same[k])
                ++k;
            border[std::size_t(i)] = k;
        }
        overlapping = !border.empty() && border.back() > 0;
        if (pattern.size() < LongQuery)
            border.clear();
    }

    // The text must be folded first.
    bool folds() const { return isLong() && cs == Qt::CaseInsensitive; }
    bool isLong() const { return pattern.size() >= LongQuery; }
    bool mayOverlap() const { return overlapping; }
    qsizetype size() const { return pattern.size(); }

    // The first match at or after from in text; -1 without one.
    qsizetype find(QStringView text, qsizetype from) const
    {
        if (from + pattern.size() > text.size())
            return -1;
        if (!isLong()) {
            if (pattern.size() == 1)
                return text.indexOf(pattern.front(), from, cs);
            return text.indexOf(pattern, from, cs);
        }
        const QChar *query = pattern.constData();
        const qsizetype size = pattern.size();
        qsizetype k = 0;
        for (qsizetype i = from; i < text.size(); ++i) {
            const QChar c = text[i];
            while (k > 0 && c != query[k])
                k = border[std::size_t(k - 1)];
            if (c == query[k] && ++k == size)
                return i - size + 1;
        }
        return -1;
    }

    // Matches that begin in [from, end) of text, searched for from from.
    qsizetype countIn(QStringView text, qsizetype &from, qsizetype end) const
    {
        if (pattern.size() == 1) {
            const qsizetype n = text.sliced(from, end - from).count(pattern.front(), cs);
            from = end;
            return n;
        }
        qsizetype n = 0;
        for (qsizetype at = find(text, from); at >= 0 && at < end; at = find(text, from)) {
            ++n;
            from = at + pattern.size();
        }
        return n;
    }

    static constexpr qsizetype LongQuery = 32;

private:
    Qt::CaseSensitivity cs;
    QString pattern; // folded for a long query without regard to case
    std::vector<qsizetype> border; // for a long query
    bool overlapping = false;
};

// The text of one block, and its folded copy as far as it was needed.
struct PageSearch::BlockText {
    QPointer<const QTextDocument> doc;
    int position = -1;
    QString text;
    QString folded;
    qsizetype foldedTo = 0;

    bool load(const QTextDocument *document, int at)
    {
        if (doc == document && position == at)
            return true;
        const QTextBlock block = document->findBlock(at);
        if (!block.isValid() || block.position() != at)
            return false;
        // Line separators inside a block read as characters no query
        // holds, so a match never runs from one line into the next.
        text = block.text();
        folded = QString();
        foldedTo = 0;
        doc = document;
        position = at;
        return true;
    }

    // The text up to upTo, folded if the matcher needs it.
    QStringView view(const Matcher &matcher, qsizetype upTo)
    {
        upTo = std::min(upTo, text.size());
        if (!matcher.folds())
            return QStringView(text).first(upTo);
        if (upTo > foldedTo) {
            if (folded.size() != text.size())
                folded = QString(text.size(), Qt::Uninitialized);
            qsizetype to = upTo;
            if (to < text.size() && QChar::isHighSurrogate(text[to - 1].unicode()))
                ++to;
            foldInto(QStringView(text).sliced(foldedTo, to - foldedTo),
                     reinterpret_cast<char16_t *>(folded.data()) + foldedTo);
            foldedTo = to;
        }
        return QStringView(folded).first(upTo);
    }

    void clear()
    {
        doc = nullptr;
        position = -1;
        text = QString();
        folded = QString();
        foldedTo = 0;
    }
};

PageSearch::PageSearch() : scanned(std::make_unique<BlockText>())
{
    for (auto &block : looked)
        block = std::make_unique<BlockText>();
}

PageSearch::~PageSearch() = default;

void PageSearch::start(const QTextDocument *document, const QString &query, Qt::CaseSensitivity sensitivity,
                       int anchor)
{
    doc = document;
    text = query;
    caseSensitivity = sensitivity;
    headCount = 0;
    tailCount = 0;
    head.clear();
    tail.clear();
    inBlock = 0;
    sinceMark = 0;
    matcher.reset();
    if (!doc || text.isEmpty()) {
        phase = Phase::Done;
        return;
    }
    matcher = std::make_unique<Matcher>(text, caseSensitivity);
    pageEnd = doc->characterCount();
    const QTextBlock block = doc->findBlock(std::clamp(anchor, 0, std::max(0, pageEnd - 1)));
    anchorBlock = block.isValid() ? block.position() : 0;
    next = anchorBlock;
    head.push_back({0, 0});
    tail.push_back({anchorBlock, 0});
    phase = Phase::AnchorToEnd;
}

void PageSearch::clear()
{
    start(nullptr, QString(), Qt::CaseInsensitive);
    scanned->clear();
    for (auto &block : looked)
        block->clear();
}

bool PageSearch::scan(int budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    while (phase != Phase::Done) {
        if (!doc) {
            // The page went away: what was found means nothing now.
            start(nullptr, QString(), Qt::CaseInsensitive);
            break;
        }
        if (!scanBlock()) {
            if (phase == Phase::AnchorToEnd) {
                addMark(tail, pageEnd, tailCount);
                if (anchorBlock > 0) {
                    phase = Phase::TopToAnchor;
                    next = 0;
                    inBlock = 0;
                    sinceMark = 0;
                } else {
                    phase = Phase::Done;
                }
            } else {
                addMark(head, anchorBlock, headCount);
                // One list for the whole page, in page order.
                for (const Mark &mark : tail)
                    addMark(head, mark.at, headCount + mark.before);
                tail = std::move(head);
                head.clear();
                phase = Phase::Done;
            }
        }
        if (timer.elapsed() >= budgetMs)
            break;
    }
    // Lookups reach as far as the scan has come.
    if (phase == Phase::AnchorToEnd)
        addMark(tail, next + int(inBlock), tailCount);
    else if (phase == Phase::TopToAnchor)
        addMark(head, next + int(inBlock), headCount);
    return phase == Phase::Done;
}

bool PageSearch::scanBlock()
{
    if (phase == Phase::TopToAnchor && next >= anchorBlock)
        return false;
    if (!scanned->load(doc, next))
        return false;
    // Matches that begin in this piece; one may end in the next piece, and
    // the search there goes on after it.
    const qsizetype size = scanned->text.size();
    const qsizetype end = std::min(size, inBlock + PieceChars);
    const QStringView searched = scanned->view(*matcher, end + matcher->size() - 1);
    qsizetype from = inBlock;
    qsizetype &count = phase == Phase::AnchorToEnd ? tailCount : headCount;
    count += matcher->countIn(searched, from, end);
    const qsizetype resume = std::max(from, end);
    sinceMark += resume - inBlock + 1;
    if (resume >= size) {
        next += int(size) + 1;
        inBlock = 0;
    } else {
        inBlock = resume;
    }
    if (sinceMark >= MarkChars) {
        addMark(phase == Phase::AnchorToEnd ? tail : head, next + int(inBlock), count);
        sinceMark = 0;
    }
    return true;
}

void PageSearch::addMark(Marks &marks, int at, qsizetype before)
{
    if (marks.empty() || marks.back().at < at)
        marks.push_back({at, before});
}

void PageSearch::eachIn(int from, int to, const std::function<bool(int)> &visit) const
{
    if (!doc || !matcher || from >= to)
        return;
    QTextBlock block = doc->findBlock(from);
    qsizetype offset = block.isValid() ? from - block.position() : 0;
    for (; block.isValid() && block.position() < to; block = block.next(), offset = 0) {
        const int at = block.position();
        BlockText *cached = lookedAt(at);
        if (!cached)
            return;
        const qsizetype end = std::min<qsizetype>(cached->text.size(), qsizetype(to) - at);
        if (offset >= end)
            continue;
        const QStringView searched = cached->view(*matcher, end + matcher->size() - 1);
        for (qsizetype i = matcher->find(searched, offset); i >= 0 && i < end;
             i = matcher->find(searched, i + matcher->size())) {
            if (!visit(at + int(i)))
                return;
        }
    }
}

PageSearch::BlockText *PageSearch::lookedAt(int at) const
{
    // The scan may have the block already.
    if (scanned->doc == doc && scanned->position == at)
        return scanned.get();
    for (const auto &block : looked) {
        if (block->doc == doc && block->position == at)
            return block.get();
    }
    const QTextBlock block = doc->findBlock(at);
    if (!block.isValid() || block.position() != at)
        return nullptr;
    BlockText *place = looked[0].get();
    if (block.length() > 4 * PieceChars) {
        place = looked[lookedNext].get();
        lookedNext = lookedNext % (LookedBlocks - 1) + 1;
    }
    return place->load(doc, at) ? place : nullptr;
}

namespace {

template <typename Marks>
auto byAt(const Marks &marks, int at)
{
    return std::upper_bound(marks.begin(), marks.end(), at, [](int value, const auto &mark) { return value < mark.at; });
}

} // namespace

std::optional<int> PageSearch::firstIn(const Marks &marks, int from) const
{
    if (marks.size() < 2)
        return std::nullopt;
    from = std::max(from, marks.front().at);
    if (from >= marks.back().at)
        return std::nullopt;
    const std::size_t i = std::size_t(byAt(marks, from) - marks.begin()) - 1;
    std::optional<int> found;
    const auto first = [&](int at) {
        if (at < from)
            return true;
        found = at;
        return false;
    };
    if (marks[i + 1].before > marks[i].before) {
        eachIn(marks[i].at, marks[i + 1].at, first);
        if (found)
            return found;
    }
    // The first stretch further on that holds a match.
    const qsizetype before = marks[i + 1].before;
    const auto later = std::upper_bound(marks.begin() + i + 1, marks.end(), before,
                                        [](qsizetype value, const Mark &mark) { return value < mark.before; });
    if (later == marks.end())
        return std::nullopt;
    eachIn((later - 1)->at, later->at, first);
    return found;
}

std::optional<int> PageSearch::lastIn(const Marks &marks, int before) const
{
    if (marks.size() < 2)
        return std::nullopt;
    before = std::min(before, marks.back().at);
    if (before <= marks.front().at)
        return std::nullopt;
    const std::size_t i = std::size_t(byAt(marks, before - 1) - marks.begin()) - 1;
    std::optional<int> found;
    const auto last = [&](int at) {
        found = at;
        return true;
    };
    if (marks[i + 1].before > marks[i].before) {
        eachIn(marks[i].at, std::min(before, marks[i + 1].at), last);
        if (found)
            return found;
    }
    // The last stretch further back that holds a match.
    const qsizetype count = marks[i].before;
    if (count == marks.front().before)
        return std::nullopt;
    const auto first = std::lower_bound(marks.begin(), marks.begin() + i + 1, count,
                                        [](const Mark &mark, qsizetype value) { return mark.before < value; });
    eachIn((first - 1)->at, first->at, last);
    return found;
}

int PageSearch::position(qsizetype n) const
{
    if (!isDone() || n < 0 || n >= count())
        return -1;
    const auto after = std::upper_bound(tail.begin(), tail.end(), n,
                                        [](qsizetype value, const Mark &mark) { return value < mark.before; });
    if (after == tail.begin() || after == tail.end())
        return -1;
    qsizetype skip = n - (after - 1)->before;
    int found = -1;
    eachIn((after - 1)->at, after->at, [&](int at) {
        if (skip-- > 0)
            return true;
        found = at;
        return false;
    });
    return found;
}

qsizetype PageSearch::indexOf(int at) const
{
    if (!isDone() || tail.size() < 2 || at < 0 || at >= tail.back().at)
        return -1;
    const auto mark = byAt(tail, at) - 1;
    qsizetype index = mark->before;
    bool hit = false;
    eachIn(mark->at, at + 1, [&](int position) {
        if (position == at)
            hit = true;
        else
            ++index;
        return true;
    });
    return hit ? index : -1;
}

PageSearch::Lookup PageSearch::nextFrom(int at) const
{
    if (!matcher)
        return {true, -1};
    const auto known = [](std::optional<int> found) { return Lookup{true, *found}; };
    if (phase == Phase::Done) {
        if (const auto found = firstIn(tail, at))
            return known(found);
        if (const auto found = firstIn(tail, 0))
            return known(found);
        return {true, -1};
    }
    // Only what runs on from `at` without a gap in the scan decides.
    if (at >= anchorBlock) {
        if (const auto found = firstIn(tail, at))
            return known(found);
        if (phase == Phase::TopToAnchor) {
            if (const auto found = firstIn(head, 0))
                return known(found);
        }
    } else if (phase == Phase::TopToAnchor) {
        if (const auto found = firstIn(head, at))
            return known(found);
    }
    return {};
}

PageSearch::Lookup PageSearch::previousFrom(int at) const
{
    if (!matcher)
        return {true, -1};
    const auto known = [](std::optional<int> found) { return Lookup{true, *found}; };
    if (phase == Phase::Done) {
        if (const auto found = lastIn(tail, at))
            return known(found);
        if (const auto found = lastIn(tail, pageEnd))
            return known(found);
        return {true, -1};
    }
    if (at > anchorBlock) {
        if (at <= tail.back().at) {
            if (const auto found = lastIn(tail, at))
                return known(found);
        }
    } else if (phase == Phase::TopToAnchor && at <= head.back().at) {
        if (const auto found = lastIn(head, at))
            return known(found);
        // Round to the end of the page: the last match of the part after
        // the anchor, when it has one.
        if (const auto found = lastIn(tail, pageEnd))
            return known(found);
    }
    return {};
}

std::vector<int> PageSearch::matchesIn(int from, int to, std::size_t limit) const
{
    std::vector<int> inside;
    if (!doc || !matcher || from >= to || limit == 0)
        return inside;
    int start = from;
    if (matcher->mayOverlap()) {
        // Matches that may overlap count from where the scan would resume:
        // the block's start, or the nearest mark after it.
        const QTextBlock block = doc->findBlock(from);
        start = block.isValid() ? block.position() : 0;
        for (const Marks *marks : {&head, &tail}) {
            const auto after = byAt(*marks, from);
            if (after != marks->begin() && (after - 1)->at > start)
                start = (after - 1)->at;
        }
    }
    eachIn(start, to, [&](int at) {
        if (at >= from)
            inside.push_back(at);
        return inside.size() < limit;
    });
    return inside;
}
