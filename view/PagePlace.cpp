#include "view/PagePlace.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <utility>

namespace View {

namespace {

// The start of the line at height y of the document.
int lineStartAt(QAbstractTextDocumentLayout *layout, int y)
{
    // Left of every line: the hit is the line's start.
    return layout->hitTest(QPointF(-1, y), Qt::FuzzyHit);
}

// The heights [top, bottom) of the line that holds position. A page's layout
// places lines without laying out the page, but it only says what is at a
// height; the line is found by bisection within its block, so every probe
// asks about that one block.
std::pair<int, int> lineExtent(const QTextDocument *document, int position)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    const QTextBlock block = document->findBlock(position);
    const QRectF rect = layout->blockBoundingRect(block);
    const int low = int(std::floor(rect.top()));
    const int high = int(std::ceil(rect.bottom()));
    if (!block.isValid() || high <= low)
        return {low, low + 1};
    // The first height below the line: the first whose line starts after it.
    int from = low;
    int to = high;
    while (from < to) {
        const int middle = from + (to - from) / 2;
        if (lineStartAt(layout, middle) > position)
            to = middle;
        else
            from = middle + 1;
    }
    const int below = from;
    if (below <= low)
        return {low, low + 1};
    // The line's top: the first height whose line starts where it does.
    const int start = lineStartAt(layout, below - 1);
    from = low;
    to = below - 1;
    while (from < to) {
        const int middle = from + (to - from) / 2;
        if (lineStartAt(layout, middle) >= start)
            to = middle;
        else
            from = middle + 1;
    }
    return {from, below};
}

} // namespace

PagePlace placeIn(const QTextEdit *view)
{
    const QTextDocument *document = view->document();
    const int y = view->verticalScrollBar()->value();
    PagePlace place;
    place.top = lineStartAt(document->documentLayout(), y);
    place.intoTop = y - lineExtent(document, place.top).first;
    place.left = view->horizontalScrollBar()->value();
    const QTextCursor cursor = view->textCursor();
    place.anchor = cursor.anchor();
    place.position = cursor.position();
    return place;
}

void returnTo(QTextEdit *view, const PagePlace &place)
{
    QTextDocument *document = view->document();
    const int last = std::max(0, document->characterCount() - 1);
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(place.anchor, 0, last));
    cursor.setPosition(std::clamp(place.position, 0, last), QTextCursor::KeepAnchor);
    // Setting the cursor scrolls it into sight; the place is set after it.
    view->setTextCursor(cursor);
    const auto [top, bottom] = lineExtent(document, std::clamp(place.top, 0, last));
    view->verticalScrollBar()->setValue(top + std::min(place.intoTop, bottom - top - 1));
    view->horizontalScrollBar()->setValue(place.left);
}

} // namespace View
