/*
 * Reads a leading decimal integer in one forward pass, ignoring whatever follows the digits and
 * clamping instead of overflowing.
 */
#include "base/TextRules.h"

#include <limits>

std::int64_t TextRules::integerValue(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool clamped = false;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        if (!clamped) {
            // Tested before multiplying, so the step below cannot overflow: at -922337203685477580
            // a digit 8 still fits and gives INT64_MIN, while a 9 clamps.
            if (value < (min + digit) / 10) {
                clamped = true;
            } else {
                value = value * 10 - digit;
            }
        }
    }
    if (clamped)
        return negative ? min : std::numeric_limits<std::int64_t>::max();
    if (negative)
        return value;
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    return value == min ? std::numeric_limits<std::int64_t>::max() : -value;
}
