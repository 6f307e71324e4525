/*
 * Compares dotted version texts number by number and tells whether a text is a plain version at
 * all.
 */
#include "update/Version.h"

#include "base/BuildSettings.h"
#include "base/TextRules.h"

#include <QList>

bool UpdateVersion::isGreaterThan(QStringView a, QStringView b)
{
    // An empty text still has one (empty) component, as split() gives.
    const QList<QStringView> as = a.split(u'.');
    const QList<QStringView> bs = b.split(u'.');
    // The shorter text is padded with zeros, so "1.2" equals "1.2.0", while "1.10" beats "1.9"
    // because 10 > 9 decides at the second component.
    const qsizetype n = qMax(as.size(), bs.size());
    for (qsizetype i = 0; i < n; ++i) {
        const std::int64_t x = i < as.size() ? TextRules::integerValue(as.at(i)) : 0;
        const std::int64_t y = i < bs.size() ? TextRules::integerValue(bs.at(i)) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

bool UpdateVersion::isWellFormed(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QStringView component : text.split(u'.')) {
        if (component.isEmpty())
            return false;
        for (QChar c : component) {
            if (c < u'0' || c > u'9')
                return false;
        }
        // Digits alone can still overflow: 9223372036854775808 is one past the 64-bit maximum, so
        // the conversion fails and the text is refused.
        bool fits = false;
        (void)component.toLongLong(&fits);
        if (!fits)
            return false;
    }
    return true;
}

QString UpdateVersion::local()
{
    return BuildSettings::version();
}
