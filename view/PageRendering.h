#pragma once

#include "gopher/GopherAddress.h"
#include "view/TextDecoding.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>
#include <QTextCursor>

#include "view/PageColours.h"

#include <cstdint>

class QPalette;
class QTextDocument;

// Turning a response into the page shown in the page view.
namespace View {

// UTF-8 when the bytes are valid UTF-8 throughout, else ISO 8859-1 (one
// character per byte).
QString decodeResponse(const QByteArray &bytes);

struct PageStyle {
    QFont font;       // "Monaco" 12 pt if installed, else the fixed system font
    QColor textColor; // colour of ordinary text
    qreal pageWidth = 0; // width long lines wrap at (the view's); 0: no wrapping
    bool asText = false; // shown as the text it is, menu or not (the page's source)
    TextEncoding encoding = TextEncoding::Automatic; // how bytes that are not UTF-8 are read
    QString address; // the page's: a menu's links to its host and port stay on TLS when it came over TLS
    // Colours of menu items; those not set are the table's (below).
    ItemColours items;
};

// The style of pages, with the text colour of the given palette and the item
// colours that go with it (see itemColours).
PageStyle pageStyle(const QPalette &palette);

// Colours and markers of menu items by type.
inline const QColor TextItemColor = QColor::fromRgbF(0.0f, 0.6f, 0.0f);
inline const QColor DirectoryItemColor = QColor(0x00, 0x00, 0xff);
inline const QColor SearchItemColor = QColor(0xff, 0x80, 0x00);
inline const QColor ErrorItemColor = QColor(0xff, 0x00, 0x00);
inline const QColor UnsupportedItemColor = QColor(0x80, 0x80, 0x80);
// Files, pictures, web and telnet links: items a click acts on outside the
// page. Teal, apart from the colours above, and readable on white (5:1).
inline const QColor OtherItemColor = QColor(0x00, 0x7c, 0x80);

// The marker a menu shows in front of an item of this type: "[TXT] ",
// "[DIR] ", "[SEARCH] ", "[ERROR] ", two spaces for information, a marker
// of what the item is for the kinds a click acts on in other ways ("[BIN] ",
// "[IMG] ", "[WEB] ", ...), and "[UNSUPPORTED] " for the rest.
QStringView markerOf(QChar type);
// The marker of an item as the page shows it: markerOf its type, but
// "[UNSUPPORTED] " for an item of a kind a click acts on elsewhere that names
// nothing to act on (fewer than three fields, as a line of prose has): grey,
// not underlined and not counted, as the kinds nothing handles.
QStringView markerOf(QChar type, bool hasTarget);

// Appends an item's name as the page shows it: the hidden controls that
// tooltips and titles write out (Gopher::shownText, "<U+202E>") and the frame
// marks U+FDD0 and U+FDD1 (a document ends a paragraph at each) written out
// the same way, so that nothing in a name reorders, hides or breaks the lines
// around it. True when the name holds right-to-left text (or Arabic digits),
// whose bidi resolution would reach into the neighbouring lines of its
// paragraph; the page ends a paragraph after such an item.
bool appendShownName(QString &out, QStringView name);
// The length of a name as the page shows it.
qsizetype shownNameLength(QStringView name);

// Adjacent items with one target would be one link to the view: Tab, its
// focus ring, a click and the selection take a run of one href as one link,
// across lines. The second of two such neighbours carries its target with
// this mark after it (no target holds one: menu fields end at tabs).
inline constexpr QChar SameTargetMark = u'\t';
// The target of a link run, from its anchor href.
QString linkTarget(const QString &href);

// Renders a menu into an empty document, piece by piece (each piece whole
// lines), so that no second copy of a large response is needed.
class MenuRenderer {
public:
    MenuRenderer(QTextDocument &document, const PageStyle &style);
    void feed(QStringView lines);
    // Ends the document; returns the number of link items.
    std::int64_t finish();
    std::int64_t items() const { return itemCount; }
    // The text fed was decoded as ISO 8859-1: links ask for the selector
    // bytes the menu gave (see Gopher::selectorFromBytes).
    bool latin1 = false;

private:
    // endsParagraph: after an item whose name holds right-to-left text.
    QChar lineEnd(bool endsParagraph = false);
    void flush();

    QTextCursor cursor;
    Gopher::Address page;
    QTextCharFormat formats[7];
    QTextCharFormat linkFormats[7];
    QTextCharFormat lastFormat;
    QString run;
    QString piece;
    int runKind = 0;
    int linesInParagraph = 0;
    std::int64_t links = 0;
    std::int64_t itemCount = 0;
    // The link item just before (none when another line came between) and
    // whether its href carries SameTargetMark.
    QString previousTarget;
    bool previousLinked = false;
    bool previousMarked = false;
};

// Renders a text into an empty document piece by piece.
class TextRenderer {
public:
    TextRenderer(QTextDocument &document, const PageStyle &style);
    void feed(QStringView text);
    void finish();

private:
    QTextCursor cursor;
    QTextCharFormat format;
    QString piece;
    bool afterReturn = false;
    int linesInParagraph = 0;
    int filledLinesInParagraph = 0;
    int charsInParagraph = 0;
    bool lineHasText = false;
};

inline constexpr int LinesPerParagraph = 64;
// A text paragraph ends after this many lines or about this many characters:
// a flood of empty lines makes few paragraphs (each costs the document
// hundreds of bytes), and none is long to lay out.
inline constexpr int TextLinesPerParagraph = 4096;
inline constexpr int ParagraphChars = 16 * 1024;
// Laying out a paragraph costs the view's thread a few microseconds for every
// line that holds text, however short (each is shaped on its own): 4096 lines
// of one letter took 12 ms, and the paragraph under the cursor is laid out
// several times as a page is shown. Empty lines cost next to nothing.
inline constexpr int FilledLinesPerParagraph = 256;

// Renders a menu text into an empty document: one line per item with its
// type marker and colour, text ("0"), directory ("1") and search ("7") items
// underlined and, with at least host field, carrying their address (or search
// link) as the anchor href of their run. Files, pictures, web and telnet
// links with a host field are underlined too, without a href (a click on them
// is not the view's to handle). Returns the number of items of both kinds.
// The document's lines read left to right whatever their names hold.
std::int64_t renderMenu(QTextDocument &document, QStringView text, const PageStyle &style);

// Renders text as it is, in the page font and text colour, without links.
void renderPlainText(QTextDocument &document, const QString &text, const PageStyle &style);

} // namespace View
