#include "view/PageLayout.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Scroll bars count in int pixels; rows further down than this cannot be
// reached (a page of more than about 100 million lines).
constexpr qreal MaxHeight = 2.0e9;
// Blocks kept laid out; others give their line data back.
constexpr std::size_t KeptLayouts = 256;
// Wide enough for any row of a block shorter than LongBlock characters.
constexpr qreal UnlimitedWidth = 4.0e6;
// Lines wrap at no fewer columns than this, however narrow the view.
constexpr qreal MinColumns = 8;
// Main-thread time given to counting estimated rows at a time.
constexpr qint64 CountingSliceMs = 4;

// White space the text layout breaks lines at (a no-break space is none).
bool breaksAt(char16_t c)
{
    if (c == u' ')
        return true;
    return c >= 0x80 && QChar::isSpace(c) && QChar(c).decompositionTag() != QChar::NoBreak;
}

using Ranges = QList<QTextLayout::FormatRange>;

// The parts of the selections that fall into [start, start + length) of the
// document, relative to start.
Ranges selectionsWithin(const QAbstractTextDocumentLayout::PaintContext &context, int start, int length)
{
    Ranges ranges;
    for (const auto &selection : context.selections) {
        const int from = std::max(selection.cursor.selectionStart(), start);
        const int to = std::min(selection.cursor.selectionEnd(), start + length);
        if (from < to)
            ranges.append({from - start, to - from, selection.format});
    }
    return ranges;
}

} // namespace

PageLayout::PageLayout(QTextDocument *document, qreal rowHeight, qreal charWidth)
    : QAbstractTextDocumentLayout(document), rowHeight(std::max<qreal>(1, rowHeight)),
      charWidth(std::max<qreal>(1, charWidth)), rows{0}, metricsFont(document->defaultFont())
{
}

void PageLayout::fontChanged()
{
    // Same rows at another pitch (zooming): only what was laid out goes.
    metricsFont = document()->defaultFont();
    const QFontMetricsF metrics(metricsFont);
    const qreal oldWidth = charWidth;
    rowHeight = std::max<qreal>(1, std::ceil(metrics.lineSpacing()));
    charWidth = std::max<qreal>(1, metrics.horizontalAdvance(u'x'));
    widest *= charWidth / oldWidth;
    for (BlockLines &lines : blocks)
        lines.widest *= charWidth / oldWidth;
    for (const int n : laidOut) {
        const QTextBlock block = document()->findBlockByNumber(n);
        if (block.isValid())
            block.layout()->clearLayout();
    }
    laidOut.clear();
    emit documentSizeChanged(documentSize());
    emit update(QRectF(0, 0, 1e9, MaxHeight));
}

qreal PageLayout::margin() const
{
    return document()->documentMargin();
}

void PageLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    const int length = doc->characterCount();
    // A new page size or text option: the rows stay as they are.
    if (from == 0 && charsRemoved == 0 && charsAdded == length && countedLength == length
        && rows.size() == std::size_t(doc->blockCount()) + 1) {
        if (doc->defaultFont() != metricsFont)
            fontChanged();
        // Resized, zoomed, or wrapping switched on or off.
        if (wantedWrapWidth() != wrapped)
            rewrap();
        return;
    }

    QTextBlock block = doc->findBlock(from);
    recountFrom(block.isValid() ? block : doc->begin());
}

void PageLayout::countRows()
{
    recountFrom(document()->begin());
    // The text view asks the layout of the block under its cursor (at first
    // the first one) for its lines, which makes Qt split the whole block into
    // runs of script: done here, where the page is built, a long first line
    // does not stall the view when it shows the page. Nothing asks for
    // character boundaries there (they would cost some 30 bytes a
    // character: 300 MB for a 10 MB line), so they are left alone.
    const QTextBlock first = document()->begin();
    if (first.length() > LongBlock && first.length() <= PreparedBlock) {
        QTextLayout *layout = first.layout();
        layout->lineForTextPosition(0);
    }
    // The texts of the first long blocks with their rows, for drawing them:
    // copied here, a screen of long lines does not hold up its first paint.
    qsizetype kept = 0;
    for (QTextBlock block = first; block.isValid() && kept < KeptLongChars; block = block.next()) {
        if (block.length() > LongBlock)
            kept += longBlockText(block).text.size();
    }
}

qreal PageLayout::tabStop() const
{
    const qreal tab = document()->defaultTextOption().tabStopDistance();
    return tab > 0 ? tab : 80;
}

qreal PageLayout::wantedWrapWidth() const
{
    const QTextDocument *doc = document();
    const QTextOption::WrapMode mode = doc->defaultTextOption().wrapMode();
    const qreal page = doc->pageSize().width();
    if (mode == QTextOption::NoWrap || mode == QTextOption::ManualWrap || page <= 0)
        return 0;
    // One pixel less: the document is a pixel wider than its widest row,
    // and no wider than the view, or the view scrolls sideways.
    const qreal columns = std::floor((page - 2 * margin() - 1) / charWidth);
    return std::max(MinColumns, columns) * charWidth;
}

PageLayout::Rows PageLayout::measure(QStringView text, qreal charWidth, qreal tabStop, qreal wrapWidth)
{
    Rows count;
    // A row holds what fits into its width; the text layout lets half a
    // column more through (rounding, glyphs reaching past their advance),
    // and so does this count.
    const bool wrap = wrapWidth > 0;
    const qreal limit = wrapWidth + charWidth / 2;
    qreal x = 0;          // unwrapped, from the start of the line
    qreal rowX = 0;       // wrapped, from the start of the row
    qreal wordX = -1;     // where the word being read starts in its row; -1: none
    bool rowHasWord = false;
    const auto endWord = [&] {
        if (wordX < 0)
            return;
        // A word that does not fit goes to the next row, unless it is the
        // first of its row; so does any word after white space wider than
        // a row.
        if (rowHasWord ? rowX > limit : wordX > limit) {
            ++count.rows;
            rowX -= wordX;
        }
        rowHasWord = true;
        count.widestRow = std::max(count.widestRow, rowX);
        wordX = -1;
    };
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == QChar::LineSeparator) {
            endWord();
            count.widest = std::max(count.widest, x);
            x = rowX = 0;
            rowHasWord = false;
            ++count.lines;
            ++count.rows;
        } else if (c == u'\t') {
            endWord();
            x = (std::floor(x / tabStop) + 1) * tabStop;
            // Tab stops count from the start of the row. A tab that does
            // not fit ends its row (after something); one that fits is
            // part of the row as a word is.
            const qreal stop = (std::floor(rowX / tabStop) + 1) * tabStop;
            if (wrap && rowHasWord && stop > limit) {
                ++count.rows;
                rowX = 0;
                rowHasWord = false;
            } else {
                rowX = stop;
                rowHasWord = true;
            }
        } else if (!wrap) {
            x += charWidth;
        } else if (breaksAt(c)) {
            endWord();
            x += charWidth;
            rowX += charWidth;
        } else {
            if (wordX < 0)
                wordX = rowX;
            x += charWidth;
            rowX += charWidth;
        }
    }
    endWord();
    count.widest = std::max(count.widest, x);
    if (!wrap) {
        count.rows = count.lines;
        count.widestRow = count.widest;
    }
    return count;
}

void PageLayout::recountFrom(QTextBlock block)
{
    QTextDocument *doc = document();
    const int length = doc->characterCount();
    const int first = block.blockNumber();
    if (first == 0)
        widest = 0;
    wrapped = wantedWrapWidth();
    rows.resize(std::size_t(first) + 1);
    for (std::size_t n = std::size_t(first); n < blocks.size(); ++n)
        estimates -= blocks[n].estimated ? 1 : 0;
    blocks.resize(std::size_t(first));
    std::erase_if(laidOut, [first](int n) { return n >= first; });
    longTexts.clear();

    const qreal tab = tabStop();
    for (; block.isValid(); block = block.next()) {
        block.clearLayout();
        const bool wraps = wrapped > 0 && block.length() <= LongBlock;
        const Rows count = measure(block.text(), charWidth, tab, wraps ? wrapped : 0);
        blocks.push_back(BlockLines{count.lines, count.widest, block.length(), count.rows, false});
        widest = std::max(widest, count.widestRow);
        rows.push_back(rows.back() + count.rows);
    }
    countedLength = length;

    emit documentSizeChanged(documentSize());
    emit update(QRectF(0, rowTop(firstRow(first)), 1e9, MaxHeight));
}

void PageLayout::rewrap()
{
    const qreal old = wrapped;
    wrapped = wantedWrapWidth();
    for (const int n : laidOut) {
        const QTextBlock block = document()->findBlockByNumber(n);
        if (block.isValid())
            block.layout()->clearLayout();
    }
    laidOut.clear();

    const qreal limit = wrapped + charWidth / 2;
    widest = 0;
    estimates = 0;
    for (BlockLines &lines : blocks) {
        lines.estimated = false;
        if (wrapped <= 0 || lines.length > LongBlock || lines.widest <= limit) {
            lines.rows = lines.lines;
            widest = std::max(widest, lines.widest);
            continue;
        }
        // Rows beyond the lines scale with the width; without an earlier
        // count, a row's worth of characters, rows filled to some 85 %.
        const qreal extra = old > 0 && lines.rows > lines.lines
            ? qreal(lines.rows - lines.lines) * old / wrapped
            : std::max<qreal>(0, qreal(lines.length) * charWidth / (wrapped * 0.85) - qreal(lines.lines));
        lines.rows = lines.lines + std::llround(extra);
        lines.estimated = true;
        ++estimates;
        widest = std::max(widest, wrapped);
    }
    nextEstimate = 0;
    sumRowsFrom(0);
    if (estimates > 0)
        queueCounting();
    emit documentSizeChanged(documentSize());
    emit update(QRectF(0, 0, 1e9, MaxHeight));
}

void PageLayout::sumRowsFrom(int n)
{
    rows.resize(blocks.size() + 1);
    for (std::size_t i = std::size_t(n); i < blocks.size(); ++i)
        rows[i + 1] = rows[i] + blocks[i].rows;
}

void PageLayout::setBlockRows(int n, std::int64_t count)
{
    BlockLines &lines = blocks[std::size_t(n)];
    if (lines.estimated) {
        lines.estimated = false;
        --estimates;
    }
    if (lines.rows == count)
        return;
    lines.rows = count;
    sumRowsFrom(n);
}

void PageLayout::queueCounting()
{
    if (countingQueued)
        return;
    countingQueued = true;
    // A posted call, not a timer: the page may be handed to another thread
    // to be freed, and posted calls go with it.
    QMetaObject::invokeMethod(this, &PageLayout::countEstimated, Qt::QueuedConnection);
}

void PageLayout::countEstimated()
{
    countingQueued = false;
    if (estimates <= 0 || blocks.empty())
        return;
    QElapsedTimer clock;
    clock.start();
    const qreal tab = tabStop();
    const std::int64_t before = rowCount();
    int first = -1;
    int n = nextEstimate < int(blocks.size()) ? nextEstimate : 0;
    QTextBlock block = document()->findBlockByNumber(n);
    int laps = 0;
    while (estimates > 0 && clock.elapsed() < CountingSliceMs) {
        if (!block.isValid()) {
            // Twice round: nothing is left to count, whatever the tally says.
            if (++laps > 1) {
                estimates = 0;
                break;
            }
            n = 0;
            block = document()->begin();
            continue;
        }
        BlockLines &lines = blocks[std::size_t(n)];
        if (lines.estimated) {
            const Rows count = measure(block.text(), charWidth, tab, wrapped);
            lines.estimated = false;
            --estimates;
            if (lines.rows != count.rows) {
                lines.rows = count.rows;
                first = first < 0 ? n : std::min(first, n);
            }
            widest = std::max(widest, count.widestRow);
        }
        block = block.next();
        ++n;
    }
    nextEstimate = n;
    if (first >= 0) {
        sumRowsFrom(first);
        emit update(QRectF(0, rowTop(firstRow(first)), 1e9, MaxHeight));
    }
    if (first >= 0 || rowCount() != before)
        emit documentSizeChanged(documentSize());
    if (estimates > 0)
        queueCounting();
}

QSizeF PageLayout::documentSize() const
{
    const qreal height = std::min(2 * margin() + qreal(rowCount()) * rowHeight, MaxHeight);
    return QSizeF(2 * margin() + std::ceil(widest) + 1, height);
}

QRectF PageLayout::frameBoundingRect(QTextFrame *) const
{
    return QRectF(QPointF(0, 0), documentSize());
}

int PageLayout::blockForRow(std::int64_t row) const
{
    const auto it = std::upper_bound(rows.begin(), rows.end(), row);
    const int n = int(it - rows.begin()) - 1;
    return std::clamp(n, 0, std::max(0, int(rows.size()) - 2));
}

QRectF PageLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!block.isValid() || block.document() != document() || std::size_t(block.blockNumber()) + 1 >= rows.size())
        return QRectF();
    const int n = block.blockNumber();
    if (block.length() <= LongBlock)
        layoutBlock(block);
    const std::int64_t count = firstRow(n + 1) - firstRow(n);
    return QRectF(margin(), rowTop(firstRow(n)), std::ceil(widest) + 1, qreal(count) * rowHeight);
}

void PageLayout::layoutBlock(const QTextBlock &block) const
{
    QTextLayout *layout = block.layout();
    if (layout->lineCount() > 0)
        return;
    const bool wraps = wrapped > 0 && block.length() <= LongBlock;
    QTextOption option = document()->defaultTextOption();
    // Breaking a word anywhere costs the text layout time quadratic in its
    // length (minutes for a 1 MB word): a word wider than a row keeps a row
    // of its own, as measure() counts it.
    option.setWrapMode(wraps ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout->setTextOption(option);
    const QString text = block.text();
    qreal width = 0;
    std::int64_t row = 0;
    int counted = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(wraps ? wrapped + charWidth / 2 : UnlimitedWidth);
        if (wraps) {
            // Each line of the layout is a row.
            row = layout->lineCount() - 1;
        } else {
            // A line's row is the number of line separators before it,
            // whatever else might end a line, so that rows never drift from
            // the count.
            for (; counted < line.textStart() && counted < text.size(); ++counted) {
                if (text.at(counted) == QChar::LineSeparator)
                    ++row;
            }
        }
        line.setPosition(QPointF(0, qreal(row) * rowHeight));
        width = std::max(width, line.naturalTextWidth());
    }
    layout->endLayout();

    laidOut.push_back(block.blockNumber());
    if (laidOut.size() > KeptLayouts) {
        const QTextBlock oldest = document()->findBlockByNumber(laidOut.front());
        laidOut.erase(laidOut.begin());
        if (oldest.isValid() && oldest != block)
            oldest.layout()->clearLayout();
    }
    auto *self = const_cast<PageLayout *>(this);
    bool resized = false;
    std::int64_t movedFrom = -1; // first row that moved
    if (wraps && std::size_t(block.blockNumber()) < blocks.size()) {
        // The layout's own rows are the truth where the count was estimated
        // or read a character differently (one of another width, a break
        // the text layout allows after a hyphen).
        const int n = block.blockNumber();
        if (firstRow(n + 1) - firstRow(n) != layout->lineCount()) {
            movedFrom = firstRow(n);
            resized = true;
        }
        self->setBlockRows(n, layout->lineCount());
    }
    if (width > widest) {
        self->widest = width;
        resized = true;
    }
    if (resized) {
        // Not from inside a paint or a geometry query.
        QMetaObject::invokeMethod(self, [self, movedFrom] {
            emit self->documentSizeChanged(self->documentSize());
            if (movedFrom >= 0)
                emit self->update(QRectF(0, self->rowTop(movedFrom), 1e9, MaxHeight));
        }, Qt::QueuedConnection);
    }
}

std::vector<int> PageLayout::rowStarts(const QString &text)
{
    std::vector<int> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QChar::LineSeparator)
            starts.push_back(int(i + 1));
    }
    return starts;
}

const PageLayout::LongText &PageLayout::longBlockText(const QTextBlock &block) const
{
    const int number = block.blockNumber();
    const auto found = std::find_if(longTexts.begin(), longTexts.end(),
                                    [number](const LongText &kept) { return kept.block == number; });
    if (found != longTexts.end()) {
        longTexts.splice(longTexts.begin(), longTexts, found);
        return longTexts.front();
    }
    QString text = block.text();
    std::vector<int> starts = rowStarts(text);
    longTexts.push_front(LongText{number, std::move(text), std::move(starts)});
    qsizetype kept = 0;
    for (auto it = std::next(longTexts.begin()); it != longTexts.end();) {
        kept += it->text.size();
        it = kept > KeptLongChars ? longTexts.erase(it) : std::next(it);
    }
    return longTexts.front();
}

void PageLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (rowCount() == 0)
        return;
    const QRectF clip = context.clip.isValid() ? context.clip
                                               : QRectF(0, 0, documentSize().width(), 2000 * rowHeight);
    const std::int64_t top = std::max<std::int64_t>(0, std::int64_t(std::floor((clip.top() - margin()) / rowHeight)));
    const std::int64_t bottom =
        std::min<std::int64_t>(rowCount() - 1, std::int64_t(std::floor((clip.bottom() - margin()) / rowHeight)));
    if (top > bottom)
        return;

    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = document()->findBlockByNumber(blockForRow(top));
         block.isValid() && firstRow(block.blockNumber()) <= bottom; block = block.next()) {
        if (block.length() > LongBlock) {
            drawLongBlock(painter, context, block, clip);
            continue;
        }
        layoutBlock(block);
        const QPointF origin(margin(), rowTop(firstRow(block.blockNumber())));
        // Drawn relative to the block: coordinates far down a long page stay
        // small where Qt turns them into fixed-point numbers.
        painter->save();
        painter->translate(origin);
        QTextLayout *layout = block.layout();
        layout->draw(painter, QPointF(), selectionsWithin(context, block.position(), block.length()),
                     clip.translated(-origin));
        const int cursor = context.cursorPosition - block.position();
        if (context.cursorPosition >= 0 && cursor >= 0 && cursor < block.length())
            layout->drawCursor(painter, QPointF(), cursor);
        painter->restore();
    }
    painter->restore();
}

void PageLayout::drawLongBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                               const QRectF &clip) const
{
    const LongText &kept = longBlockText(block);
    const QString &text = kept.text;
    const std::vector<int> &starts = kept.rowStarts;
    const std::int64_t first = firstRow(block.blockNumber());
    const std::int64_t last = firstRow(block.blockNumber() + 1) - 1;
    const std::int64_t top = std::max(first, std::int64_t(std::floor((clip.top() - margin()) / rowHeight)));
    const std::int64_t bottom = std::min(last, std::int64_t(std::floor((clip.bottom() - margin()) / rowHeight)));
    // One column per character: the page font has a fixed pitch.
    const qsizetype left = std::max<qsizetype>(0, qsizetype(std::floor((clip.left() - margin()) / charWidth)) - 8);
    const qsizetype right = std::max<qsizetype>(left, qsizetype(std::ceil((clip.right() - margin()) / charWidth)) + 8);

    for (std::int64_t row = top; row <= bottom; ++row) {
        const std::size_t k = std::size_t(row - first);
        if (k >= starts.size())
            break;
        const qsizetype start = starts[k];
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] - 1 : text.size();
        const qsizetype from = start + std::min(left, end - start);
        const qsizetype to = start + std::min(right, end - start);
        if (from >= to)
            continue;

        QTextLayout piece(text.mid(from, to - from), document()->defaultFont());
        Ranges formats;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const qsizetype fragmentStart = fragment.position() - block.position();
            const qsizetype a = std::max(fragmentStart, from);
            const qsizetype b = std::min(fragmentStart + fragment.length(), to);
            if (a < b)
                formats.append({int(a - from), int(b - a), fragment.charFormat()});
        }
        piece.setFormats(formats);
        QTextOption option = document()->defaultTextOption();
        option.setWrapMode(QTextOption::ManualWrap);
        piece.setTextOption(option);
        piece.beginLayout();
        QTextLine line = piece.createLine();
        if (line.isValid()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(UnlimitedWidth);
            line.setPosition(QPointF());
        }
        piece.endLayout();
        const QPointF origin(margin() + qreal(from - start) * charWidth, rowTop(row));
        painter->save();
        painter->translate(origin);
        piece.draw(painter, QPointF(), selectionsWithin(context, block.position() + int(from), int(to - from)));
        painter->restore();
    }
}

int PageLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    const bool exact = accuracy == Qt::ExactHit;
    if (rowCount() == 0)
        return exact ? -1 : 0;
    std::int64_t row = std::int64_t(std::floor((point.y() - margin()) / rowHeight));
    if (row < 0 || row >= rowCount()) {
        if (exact)
            return -1;
        row = std::clamp<std::int64_t>(row, 0, rowCount() - 1);
    }
    QTextBlock block = document()->findBlockByNumber(blockForRow(row));
    if (!block.isValid())
        return exact ? -1 : 0;
    if (block.length() <= LongBlock) {
        // Laid out, an estimated block gets its true rows, and the rows
        // after it move.
        layoutBlock(block);
        row = std::clamp<std::int64_t>(row, 0, rowCount() - 1);
        block = document()->findBlockByNumber(blockForRow(row));
        if (!block.isValid())
            return exact ? -1 : 0;
    }
    const std::int64_t rowInBlock = row - firstRow(block.blockNumber());
    const qreal x = point.x() - margin();

    if (block.length() > LongBlock) {
        const LongText &kept = longBlockText(block);
        const std::vector<int> &starts = kept.rowStarts;
        const std::size_t k = std::min(std::size_t(rowInBlock), starts.size() - 1);
        const qsizetype start = starts[k];
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] - 1 : kept.text.size();
        const qreal column = x / charWidth;
        if (exact && (column < 0 || column >= qreal(end - start)))
            return -1;
        const qsizetype offset = std::clamp<qsizetype>(qsizetype(exact ? std::floor(column) : std::round(column)),
                                                       0, end - start);
        return block.position() + int(start + offset);
    }

    layoutBlock(block);
    const QTextLayout *layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (std::llround(line.y() / rowHeight) != rowInBlock)
            continue;
        if (exact && (x < line.x() || x > line.x() + line.naturalTextWidth()))
            return -1;
        const int offset = line.xToCursor(x, exact ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters);
        return block.position() + offset;
    }
    return exact ? -1 : block.position();
}
