/*
 * Converts between instants and calendar days in a given zone. Day steps go through QDate rather
 * than adding 24 hours, because a day with a clock change can last 23 or 25 hours.
 */
#include "tovrin_app_calendar/calendar_day.hpp"

namespace tovrin_app::calendar_day {

namespace {
qint64 msOf(Instant at) { return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(); }
}  // namespace

QDateTime toDateTime(Instant at, const QTimeZone& zone) { return QDateTime::fromMSecsSinceEpoch(msOf(at), zone); }

Instant toInstant(const QDateTime& at) {
  return instantFromUnixMillis(at.toMSecsSinceEpoch());
}

QDate dateOf(Instant at, const QTimeZone& zone) { return toDateTime(at, zone).date(); }

Instant startOfDay(Instant at, const QTimeZone& zone) { return toInstant(dateOf(at, zone).startOfDay(zone)); }

std::optional<Instant> startOfDayAdding(Instant at, int days, const QTimeZone& zone) {
  const QDate day = dateOf(at, zone).addDays(days);
  if (!day.isValid()) return std::nullopt;
  const QDateTime start = day.startOfDay(zone);
  if (!start.isValid()) return std::nullopt;
  return toInstant(start);
}

bool isSameDay(Instant a, Instant b, const QTimeZone& zone) { return dateOf(a, zone) == dateOf(b, zone); }

Instant nextMidnight(Instant now, const QTimeZone& zone) {
  if (auto next = startOfDayAdding(now, 1, zone)) return *next;
  return now + std::chrono::hours(24);
}

// An all-day end is the midnight after the last day: an end of 11 May 00:00 gives 10 May 00:00,
// and allDayEndAfter turns that back into 11 May 00:00.
Instant allDayLastDay(Instant end, const QTimeZone& zone) {
  if (auto day = startOfDayAdding(end, -1, zone)) return *day;
  return end - std::chrono::hours(24);
}

Instant allDayEndAfter(Instant lastDay, const QTimeZone& zone) { return nextMidnight(lastDay, zone); }

}  // namespace tovrin_app::calendar_day
