/*
 * Turns server text into plain text in which invisible or reordering characters are spelled out.
 */
#include "gopher/ShownText.h"

#include "gopher/RequestLine.h"

#include <QTextDocument>

namespace Gopher {

bool isHiddenControl(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\t')
        return false;
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F
        || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028 || u == 0x2029;
}

QString shownText(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        const int byte = escapedByte(c);
        // U+DCE9 alone becomes U+00E9, but after a high surrogate it is half of a character and
        // stays. This comes before the control test, so that a raw byte 0x9B is spelled out as
        // well.
        if (byte >= 0 && !(i > 0 && text.at(i - 1).isHighSurrogate()))
            c = QChar(char16_t(byte));
        if (isHiddenControl(c))
            appendControlName(shown, c);
        else
            shown += c;
    }
    return shown;
}

void appendControlName(QString &out, QChar c)
{
    // Padded to four digits: an escape character gives "<U+001B>".
    out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

QString shownToolTip(QStringView text)
{
    // QToolTip reads a text as markup exactly when this says so.
    const QString shown = shownText(text);
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown;
}

} // namespace Gopher
