#include "view/PageLayout.h"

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

void PageLayout::recountFrom(QTextBlock block)
{
    QTextDocument *doc = document();
    const int length = doc->characterCount();
    const int first = block.blockNumber();
    if (first == 0)
        widest = 0;
    rows.resize(std::size_t(first) + 1);
    std::erase_if(laidOut, [first](int n) { return n >= first; });
    longTexts.clear();

    const qreal tab = doc->defaultTextOption().tabStopDistance() > 0 ? doc->defaultTextOption().tabStopDistance() : 80;
    for (; block.isValid(); block = block.next()) {
        block.clearLayout();
        const QString text = block.text();
        std::int64_t count = 1;
        qreal x = 0;      // width of the row up to its last tab
        qsizetype cells = 0; // characters since
        for (const QChar ch : text) {
            const char16_t c = ch.unicode();
            if (c == QChar::LineSeparator) {
                widest = std::max(widest, x + qreal(cells) * charWidth);
                x = 0;
                cells = 0;
                ++count;
            } else if (c == u'\t') {
                x = (std::floor((x + qreal(cells) * charWidth) / tab) + 1) * tab;
                cells = 0;
            } else {
                ++cells;
            }
        }
        widest = std::max(widest, x + qreal(cells) * charWidth);
        rows.push_back(rows.back() + count);
    }
    countedLength = length;

    emit documentSizeChanged(documentSize());
    emit update(QRectF(0, rowTop(firstRow(first)), 1e9, MaxHeight));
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
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::ManualWrap);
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
        line.setLineWidth(UnlimitedWidth);
        // A line's row is the number of line separators before it, whatever
        // else might end a line, so that rows never drift from the count.
        for (; counted < line.textStart() && counted < text.size(); ++counted) {
            if (text.at(counted) == QChar::LineSeparator)
                ++row;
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
    if (width > widest) {
        auto *self = const_cast<PageLayout *>(this);
        self->widest = width;
        // Not from inside a paint or a geometry query.
        QMetaObject::invokeMethod(self, [self] { emit self->documentSizeChanged(self->documentSize()); },
                                  Qt::QueuedConnection);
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
    const QTextBlock block = document()->findBlockByNumber(blockForRow(row));
    if (!block.isValid())
        return exact ? -1 : 0;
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
