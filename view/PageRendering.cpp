#include "view/PageRendering.h"

#include "app/TextRules.h"
#include "gopher/GopherAddress.h"
#include "view/SearchLink.h"

#include <QFontDatabase>
#include <QPalette>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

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
    static const bool haveMonaco = QFontDatabase::families().contains(QStringLiteral("Monaco"));
    QFont font = haveMonaco ? QFont(QStringLiteral("Monaco")) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    return PageStyle{font, palette.color(QPalette::Text)};
}

namespace {

enum class ItemKind { Info, Text, Directory, Search, Error, Unsupported };

ItemKind kindOf(QChar type)
{
    switch (type.unicode()) {
    case u'i': return ItemKind::Info;
    case u'0': return ItemKind::Text;
    case u'1': return ItemKind::Directory;
    case u'7': return ItemKind::Search;
    case u'3': return ItemKind::Error;
    default: return ItemKind::Unsupported;
    }
}

QStringView markerOf(ItemKind kind)
{
    switch (kind) {
    case ItemKind::Info: return u"  ";
    case ItemKind::Text: return u"[TXT] ";
    case ItemKind::Directory: return u"[DIR] ";
    case ItemKind::Search: return u"[SEARCH] ";
    case ItemKind::Error: return u"[ERROR] ";
    case ItemKind::Unsupported: break;
    }
    return u"[UNSUPPORTED] ";
}

bool isLinkKind(ItemKind kind)
{
    return kind == ItemKind::Text || kind == ItemKind::Directory || kind == ItemKind::Search;
}

QTextCharFormat baseFormat(const PageStyle &style, const QColor &color, bool underline)
{
    QTextCharFormat format;
    format.setFont(style.font);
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

std::int64_t renderMenu(QTextDocument &document, QStringView text, const PageStyle &style)
{
    const QTextCharFormat formats[] = {
        baseFormat(style, style.textColor, false),     // Info
        baseFormat(style, TextItemColor, true),        // Text
        baseFormat(style, DirectoryItemColor, true),   // Directory
        baseFormat(style, SearchItemColor, true),      // Search
        baseFormat(style, ErrorItemColor, false),      // Error
        baseFormat(style, UnsupportedItemColor, false) // Unsupported
    };

    document.setUndoRedoEnabled(false);
    document.setDefaultFont(style.font);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();

    // Items without a link target that follow each other with one format are
    // inserted together: one insertion per run, not per line.
    QString pending;
    ItemKind pendingKind = ItemKind::Info;
    const auto flush = [&] {
        if (!pending.isEmpty()) {
            cursor.insertText(pending, formats[int(pendingKind)]);
            pending.clear();
        }
    };

    std::int64_t links = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        const QStringView line = TextRules::trimmed(
            end < 0 ? text.mid(start) : text.sliced(start, end - start));
        if (!line.isEmpty() && line != u".") {
            const ItemKind kind = kindOf(line.front());
            const Fields fields = splitFields(line.mid(1));
            QString link;
            if (isLinkKind(kind)) {
                ++links;
                if (fields.count >= 3) {
                    const QString selector = fields.field[1].toString();
                    const QString host = fields.field[2].toString();
                    const std::int64_t port = fields.count >= 4 ? TextRules::integerValue(fields.field[3]) : 70;
                    link = kind == ItemKind::Search ? buildSearchLink(host, port, selector)
                                                    : Gopher::buildURLForHost(host, port, selector);
                }
            }
            if (link.isEmpty()) {
                if (kind != pendingKind)
                    flush();
                pendingKind = kind;
                pending += markerOf(kind);
                pending += fields.field[0];
                pending += u'\n';
            } else {
                flush();
                QTextCharFormat format = formats[int(kind)];
                format.setAnchor(true);
                format.setAnchorHref(link);
                QString piece;
                piece.reserve(markerOf(kind).size() + fields.field[0].size() + 1);
                piece += markerOf(kind);
                piece += fields.field[0];
                piece += u'\n';
                cursor.insertText(piece, format);
            }
        }
        if (end < 0)
            break;
        start = end + 1;
    }
    flush();
    cursor.endEditBlock();
    return links;
}

void renderPlainText(QTextDocument &document, const QString &text, const PageStyle &style)
{
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(style.font);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.insertText(text, baseFormat(style, style.textColor, false));
    cursor.endEditBlock();
}

} // namespace View
