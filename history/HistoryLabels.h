#pragma once

#include <QString>

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class DateFormat;
U_NAMESPACE_END

// Display labels of day keys: the user's locale's medium date, with the
// locale's words for nearby days (today, yesterday). Build one per redraw and
// reuse it for every day; making the formatter is the costly part.
class HistoryDayLabels {
public:
    HistoryDayLabels();
    ~HistoryDayLabels();
    HistoryDayLabels(const HistoryDayLabels &) = delete;
    HistoryDayLabels &operator=(const HistoryDayLabels &) = delete;

    // A key that is not a date "yyyy-MM-dd" is its own label.
    QString labelForDate(const QString &dayKey) const;

private:
    std::unique_ptr<icu::DateFormat> format;
    std::unique_ptr<icu::Calendar> calendar; // the format's, to find a day's moment
};

// One-off label (makes a formatter for this call alone).
QString labelForDate(const QString &dayKey);
