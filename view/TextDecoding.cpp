/*
 * Turns received bytes into text in a chosen or detected encoding, and keeps the choice per host
 * in the settings. One table ties each encoding to its shown name, settings key and ICU converter,
 * and the lookups read it. Both decoders first settle Automatic through resolveEncoding, then
 * leave ISO 8859-1 and UTF-8 to Qt and open an ICU converter for the others. The menu decoder
 * works line by line and reuses one converter, which is reset before each piece.
 */
#include "view/TextDecoding.h"

#include "base/Settings.h"

#include <QUrl>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>

namespace View {

namespace {

struct Entry {
    TextEncoding encoding;
    const char *name;
    const char *key;
    const char *converter; // ICU's name
};

// Automatic must stay first, as entryOf falls back on it. ICU opens its default converter for a
// null name, so Automatic has to be resolved before openConverter is called.
constexpr Entry Entries[] = {
    {TextEncoding::Automatic, "Automatic", "automatic", nullptr},
    {TextEncoding::Utf8, "UTF-8", "utf-8", "UTF-8"},
    {TextEncoding::Latin1, "ISO 8859-1", "iso-8859-1", "ISO-8859-1"},
    {TextEncoding::Windows1252, "Windows-1252", "windows-1252", "windows-1252"},
    {TextEncoding::Cp437, "CP437", "cp437", "ibm-437"},
    {TextEncoding::MacRoman, "MacRoman", "macroman", "macintosh"},
    {TextEncoding::Koi8R, "KOI8-R", "koi8-r", "KOI8-R"},
    {TextEncoding::ShiftJis, "Shift_JIS", "shift_jis", "Shift_JIS"},
    {TextEncoding::EucJp, "EUC-JP", "euc-jp", "EUC-JP"},
    {TextEncoding::Gb18030, "GB18030", "gb18030", "GB18030"},
};

const Entry &entryOf(TextEncoding encoding)
{
    for (const Entry &entry : Entries) {
        if (entry.encoding == encoding)
            return entry;
    }
    return Entries[0];
}

struct CloseConverter {
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// Bytes without a character become U+FFFD, as in UTF-8 (ICU's own choice
// for some code pages is the control character U+001A).
void replaceBadBytes(const void *, UConverterToUnicodeArgs *arguments, const char *, int32_t,
                     UConverterCallbackReason reason, UErrorCode *status)
{
    // ICU also calls this when a converter is reset, closed or cloned; those reasons come after
    // UCNV_IRREGULAR and have no bytes to replace.
    if (reason > UCNV_IRREGULAR)
        return;
    // The status comes in as the error for these bytes; clearing it lets the conversion go on
    // after them.
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(arguments, &replacement, 1, 0, status);
}

Converter openConverter(TextEncoding encoding)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(entryOf(encoding).converter, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucnv_setToUCallBack(converter.get(), replaceBadBytes, nullptr, nullptr, nullptr, &status);
    return converter;
}

// Appends the bytes decoded by an open converter (reset first: each call
// starts at a character).
void appendDecoded(QString &out, UConverter *converter, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    ucnv_reset(converter);
    const qsizetype at = out.size();
    // No listed encoding gives more than one UTF-16 unit per byte (a
    // four-byte GB18030 character is two); the slack is for the end.
    out.resize(at + bytes.size() + 4);
    // Taken only after the resize, which may move the buffer; until then the place is kept as the
    // offset "at".
    UChar *target = reinterpret_cast<UChar *>(out.data() + at);
    UChar *const targetEnd = reinterpret_cast<UChar *>(out.data() + out.size());
    const char *source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    // The flush argument is true because no more bytes follow: a character cut off at the end is
    // replaced at once instead of waiting in the converter.
    ucnv_toUnicode(converter, &target, targetEnd, &source, bytes.data() + bytes.size(), nullptr, true, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Not expected; decoded the slow way rather than cut.
        out.resize(at);
        UErrorCode again = U_ZERO_ERROR;
        ucnv_reset(converter);
        // Given no room, ICU only counts the units needed and reports an overflow, so the status
        // is cleared and the converter reset before the pass that writes.
        const int32_t needed = ucnv_toUChars(converter, nullptr, 0, bytes.data(), int32_t(bytes.size()), &again);
        out.resize(at + needed);
        again = U_ZERO_ERROR;
        ucnv_reset(converter);
        ucnv_toUChars(converter, reinterpret_cast<UChar *>(out.data() + at), needed, bytes.data(),
                      int32_t(bytes.size()), &again);
        return;
    }
    // ICU has moved target past the last unit written. One four-byte GB18030 character grew the
    // string by 8 and leaves it 2 longer.
    out.resize(target - reinterpret_cast<UChar *>(out.data()));
}

bool boxByte(uchar c)
{
    return c >= 0xB0 && c <= 0xDF;
}

} // namespace

QList<TextEncoding> textEncodings()
{
    QList<TextEncoding> all;
    for (const Entry &entry : Entries)
        all.append(entry.encoding);
    return all;
}

QString encodingName(TextEncoding encoding)
{
    return QString::fromLatin1(entryOf(encoding).name);
}

QString encodingKey(TextEncoding encoding)
{
    return QString::fromLatin1(entryOf(encoding).key);
}

std::optional<TextEncoding> encodingFromKey(QStringView key)
{
    for (const Entry &entry : Entries) {
        if (key.compare(QLatin1StringView(entry.key), Qt::CaseInsensitive) == 0)
            return entry.encoding;
    }
    return std::nullopt;
}

namespace {

// A host as a settings key: QSettings gives "/" and "\\" meanings of
// their own, so anything but letters, digits and ".-_" is %-escaped.
QString hostKey(QStringView host)
{
    // The slash in the prefix makes the settings group. One in the host would add another level,
    // so "A.org/x" ends as "a.org%2Fx".
    return QStringLiteral("textEncoding/")
        + QString::fromLatin1(QUrl::toPercentEncoding(host.toString().toLower(), ".-_"));
}

} // namespace

TextEncoding storedEncoding(QStringView host)
{
    if (host.isEmpty())
        return TextEncoding::Automatic;
    // A host with no entry reads as an empty string, which matches no key and so gives Automatic,
    // as an unknown name does.
    const QString key = Settings::open()->value(hostKey(host)).toString();
    return encodingFromKey(key).value_or(TextEncoding::Automatic);
}

void storeEncoding(QStringView host, TextEncoding encoding)
{
    if (host.isEmpty())
        return;
    auto settings = Settings::open();
    if (encoding == TextEncoding::Automatic)
        settings->remove(hostKey(host));
    else
        settings->setValue(hostKey(host), encodingKey(encoding));
}

// Box bytes are high bytes too, so paired ones must outnumber the other high bytes. Six in a row
// with five lone accented letters pass (12 > 11); with six letters they do not (12 > 12).
bool looksLikeCp437(QByteArrayView bytes)
{
    qint64 high = 0;     // bytes above 0x7F
    qint64 boxes = 0;    // box bytes with a box byte beside them
    uchar previous = 0;
    bool previousCounted = false;
    for (const char byte : bytes.first(std::min(bytes.size(), Cp437SampleBytes))) {
        const uchar c = uchar(byte);
        if (c >= 0x80)
            ++high;
        if (boxByte(c) && boxByte(previous)) {
            // The first pair of a run counts both bytes, each later pair just the new one: for C4
            // C4 C4 the count goes 0, 2, 3.
            boxes += previousCounted ? 1 : 2;
            previousCounted = true;
        } else {
            previousCounted = false;
        }
        previous = c;
    }
    // A line of a box at least; and more drawing than anything else.
    return boxes >= 6 && boxes * 2 > high;
}

TextEncoding resolveEncoding(TextEncoding encoding, QByteArrayView bytes)
{
    if (encoding != TextEncoding::Automatic)
        return encoding;
    // Plain ASCII and empty input are valid UTF-8 and end here. The whole input is checked, not
    // just a sample.
    if (QUtf8StringView(bytes).isValidUtf8())
        return TextEncoding::Utf8;
    return looksLikeCp437(bytes) ? TextEncoding::Cp437 : TextEncoding::Latin1;
}

bool isMultiByte(TextEncoding encoding)
{
    return encoding == TextEncoding::ShiftJis || encoding == TextEncoding::EucJp
        || encoding == TextEncoding::Gb18030;
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding)
{
    encoding = resolveEncoding(encoding, bytes);
    if (encoding == TextEncoding::Utf8)
        return QString::fromUtf8(bytes);
    if (encoding == TextEncoding::Latin1)
        return QString::fromLatin1(bytes);
    const Converter converter = openConverter(encoding);
    // If ICU cannot open the converter, the text is still shown, one character per byte.
    if (!converter)
        return QString::fromLatin1(bytes);
    QString text;
    appendDecoded(text, converter.get(), bytes);
    return text;
}

QString decodeMenuText(QByteArrayView bytes, TextEncoding encoding)
{
    // Resolved once over the whole menu, selectors included, so that its lines all share one
    // encoding.
    encoding = resolveEncoding(encoding, bytes);
    if (encoding == TextEncoding::Latin1)
        return QString::fromLatin1(bytes);
    const Converter converter = encoding == TextEncoding::Utf8 ? nullptr : openConverter(encoding);
    QString text;
    text.reserve(bytes.size());
    qsizetype start = 0;
    while (start < bytes.size()) {
        // Raw bytes can be cut at line feeds and tabs because no listed encoding uses either byte
        // inside a longer character.
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView line = bytes.sliced(start, end - start);
        // In "1Top\t/x\n" the tab is at 4: "1Top" is decoded and "\t/x\n" is kept byte for byte. A
        // line without a tab is decoded whole, line feed included.
        qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            tab = line.size();
        const QByteArrayView shown = line.first(tab);
        if (converter)
            appendDecoded(text, converter.get(), shown);
        else
            text += QString::fromUtf8(shown);
        text += QString::fromLatin1(line.sliced(tab));
        start = end;
    }
    return text;
}

} // namespace View
