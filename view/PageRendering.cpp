#include "view/PageRendering.h"

#include "base/Fonts.h"
#include "base/TextRules.h"
#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "gopher/ShownText.h"
#include "view/SearchLink.h"

#include <QPalette>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace View {

QString decodeResponse(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

PageStyle pageStyle(const QPalette &palette)
{
    PageStyle style{Fonts::fixedWidth(12), palette.color(QPalette::Text)};
    style.items = itemColours(palette);
    return style;
}

namespace {

enum class ItemKind { Info, Text, Directory, Search, Error, Unsupported, Other };

ItemKind kindOf(QChar type)
{
    switch (type.unicode()) {
    case u'i': return ItemKind::Info;
    case u'0': return ItemKind::Text;
    case u'1': return ItemKind::Directory;
    case u'7': return ItemKind::Search;
    case u'3': return ItemKind::Error;
    default: break;
    }
    return markerOf(type) == u"[UNSUPPORTED] " ? ItemKind::Unsupported : ItemKind::Other;
}

// Items a click acts on: the view's own links and the other kinds.
bool countsAsLink(ItemKind kind)
{
    return kind == ItemKind::Text || kind == ItemKind::Directory || kind == ItemKind::Search
        || kind == ItemKind::Other;
}

bool isLinkKind(ItemKind kind)
{
    return kind == ItemKind::Text || kind == ItemKind::Directory || kind == ItemKind::Search;
}

} // namespace

QStringView markerOf(QChar type)
{
    switch (type.unicode()) {
    case u'i': return u"  ";
    case u'0': return u"[TXT] ";
    case u'1': return u"[DIR] ";
    case u'7': return u"[SEARCH] ";
    case u'3': return u"[ERROR] ";
    case u'9': return u"[BIN] ";
    case u'5': return u"[ARC] ";
    case u'4': return u"[HQX] ";
    case u'6': return u"[UUE] ";
    case u'g':
    case u'I':
    case u'p': return u"[IMG] ";
    case u'h': return u"[WEB] ";
    case u'8':
    case u'T': return u"[TEL] ";
    case u'd':
    case u'P': return u"[DOC] ";
    case u's': return u"[SND] ";
    case u';': return u"[VID] ";
    case u'c': return u"[CAL] ";
    case u'e': return u"[EVT] ";
    case u'M': return u"[MAIL] ";
    case u'x': return u"[XML] ";
    default: return u"[UNSUPPORTED] ";
    }
}

QStringView markerOf(QChar type, bool hasTarget)
{
    if (!hasTarget && kindOf(type) == ItemKind::Other)
        return u"[UNSUPPORTED] ";
    return markerOf(type);
}

namespace {

// Printable ASCII, which most names are made of: nothing in it is written
// out or reads right to left.
bool plainAscii(char16_t u)
{
    return u >= 0x20 && u < 0x7F;
}

// A character the page writes out in a name.
bool writtenOut(QChar c)
{
    return Gopher::isHiddenControl(c) || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

// Whether the character at i of name resolves right to left, or makes the
// neutrals around it do so (Arabic digits).
bool rightToLeftAt(QStringView name, qsizetype i)
{
    const QChar c = name.at(i);
    if (c.unicode() < 0x0590)
        return false;
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
        code = QChar::surrogateToUcs4(c, name.at(i + 1));
    const QChar::Direction direction = QChar::direction(code);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

} // namespace

bool appendShownName(QString &out, QStringView name)
{
    const qsizetype size = name.size();
    qsizetype i = 0;
    while (i < size && plainAscii(name.at(i).unicode()))
        ++i;
    if (i == size) {
        out += name;
        return false;
    }
    bool rightToLeft = false;
    qsizetype from = 0; // start of the part not yet appended
    for (; i < size; ++i) {
        const QChar c = name.at(i);
        if (plainAscii(c.unicode()))
            continue;
        if (writtenOut(c)) {
            out += name.sliced(from, i - from);
            Gopher::appendControlName(out, c);
            from = i + 1;
        } else if (!rightToLeft) {
            rightToLeft = rightToLeftAt(name, i);
        }
    }
    out += name.sliced(from);
    return rightToLeft;
}

qsizetype shownNameLength(QStringView name)
{
    qsizetype length = name.size();
    for (const QChar c : name) {
        if (!plainAscii(c.unicode()) && writtenOut(c))
            length += 7; // "<U+202E>" for one character
    }
    return length;
}

QString linkTarget(const QString &href)
{
    return href.endsWith(SameTargetMark) ? href.chopped(1) : href;
}

namespace {

// Runs carry colour, underline and link target; the font is the document's
// default font, which every run takes (one font property set per document
// rather than per run keeps building a large menu cheap).
QTextCharFormat itemFormat(const QColor &color, bool underline)
{
    QTextCharFormat format;
    format.setForeground(color);
    if (underline)
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    return format;
}

// Splits the fields of a menu line (after its type character) at tabs; only
// the first four are of use.
struct Fields {
    QStringView field[4];
    int count = 0;
};

Fields splitFields(QStringView rest)
{
    Fields fields;
    qsizetype start = 0;
    for (;;) {
        const qsizetype tab = rest.indexOf(u'\t', start);
        const QStringView field = tab < 0 ? rest.mid(start) : rest.sliced(start, tab - start);
        if (fields.count < 4)
            fields.field[fields.count] = field;
        ++fields.count;
        if (tab < 0 || fields.count == 4)
            break;
        start = tab + 1;
    }
    return fields;
}

} // namespace

MenuRenderer::MenuRenderer(QTextDocument &document, const PageStyle &style)
    : cursor(&document), page(Gopher::parseAddress(style.address))
{
    const auto colour = [&](ItemColour kind, const QColor &table) {
        const QColor &chosen = style.items[kind];
        return chosen.isValid() ? chosen : table;
    };
    const QTextCharFormat plain[] = {
        itemFormat(style.textColor, false),                                        // Info
        itemFormat(colour(ItemColour::Text, TextItemColor), true),                 // Text
        itemFormat(colour(ItemColour::Directory, DirectoryItemColor), true),       // Directory
        itemFormat(colour(ItemColour::Search, SearchItemColor), true),             // Search
        itemFormat(colour(ItemColour::Error, ErrorItemColor), false),              // Error
        itemFormat(colour(ItemColour::Unsupported, UnsupportedItemColor), false),  // Unsupported
        itemFormat(colour(ItemColour::Other, OtherItemColor), true),               // Other
    };
    for (std::size_t i = 0; i < std::size(plain); ++i) {
        formats[i] = plain[i];
        linkFormats[i] = plain[i];
        linkFormats[i].setAnchor(true);
        linkFormats[i].setAnchorHref(QString());
    }
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(style.font);
    // Markers come first on every line and columns line up: a paragraph
    // whose first strong character is right-to-left (a name) would otherwise
    // turn all its lines around.
    QTextOption option = document.defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    document.setDefaultTextOption(option);
    cursor.beginEditBlock();
}

// Each item is one line. Lines are grouped into paragraphs of up to
// LinesPerParagraph, ended by line separators (U+2028) within a paragraph:
// they look exactly like paragraph ends, read back as line feeds
// (toPlainText, copying), and a document with one paragraph per line
// takes Qt twice as long to build. Right-to-left text is resolved over a
// whole paragraph (a name's Arabic letters would turn digits and spaces of
// the lines after it around), so an item whose name holds some ends its
// paragraph; the lines before it hold none.
QChar MenuRenderer::lineEnd(bool endsParagraph)
{
    if (++linesInParagraph < LinesPerParagraph && !endsParagraph)
        return QChar(QChar::LineSeparator);
    linesInParagraph = 0;
    return QChar(u'\n');
}

// Items without a link target that follow each other with one format are
// inserted together: one insertion per run, not per line.
void MenuRenderer::flush()
{
    if (!run.isEmpty()) {
        cursor.insertText(run, formats[runKind]);
        run.resize(0);
    }
}

void MenuRenderer::feed(QStringView text)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        const QStringView line = TextRules::trimmed(
            end < 0 ? text.mid(start) : text.sliced(start, end - start));
        if (!line.isEmpty() && line != u".") {
            const QChar type = line.front();
            const Fields fields = splitFields(line.mid(1));
            const bool target = fields.count >= 3;
            ItemKind kind = kindOf(type);
            if (kind == ItemKind::Other && !target)
                kind = ItemKind::Unsupported;
            const bool linked = isLinkKind(kind) && target;
            ++itemCount;
            if (countsAsLink(kind))
                ++links;
            if (!linked) {
                if (int(kind) != runKind)
                    flush();
                runKind = int(kind);
                lastFormat = formats[int(kind)];
                run += markerOf(type, target);
                const bool rightToLeft = appendShownName(run, fields.field[0]);
                run += lineEnd(rightToLeft);
                previousLinked = false;
            } else {
                flush();
                QStringView selector = fields.field[1];
                QString bytesSelector;
                if (latin1 && std::any_of(selector.begin(), selector.end(), [](QChar c) { return c.unicode() >= 0x80; })) {
                    bytesSelector = Gopher::selectorFromBytes(selector.toLatin1());
                    selector = bytesSelector;
                }
                const QStringView host = fields.field[2];
                const std::int64_t port = fields.count >= 4 ? TextRules::integerValue(fields.field[3]) : 70;
                // Links to the server a menu came from over TLS stay on TLS.
                const Gopher::Scheme scheme = Gopher::linkScheme(page, host, port);
                QString href = kind == ItemKind::Search
                    ? buildSearchLink(host, port, selector, scheme == Gopher::Scheme::Gophers)
                    : scheme == Gopher::Scheme::Gophers ? Gopher::buildAddress({host.toString(), port, selector.toString(), scheme})
                                                        : Gopher::buildURLForHost(host, port, selector);
                // Each item its own link: of neighbours with one target,
                // every second one is marked.
                previousMarked = previousLinked && href == previousTarget && !previousMarked;
                previousLinked = true;
                previousTarget = href;
                if (previousMarked)
                    href += SameTargetMark;
                QTextCharFormat format = linkFormats[int(kind)];
                format.setAnchorHref(href);
                piece.resize(0);
                piece += markerOf(type);
                const bool rightToLeft = appendShownName(piece, fields.field[0]);
                piece += lineEnd(rightToLeft);
                cursor.insertText(piece, format);
                lastFormat = format;
            }
        }
        if (end < 0)
            break;
        start = end + 1;
    }
    // Runs do not outlive a piece of text: its memory goes back before the next.
    flush();
}

std::int64_t MenuRenderer::finish()
{
    flush();
    // The last line ends its paragraph, as every menu line ends in a line feed.
    if (linesInParagraph != 0) {
        cursor.deletePreviousChar();
        cursor.insertText(QStringLiteral("\n"), lastFormat);
    }
    cursor.endEditBlock();
    return links;
}

std::int64_t renderMenu(QTextDocument &document, QStringView text, const PageStyle &style)
{
    MenuRenderer renderer(document, style);
    renderer.feed(text);
    return renderer.finish();
}

TextRenderer::TextRenderer(QTextDocument &document, const PageStyle &style)
    : cursor(&document), format(itemFormat(style.textColor, false))
{
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(style.font);
    cursor.beginEditBlock();
}

// Lines are grouped into paragraphs as in menus (line separators within one),
// up to TextLinesPerParagraph lines, FilledLinesPerParagraph lines that are not
// empty or about ParagraphChars characters; a line
// feed, a carriage return and the pair of them each end a line, as they do
// when the text is inserted whole.
void TextRenderer::feed(QStringView text)
{
    // Written through a pointer: appending character by character costs
    // more than all the rest of building a text page.
    piece.resize(text.size());
    QChar *out = piece.data();
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\n' && afterReturn) {
            afterReturn = false;
            continue;
        }
        afterReturn = c == u'\r';
        if (c == u'\n' || c == u'\r') {
            if (lineHasText)
                ++filledLinesInParagraph;
            lineHasText = false;
            if (++linesInParagraph < TextLinesPerParagraph && charsInParagraph < ParagraphChars
                && filledLinesInParagraph < FilledLinesPerParagraph) {
                *out++ = QChar(QChar::LineSeparator);
            } else {
                *out++ = QChar(u'\n');
                linesInParagraph = 0;
                filledLinesInParagraph = 0;
                charsInParagraph = 0;
            }
        } else {
            *out++ = ch;
            ++charsInParagraph;
            lineHasText = true;
        }
    }
    piece.truncate(out - piece.constData());
    if (!piece.isEmpty())
        cursor.insertText(piece, format);
    piece.resize(0);
}

void TextRenderer::finish()
{
    // A text that ends in a line end shows it as the text would: an empty
    // last line. A separator there is the same line end; only the paragraph
    // kind differs, which nothing reads back.
    cursor.endEditBlock();
}

void renderPlainText(QTextDocument &document, const QString &text, const PageStyle &style)
{
    TextRenderer renderer(document, style);
    renderer.feed(text);
    renderer.finish();
}

} // namespace View
