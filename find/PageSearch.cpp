#include "find/PageSearch.h"

#include <QElapsedTimer>
#include <QTextBlock>

#include <algorithm>

void PageSearch::start(const QTextDocument *document, const QString &query, Qt::CaseSensitivity sensitivity,
                       int anchor)
{
    doc = document;
    text = query;
    caseSensitivity = sensitivity;
    head.clear();
    tail.clear();
    inBlock = 0;
    if (!doc || text.isEmpty()) {
        phase = Phase::Done;
        return;
    }
    const QTextBlock block = doc->findBlock(std::clamp(anchor, 0, std::max(0, doc->characterCount() - 1)));
    anchorBlock = block.isValid() ? block.position() : 0;
    next = anchorBlock;
    phase = Phase::AnchorToEnd;
}

void PageSearch::clear()
{
    start(nullptr, QString(), Qt::CaseInsensitive);
    textDoc = nullptr;
    textBlock = -1;
    blockText = QString();
}

bool PageSearch::scan(int budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    while (phase != Phase::Done) {
        if (!doc) {
            // The page went away: what was found means nothing now.
            head.clear();
            tail.clear();
            phase = Phase::Done;
            break;
        }
        if (!scanBlock()) {
            if (phase == Phase::AnchorToEnd && anchorBlock > 0) {
                phase = Phase::TopToAnchor;
                next = 0;
            } else {
                phase = Phase::Done;
            }
        }
        if (timer.elapsed() >= budgetMs)
            break;
    }
    return phase == Phase::Done;
}

bool PageSearch::scanBlock()
{
    if (phase == Phase::TopToAnchor && next >= anchorBlock)
        return false;
    if (textDoc != doc || textBlock != next) {
        const QTextBlock block = doc->findBlock(next);
        if (!block.isValid() || block.position() != next)
            return false;
        // Line separators inside a block read as characters no query holds,
        // so a match never runs from one line into the next.
        blockText = block.text();
        textDoc = doc;
        textBlock = next;
    }
    // Matches that begin in this piece; one may end in the next piece, and
    // the search there goes on after it.
    const qsizetype size = blockText.size();
    const qsizetype end = std::min(size, inBlock + PieceChars);
    const QStringView searched = QStringView(blockText).first(std::min(size, end + text.size() - 1));
    std::vector<int> &found = phase == Phase::AnchorToEnd ? tail : head;
    qsizetype from = inBlock;
    for (qsizetype at = searched.indexOf(text, from, caseSensitivity); at >= 0 && at < end;
         at = searched.indexOf(text, from, caseSensitivity)) {
        found.push_back(next + int(at));
        from = at + text.size();
    }
    inBlock = std::max(from, end);
    if (inBlock >= size) {
        next += int(size) + 1;
        inBlock = 0;
    }
    return true;
}

int PageSearch::position(qsizetype n) const
{
    return n < qsizetype(head.size()) ? head[n] : tail[n - head.size()];
}

qsizetype PageSearch::indexOf(int at) const
{
    if (!isDone())
        return -1;
    const auto find = [at](const std::vector<int> &list) -> qsizetype {
        const auto it = std::lower_bound(list.begin(), list.end(), at);
        return it != list.end() && *it == at ? it - list.begin() : -1;
    };
    if (const qsizetype inHead = find(head); inHead >= 0)
        return inHead;
    if (const qsizetype inTail = find(tail); inTail >= 0)
        return qsizetype(head.size()) + inTail;
    return -1;
}

std::optional<int> PageSearch::nextFrom(int at) const
{
    for (const std::vector<int> *list : {&head, &tail}) {
        const auto it = std::lower_bound(list->begin(), list->end(), at);
        if (it != list->end())
            return *it;
    }
    if (isDone() && count() > 0)
        return position(0);
    return std::nullopt;
}

std::optional<int> PageSearch::previousFrom(int at) const
{
    if (!isDone() || count() == 0)
        return std::nullopt;
    for (const std::vector<int> *list : {&tail, &head}) {
        const auto it = std::lower_bound(list->begin(), list->end(), at);
        if (it != list->begin())
            return *(it - 1);
    }
    return position(count() - 1);
}

std::vector<int> PageSearch::matchesIn(int from, int to, std::size_t limit) const
{
    std::vector<int> inside;
    for (const std::vector<int> *list : {&head, &tail}) {
        for (auto it = std::lower_bound(list->begin(), list->end(), from);
             it != list->end() && *it < to && inside.size() < limit; ++it)
            inside.push_back(*it);
    }
    return inside;
}
