#include "fuzz/FuzzTarget.h"
#include "view/MenuDetection.h"
#include "view/PageBuilder.h"
#include "view/PageRendering.h"

#include <QPalette>
#include <QTextDocument>

// A server's response as it reaches the page view: decoded, tested for a
// menu and rendered into styled text.
static int fuzzMenu(const uint8_t *data, size_t size)
{
    Fuzz::ensureGuiApplication();
    static const View::PageStyle style = View::pageStyle(QPalette());
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString text = View::decodeResponse(bytes);
    const bool menu = View::looksLikeGopherMenu(text);
    // The page builder tests the raw bytes; it must answer as the test does.
    if (View::responseLooksLikeMenu(bytes, bytes.isValidUtf8()) != menu)
        __builtin_trap();
    QTextDocument document;
    if (menu) {
        if (View::renderMenu(document, text, style) < 0)
            __builtin_trap();
    } else {
        View::renderPlainText(document, text, style);
    }
    // Also render every input as a menu: the menu test is only a score.
    QTextDocument forced;
    View::renderMenu(forced, text, style);
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzMenu)
