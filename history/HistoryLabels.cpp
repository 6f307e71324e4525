#include "history/HistoryLabels.h"

#include "history/HistoryStore.h"

#include <QDateTime>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/udisplaycontext.h>
#include <unicode/unistr.h>

HistoryDayLabels::HistoryDayLabels()
    : format(icu::DateFormat::createDateInstance(icu::DateFormat::kMediumRelative, icu::Locale::getDefault()))
{
    if (format) {
        // Labels stand alone in a list: "Today" rather than "today" where the
        // locale capitalises list items.
        UErrorCode status = U_ZERO_ERROR;
        format->setContext(UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU, status);
        calendar.reset(format->getCalendar()->clone());
    }
}

HistoryDayLabels::~HistoryDayLabels() = default;

QString HistoryDayLabels::labelForDate(const QString &dayKey) const
{
    const QDate day = HistoryStore::dateOfKey(dayKey);
    if (!day.isValid() || !format || !calendar)
        return dayKey;
    // Noon of the day, far from any daylight-saving shift around midnight.
    // The format's own calendar and time zone find it, much faster than the
    // C library's local time, which looks at the zone file at every call.
    UErrorCode status = U_ZERO_ERROR;
    calendar->clear();
    calendar->set(day.year(), day.month() - 1, day.day(), 12, 0, 0);
    const UDate when = calendar->getTime(status);
    if (U_FAILURE(status))
        return dayKey;
    icu::UnicodeString text;
    format->format(when, text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString labelForDate(const QString &dayKey)
{
    return HistoryDayLabels().labelForDate(dayKey);
}
