#include "fuzz/FuzzTarget.h"
#include "gopher/GopherAddress.h"
#include "gopher/GopherItem.h"
#include "view/MenuLineIndex.h"
#include "view/PageRendering.h"

#include <QPalette>
#include <QTextDocument>

// Texts from other programs and from servers' menus: a standard URL read
// apart is written back to the same item, in both address forms; file names
// made from a selector stay in their folder; the line index of a menu agrees
// with its rendering: the same length, and each line's end where the page
// ends that line.
static int fuzzItems(const uint8_t *data, size_t size)
{
    Fuzz::ensureGuiApplication();
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));

    if (const auto url = Items::parseStandardUrl(text)) {
        const auto again =
            Items::parseStandardUrl(Items::standardUrl(url->host, url->port, url->type, url->selector, url->scheme));
        if (!again || again->host != url->host || again->port != url->port || again->type != url->type
            || again->selector != url->selector || again->scheme != url->scheme)
            __builtin_trap();
        const Gopher::Address form =
            Gopher::parseAddress(Gopher::buildURLForHost(url->host, url->port, url->selector));
        if (!url->host.contains(u'/') && (form.host != url->host || form.port != url->port || form.selector != url->selector))
            __builtin_trap();
    }

    const QString name = Items::safeFileName(text);
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.')
        || name.toUtf8().size() > 200)
        __builtin_trap();
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            __builtin_trap();
    }

    static const View::PageStyle style = View::pageStyle(QPalette());
    QTextDocument document;
    View::renderMenu(document, text, style);
    const MenuLineIndex index(text);
    if (index.renderedLength() != document.characterCount() - 1)
        __builtin_trap();
    for (qsizetype line = 0; line < index.lineCount(); ++line) {
        if (index.lineAt(index.startOf(line)) != line)
            __builtin_trap();
        const QChar end = document.characterAt(int(index.startOf(line) + index.lengthOf(line)));
        if (end != QChar::ParagraphSeparator && end != QChar::LineSeparator)
            __builtin_trap();
    }
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzItems)
