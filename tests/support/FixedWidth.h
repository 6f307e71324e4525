#pragma once

// Whether a font draws every character with the same width, as the user sees
// it: QFontInfo::fixedPitch() reads a flag that some fixed-width faces (Noto
// Sans Mono) leave unset although every glyph has the same advance.

#include <QFont>
#include <QFontMetricsF>
#include <QString>

namespace TestFonts {

// Empty when a narrow, a wide, a punctuation and a block character all have
// the same advance in font; else the advances, for the failure message.
inline QString unequalAdvances(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const QString samples[] = {QStringLiteral("i"), QStringLiteral("W"), QStringLiteral("."),
                               QStringLiteral("\u2588")};
    const qreal first = metrics.horizontalAdvance(samples[0]);
    bool equal = first > 0;
    QString advances;
    for (const QString &sample : samples) {
        const qreal advance = metrics.horizontalAdvance(sample);
        equal = equal && qAbs(advance - first) < 0.01;
        advances += QStringLiteral("\"%1\" %2  ").arg(sample).arg(advance);
    }
    return equal ? QString() : font.family() + QStringLiteral(": ") + advances.trimmed();
}

} // namespace TestFonts
