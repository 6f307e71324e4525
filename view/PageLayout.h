#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QString>
#include <QTextBlock>

#include <cstdint>
#include <list>
#include <vector>

// The layout of a page document: every line (a block, or a part of one ended
// by a line separator) is one row of a fixed height, and lines are never
// wrapped, so the place of any line is known without laying out the lines
// before it. Blocks are laid out only when they are drawn or asked about.
//
// Qt's own document layout cannot serve pages: its lazy layout never gets past
// a height of 8,388,607 pixels (the page height it assumes when there is none;
// about 450,000 lines of a 12-point font), and scrolling to the end of a page
// lays out everything above it first.
class PageLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    // rowHeight and charWidth come from the document's font, measured on the
    // thread that draws (the layout may be made on another one).
    PageLayout(QTextDocument *document, qreal rowHeight, qreal charWidth);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // Blocks longer than this are drawn piecewise around the visible part
    // instead of being laid out whole (shaping a 10 MB line takes seconds).
    static constexpr int LongBlock = 64 * 1024;
    // The longest first block analysed ahead (see countRows).
    static constexpr int PreparedBlock = 16 * 1024 * 1024;
    std::int64_t rowCount() const { return rows.empty() ? 0 : rows.back(); }
    // Counts the rows of the whole document; for a document built before
    // the layout was set on it.
    void countRows();

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    void recountFrom(QTextBlock block);
    void fontChanged();
    qreal margin() const;
    // Rows before block number n (n == blockCount: all rows).
    std::int64_t firstRow(int blockNumber) const { return rows[std::size_t(blockNumber)]; }
    int blockForRow(std::int64_t row) const;
    qreal rowTop(std::int64_t row) const { return margin() + qreal(row) * rowHeight; }
    void layoutBlock(const QTextBlock &block) const;
    void drawLongBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                       const QRectF &clip) const;
    // The text of a long block with the starts of its rows, kept for the
    // long blocks drawn last (a screen may show dozens of them, and copying
    // each at every paint would stall scrolling). Valid until the next call.
    struct LongText {
        int block;
        QString text;
        std::vector<int> rowStarts;
    };
    const LongText &longBlockText(const QTextBlock &block) const;
    // Characters of long blocks kept at most, beyond the one drawn last.
    static constexpr qsizetype KeptLongChars = 32 * 1024 * 1024;
    // Start offsets of the rows of a long block's text.
    static std::vector<int> rowStarts(const QString &text);

    qreal rowHeight;
    qreal charWidth;
    // rows[n]: the rows of all blocks before block n; one entry more than blocks.
    std::vector<std::int64_t> rows;
    qreal widest = 0;               // estimated width of the widest row
    int countedLength = 0;          // document length the rows were counted for
    mutable std::list<LongText> longTexts; // most recently used first
    mutable std::vector<int> laidOut; // blocks laid out, oldest first
    QFont metricsFont;              // the font rowHeight and charWidth are of
};
