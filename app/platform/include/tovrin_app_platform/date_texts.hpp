#pragma once
// Dates written the way the user's locale writes them, where the locale has no ready format.

#include <QDate>
#include <QLocale>
#include <QString>

namespace tovrin_app {

// The locale's abbreviated date: its long date without the weekday and with the month name
// abbreviated ("Jan 5, 2027" in US English, "5. Jan. 2027" in German).
QString abbreviatedDate(const QDate& date, const QLocale& locale = QLocale());
// Its format, for callers that write many dates in one locale.
QString abbreviatedDateFormat(const QLocale& locale);

}  // namespace tovrin_app
