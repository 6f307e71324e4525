#include "view/MenuDetection.h"

#include "base/TextRules.h"

#include <cstdint>

namespace View {

namespace {

constexpr int MaxExaminedLines = 15;
constexpr qsizetype MaxHostLength = 252;

// Sets *field to the n-th (0-based) tab-separated field; false when there
// are fewer fields.
bool tabField(QStringView fields, int n, QStringView *field)
{
    qsizetype start = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype tab = fields.indexOf(u'\t', start);
        if (tab < 0)
            return false;
        start = tab + 1;
    }
    const qsizetype end = fields.indexOf(u'\t', start);
    *field = end < 0 ? fields.mid(start) : fields.sliced(start, end - start);
    return true;
}

} // namespace

bool looksLikeGopherMenu(QStringView text)
{
    std::int64_t examined = 0;
    std::int64_t score = 0;
    qsizetype start = 0;
    while (examined < MaxExaminedLines) {
        // Lines are found one at a time: nothing past the last line looked at
        // is scanned.
        const qsizetype end = text.indexOf(u'\n', start);
        const QStringView line = TextRules::trimmed(
            end < 0 ? text.mid(start) : text.sliced(start, end - start));
        if (!line.isEmpty() && line != u".") {
            ++examined;
            if (line.front() == u'i') {
                score += 2;
            } else {
                QStringView host;
                if (tabField(line.mid(1), 2, &host) && !host.isEmpty() && host.size() <= MaxHostLength)
                    score += 1;
            }
        }
        if (end < 0)
            break;
        start = end + 1;
    }
    if (examined == 0)
        return false;
    const float quotient = float(score) / float(examined);
    return double(quotient) >= 0.4;
}

} // namespace View
