#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QString>
#include <QTextBlock>

#include <cstdint>
#include <list>
#include <vector>

// The layout of a page document: every line (a block, or a part of one ended
// by a line separator) takes rows of one fixed height. Lines wrap at word
// boundaries at the page width when the document's text option wraps (the
// view's Wrap Long Lines); the page font has a fixed pitch, so the rows of a
// line follow from its text and the width in columns, without shaping, and
// the place of any line is known without laying out the lines before it.
// Blocks are laid out only when they are drawn or asked about.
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
    // instead of being laid out whole (shaping a 10 MB line takes seconds);
    // their lines never wrap.
    static constexpr int LongBlock = 64 * 1024;

    // The lines of a text (ended by line separators), its widest line in
    // pixels, and the rows the lines take when wrapped at wrapWidth pixels
    // (0: not wrapped) as the text layout wraps them: at white space, a word
    // wider than a row keeping a row of its own.
    struct Rows {
        std::int64_t lines = 1;
        std::int64_t rows = 1;
        qreal widest = 0;        // unwrapped
        qreal widestRow = 0;     // wrapped
    };
    static Rows measure(QStringView text, qreal charWidth, qreal tabStop, qreal wrapWidth);
    // The width lines wrap at now, in pixels (whole columns); 0: no wrapping.
    qreal wrapWidth() const { return wrapped; }
    // Whether every block's rows are counted from its text (after a change
    // of width some are estimated for a moment).
    bool rowsExact() const { return estimates == 0; }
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
    // The wrap width the document asks for now.
    qreal wantedWrapWidth() const;
    qreal tabStop() const;
    // A new wrap width: rows of lines that fit are known at once; the others
    // are estimated and counted in slices (a page of 64 MiB holds up the
    // view for too long when counted in one go), or when they are laid out.
    void rewrap();
    void countEstimated();
    void queueCounting();
    // Block n has count rows now: the rows after it move.
    void setBlockRows(int n, std::int64_t count);
    void sumRowsFrom(int n);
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
    // What the text of block n is, whatever the width.
    struct BlockLines {
        std::int64_t lines = 1;
        qreal widest = 0; // unwrapped, pixels
        int length = 0;
        std::int64_t rows = 1; // at the wrap width
        bool estimated = false;
    };
    std::vector<BlockLines> blocks;
    // rows[n]: the rows of all blocks before block n; one entry more than blocks.
    std::vector<std::int64_t> rows;
    qreal wrapped = 0;              // wrap width the rows are counted for
    std::int64_t estimates = 0;     // blocks with estimated rows
    int nextEstimate = 0;           // where counting them goes on
    bool countingQueued = false;
    qreal widest = 0;               // estimated width of the widest row
    int countedLength = 0;          // document length the rows were counted for
    mutable std::list<LongText> longTexts; // most recently used first
    mutable std::vector<int> laidOut; // blocks laid out, oldest first
    QFont metricsFont;              // the font rowHeight and charWidth are of
};
