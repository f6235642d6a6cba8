#pragma once
// Calendar-day arithmetic in a time zone (start of day, the day after, same day, the next local
// midnight), done on dates so a day across a daylight-saving change is 23 or 25 hours long.
// Plain functions; no state.

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <optional>

#include "tovrin_app/ids.hpp"

namespace tovrin_app::calendar_day {

QDateTime toDateTime(Instant at, const QTimeZone& zone);
Instant toInstant(const QDateTime& at);
QDate dateOf(Instant at, const QTimeZone& zone);
// The first instant of the day holding `at` (midnight, or the first valid time when a change
// skips midnight).
Instant startOfDay(Instant at, const QTimeZone& zone);
// The start of the day `days` days after the day holding `at`; none when the date is invalid.
std::optional<Instant> startOfDayAdding(Instant at, int days, const QTimeZone& zone);
bool isSameDay(Instant a, Instant b, const QTimeZone& zone);
// The next local midnight after `now` (the start of tomorrow).
Instant nextMidnight(Instant now, const QTimeZone& zone);
// An all-day event ends at the midnight after its last day; a form's end field shows and takes
// that last day (a one-day event ends on the day it starts). Both answer the day's start.
Instant allDayLastDay(Instant end, const QTimeZone& zone);
Instant allDayEndAfter(Instant lastDay, const QTimeZone& zone);

}  // namespace tovrin_app::calendar_day
