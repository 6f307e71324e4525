#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The encodings texts and menus are read in (ICU's converters). Automatic
// is UTF-8 when the bytes are UTF-8 throughout, else CP437 when the text
// draws boxes (see looksLikeCp437), else ISO 8859-1.
namespace View {

enum class TextEncoding {
    Automatic,
    Utf8,
    Latin1, // ISO 8859-1
    Windows1252,
    Cp437,
    MacRoman,
    Koi8R,
    ShiftJis,
    EucJp,
    Gb18030,
};

// Every encoding, in the order a menu lists them.
QList<TextEncoding> textEncodings();
// The name shown for it ("Automatic", "UTF-8", "ISO 8859-1", "CP437", ...).
QString encodingName(TextEncoding encoding);
// Its name in the settings ("automatic", "utf-8", "cp437", ...) and back.
QString encodingKey(TextEncoding encoding);
std::optional<TextEncoding> encodingFromKey(QStringView key);

// DOS art: most bytes above 0x7F are CP437's line and block characters
// (0xB0-0xDF) standing side by side, as boxes and shading do. Latin-1 prose
// has its accented letters (mostly 0xE0-0xFF) one at a time between ASCII
// letters. The first Cp437SampleBytes decide: DOS art is small, and a
// large page is not held up by a pass over all of it.
inline constexpr qsizetype Cp437SampleBytes = 4 * 1024 * 1024;
bool looksLikeCp437(QByteArrayView bytes);

// The encoding chosen for a host's pages, kept in the settings (group
// "textEncoding", one key per host in lower case); Automatic when none is.
TextEncoding storedEncoding(QStringView host);
// Keeps the choice for the host's pages (Automatic forgets it).
void storeEncoding(QStringView host, TextEncoding encoding);

// What Automatic comes to for these bytes (never Automatic).
TextEncoding resolveEncoding(TextEncoding encoding, QByteArrayView bytes);

// Whether characters of the encoding span more than one byte (a piece of
// such a text is cut only after a line feed, which is never part of one).
bool isMultiByte(TextEncoding encoding);

// The text of the bytes in the encoding; bytes it has no character for
// become U+FFFD. Automatic is resolved first.
QString decodeText(QByteArrayView bytes, TextEncoding encoding);

// A menu's text: each line's type and display text (up to its first tab)
// in the encoding, the fields after it (selector, host, port) one character
// per byte as ISO 8859-1, so that a selector goes back as the bytes the
// server gave (see Gopher::selectorFromBytes).
QString decodeMenuText(QByteArrayView bytes, TextEncoding encoding);

} // namespace View
