#include "view/PageBuilder.h"

#include "app/TextRules.h"
#include "view/MenuDetection.h"
#include "view/PageLayout.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QStringDecoder>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>

#include <cmath>
#include <new>
#include <utility>

namespace View {

namespace {

// Bytes decoded and rendered at a time.
constexpr qsizetype PieceBytes = 1024 * 1024;

bool asciiBlank(char c)
{
    return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r');
}

// Where a piece starting at start ends: after the last line feed within
// PieceBytes when lines must stay whole, else at a character boundary.
qsizetype pieceEnd(const QByteArray &bytes, qsizetype start, bool wholeLines, bool utf8)
{
    const qsizetype size = bytes.size();
    qsizetype end = std::min(size, start + PieceBytes);
    if (end == size)
        return end;
    if (wholeLines) {
        const qsizetype lf = bytes.lastIndexOf('\n', end - 1);
        if (lf >= start)
            return lf + 1;
        const qsizetype next = bytes.indexOf('\n', end);
        return next < 0 ? size : next + 1;
    }
    if (utf8) {
        // Back up to the first byte of a character (valid UTF-8 throughout).
        while (end > start && (uchar(bytes.at(end)) & 0xC0) == 0x80)
            --end;
    }
    return end;
}

QString decode(QByteArrayView bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

} // namespace

PageMetrics pageMetrics(const PageStyle &style)
{
    const QFontMetricsF metrics(style.font);
    return PageMetrics{std::ceil(metrics.lineSpacing()), metrics.horizontalAdvance(u'x')};
}

bool responseLooksLikeMenu(const QByteArray &bytes, bool utf8)
{
    // The test only ever looks at lines that are not blank and not "."; a
    // line of ASCII blanks (or a "." among them) is such a line in every
    // decoding, so only the other lines are decoded, until 15 are examined.
    QString lines;
    int examined = 0;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    while (start <= size && examined < 15) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = size;
        bool blank = true;
        int dots = 0;
        for (qsizetype i = start; i < end && blank; ++i) {
            const char c = bytes.at(i);
            if (c == '.' && dots == 0)
                ++dots;
            else if (!asciiBlank(c))
                blank = false;
        }
        if (!blank) {
            const QString line = decode(QByteArrayView(bytes).sliced(start, end - start), utf8);
            const QStringView trimmed = TextRules::trimmed(line);
            if (!trimmed.isEmpty() && trimmed != u".")
                ++examined;
            lines += line;
            lines += u'\n';
        }
        start = end + 1;
    }
    return looksLikeGopherMenu(lines);
}

BuiltPage buildPage(const QByteArray &bytes, const PageStyle &style, const PageMetrics &metrics,
                    const std::atomic<bool> &cancelled, QThread *owner)
{
    BuiltPage page;
    std::unique_ptr<QTextDocument> document;
    try {
        const bool utf8 = bytes.isValidUtf8();
        page.menu = responseLooksLikeMenu(bytes, utf8);
        document = std::make_unique<QTextDocument>();
        qsizetype start = 0;
        if (page.menu) {
            MenuRenderer renderer(*document, style);
            while (start < bytes.size()) {
                if (cancelled.load())
                    return page;
                const qsizetype end = pieceEnd(bytes, start, true, utf8);
                renderer.feed(decode(QByteArrayView(bytes).sliced(start, end - start), utf8));
                start = end;
                if (renderer.items() > MaxMenuItems) {
                    page.tooManyItems = true;
                    return page;
                }
            }
            page.links = renderer.finish();
            // What menu lines are, for the page's item actions.
            page.menuText = decode(bytes, utf8);
        } else {
            TextRenderer renderer(*document, style);
            while (start < bytes.size()) {
                if (cancelled.load())
                    return page;
                const qsizetype end = pieceEnd(bytes, start, false, utf8);
                renderer.feed(decode(QByteArrayView(bytes).sliced(start, end - start), utf8));
                start = end;
            }
            renderer.finish();
        }
        if (cancelled.load())
            return page;
        auto *layout = new PageLayout(document.get(), metrics.rowHeight, metrics.charWidth);
        document->setDocumentLayout(layout);
        layout->countRows();
    } catch (const std::bad_alloc &) {
        document.reset();
        page = BuiltPage();
        page.outOfMemory = true;
        return page;
    }
    if (owner)
        document->moveToThread(owner);
    page.document = document.release();
    return page;
}

} // namespace View

PageBuilder::PageBuilder(QObject *parent) : QObject(parent), pool(new QThreadPool(this))
{
    // A cancelled build may still be finishing its piece while the next runs.
    pool->setMaxThreadCount(2);
}

PageBuilder::~PageBuilder()
{
    cancel();
    pool->waitForDone();
}

void PageBuilder::cancel()
{
    if (current)
        current->store(true);
    current.reset();
}

void PageBuilder::start(const QByteArray &bytes, const View::PageStyle &style, Done done)
{
    cancel();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    current = flag;
    const View::PageMetrics metrics = View::pageMetrics(style);
    QThread *owner = thread();
    pool->start([this, bytes, style, metrics, flag, owner, done = std::move(done)] {
        View::BuiltPage page = View::buildPage(bytes, style, metrics, *flag, owner);
        // The document is freed with the call if the call never runs (this
        // object went first).
        struct Owned {
            QTextDocument *document;
            ~Owned() { delete document; }
        };
        const std::shared_ptr<Owned> owned(new Owned{std::exchange(page.document, nullptr)});
        QMetaObject::invokeMethod(this, [this, page, owned, flag, done]() mutable {
            if (flag != current || flag->load())
                return;
            current.reset();
            page.document = std::exchange(owned->document, nullptr);
            done(page);
        }, Qt::QueuedConnection);
    });
}
