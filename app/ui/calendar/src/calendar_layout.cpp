#include "tovrin_app_ui_calendar/calendar_layout.hpp"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/appearance.hpp"

namespace tovrin_app::calendar_layout {

namespace {

using std::chrono::milliseconds;

qint64 msOf(Instant at) { return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count(); }
Instant fromMs(qint64 ms) { return instantFromUnixMillis(ms); }
double secondsBetween(Instant a, Instant b) { return std::chrono::duration<double>(b - a).count(); }
Instant plusSeconds(Instant at, double seconds) {
  return at + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

QString trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// The first valid wall-clock time at or after hour:00 on the day (a clock change may skip it).
std::optional<QDateTime> validTimeOnOrAfter(const QDate& day, int hour, const QTimeZone& zone) {
  for (int minutes = 0; minutes <= 180; minutes += 15) {
    const int total = hour * 60 + minutes;
    if (total >= 24 * 60) break;
    const QDateTime dt(day, QTime(total / 60, total % 60), zone);
    if (dt.isValid() && dt.time() == QTime(total / 60, total % 60)) return dt;
  }
  return std::nullopt;
}

}  // namespace

CalendarSystem CalendarSystem::current() {
  CalendarSystem cal;
  cal.zone = AppClock::zone();
  cal.locale = QLocale();
  cal.firstWeekday = static_cast<int>(cal.locale.firstDayOfWeek());
  return cal;
}

QDateTime toDateTime(Instant at, const QTimeZone& zone) { return QDateTime::fromMSecsSinceEpoch(msOf(at), zone); }
Instant toInstant(const QDateTime& at) { return fromMs(at.toMSecsSinceEpoch()); }
QDate dateOf(Instant at, const QTimeZone& zone) { return toDateTime(at, zone).date(); }
Instant startOfDay(const QDate& day, const QTimeZone& zone) { return toInstant(day.startOfDay(zone)); }

// ---- periods and titles

Instant startOfMonth(Instant at, const QTimeZone& zone) {
  const QDate d = dateOf(at, zone);
  return startOfDay(QDate(d.year(), d.month(), 1), zone);
}

Instant weekStart(Instant at, const CalendarSystem& cal) {
  const QDate d = dateOf(at, cal.zone);
  const int back = (d.dayOfWeek() - cal.firstWeekday + 7) % 7;
  return startOfDay(d.addDays(-back), cal.zone);
}

Instant stepFocus(Instant focus, CalendarNavScope scope, int delta, const QTimeZone& zone) {
  switch (scope) {
    case CalendarNavScope::month: {
      const QDate first = dateOf(startOfMonth(focus, zone), zone).addMonths(delta);
      return first.isValid() ? startOfDay(first, zone) : focus;
    }
    case CalendarNavScope::week:
    case CalendarNavScope::day: {
      const QDateTime moved = toDateTime(focus, zone).addDays(static_cast<qint64>(delta) * (scope == CalendarNavScope::week ? 7 : 1));
      return moved.isValid() ? toInstant(moved) : focus;
    }
  }
  return focus;
}

QString fullDateText(const QDate& day, const QLocale& locale) { return locale.toString(day, QLocale::LongFormat); }

QString timeText(Instant at, const CalendarSystem& cal) {
  return cal.locale.toString(toDateTime(at, cal.zone).time(), QLocale::ShortFormat);
}

QString navigationTitle(Instant focus, CalendarNavScope scope, const CalendarSystem& cal) {
  switch (scope) {
    case CalendarNavScope::month: {
      const QDate d = dateOf(focus, cal.zone);
      return cal.locale.standaloneMonthName(d.month(), QLocale::LongFormat) + QLatin1Char(' ') +
             QString::number(d.year());
    }
    case CalendarNavScope::week: {
      const QDate start = dateOf(weekStart(focus, cal), cal.zone);
      return fullDateText(start, cal.locale) + QStringLiteral(" \u2013 ") + fullDateText(start.addDays(6), cal.locale);
    }
    case CalendarNavScope::day: return fullDateText(dateOf(focus, cal.zone), cal.locale);
  }
  return {};
}

QString previousHelp(CalendarNavScope scope) {
  switch (scope) {
    case CalendarNavScope::month: return QStringLiteral("Previous month");
    case CalendarNavScope::week: return QStringLiteral("Previous week");
    case CalendarNavScope::day: return QStringLiteral("Previous day");
  }
  return {};
}

QString nextHelp(CalendarNavScope scope) {
  switch (scope) {
    case CalendarNavScope::month: return QStringLiteral("Next month");
    case CalendarNavScope::week: return QStringLiteral("Next week");
    case CalendarNavScope::day: return QStringLiteral("Next day");
  }
  return {};
}

// ---- month grid

std::vector<std::optional<QDate>> monthGridDays(const QDate& monthStart, int firstWeekday) {
  std::vector<std::optional<QDate>> cells;
  cells.reserve(42);
  const QDate first(monthStart.year(), monthStart.month(), 1);
  const int leading = (first.dayOfWeek() - firstWeekday + 7) % 7;
  cells.insert(cells.end(), leading, std::nullopt);
  const int days = first.isValid() ? first.daysInMonth() : 30;
  for (int d = 1; d <= days; ++d) {
    const QDate day = first.addDays(d - 1);
    if (day.isValid()) cells.emplace_back(day);
  }
  while (cells.size() < 42) cells.emplace_back(std::nullopt);
  return cells;
}

QStringList shortWeekdayHeaders(const QLocale& locale, int firstWeekday) {
  QStringList names;
  for (int i = 0; i < 7; ++i) names << locale.dayName((firstWeekday - 1 + i) % 7 + 1, QLocale::ShortFormat);
  return names;
}

// ---- which events a day shows

bool intersectsDay(const CalendarEvent& event, const QDate& day, const QTimeZone& zone) {
  const QDate next = day.addDays(1);
  if (!next.isValid()) return false;
  return event.shownStart(zone) < startOfDay(next, zone) && event.shownEnd(zone) > startOfDay(day, zone);
}

std::vector<CalendarEvent> eventsOnDay(const QDate& day, const std::vector<CalendarEvent>& events,
                                       const QTimeZone& zone) {
  std::vector<CalendarEvent> out;
  const QDate next = day.addDays(1);
  if (!next.isValid()) return out;
  const Instant dayStart = startOfDay(day, zone), nextStart = startOfDay(next, zone);
  for (const auto& e : events)
    if (e.shownStart(zone) < nextStart && e.shownEnd(zone) > dayStart) out.push_back(e);
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return a.shownStart(zone) < b.shownStart(zone); });
  return out;
}

std::vector<CalendarEvent> allDayEvents(const QDate& day, const std::vector<CalendarEvent>& events,
                                        const QTimeZone& zone) {
  auto out = eventsOnDay(day, events, zone);
  std::erase_if(out, [](const CalendarEvent& e) { return !e.allDay; });
  return out;
}

// ---- the timed column

Instant hourMarkerDate(const QDate& day, int hour, const QTimeZone& zone) {
  if (hour >= 24) return startOfDay(day.addDays(1), zone);
  const QDateTime dt(day, QTime(hour, 0), zone);
  if (dt.isValid()) return toInstant(dt);
  if (auto later = validTimeOnOrAfter(day, hour, zone)) return toInstant(*later);
  return startOfDay(day, zone);
}

Instant timelineAnchor(const QDate& day, const QTimeZone& zone, const TimeWindow& window) {
  return hourMarkerDate(day, window.firstHour, zone);
}

Instant timelineEnd(const QDate& day, const QTimeZone& zone, const TimeWindow& window) {
  return hourMarkerDate(day, window.firstHour + window.hourSpan, zone);
}

std::vector<CalendarEvent> timedEventsInTimelineWindow(const QDate& day, const std::vector<CalendarEvent>& events,
                                                       const QTimeZone& zone, const TimeWindow& window) {
  auto out = eventsOnDay(day, events, zone);
  const Instant anchor = timelineAnchor(day, zone, window), end = timelineEnd(day, zone, window);
  std::erase_if(out, [&](const CalendarEvent& e) { return e.allDay || !(e.end > anchor && e.start < end); });
  return out;
}

namespace {

// The wall-clock hours of the day a timed event covers, clipped to the day: [from, to).
// A day's first instant and the next day's, worked out once for all the events of the day.
struct DayBounds {
  Instant start{};
  Instant next{};
  bool valid = false;
};
DayBounds boundsOf(const QDate& day, const QTimeZone& zone) {
  const QDate next = day.addDays(1);
  if (!next.isValid()) return {};
  return {startOfDay(day, zone), startOfDay(next, zone), true};
}

std::optional<std::pair<double, double>> coveredHours(const CalendarEvent& e, const DayBounds& day, const QTimeZone& zone) {
  if (e.allDay || !day.valid || !(e.start < day.next && e.end > day.start)) return std::nullopt;
  const auto hoursOf = [&](Instant at) {
    if (at >= day.next) return 24.0;
    if (at <= day.start) return 0.0;
    const QTime t = toDateTime(at, zone).time();
    return t.hour() + t.minute() / 60.0 + t.second() / 3600.0;
  };
  return std::make_pair(hoursOf(std::max(e.start, day.start)), hoursOf(std::min(e.end, day.next)));
}

}  // namespace

TimeWindow shownWindow(const std::vector<QDate>& days, const std::vector<CalendarEvent>& events,
                       const QTimeZone& zone) {
  int first = kDefaultFirstHour, last = kDefaultFirstHour + kDefaultHourSpan;
  for (const auto& day : days) {
    const DayBounds bounds = boundsOf(day, zone);
    for (const auto& e : events)
      if (auto hours = coveredHours(e, bounds, zone)) {
        const int from = static_cast<int>(std::floor(hours->first));
        const int to = hours->second > hours->first ? static_cast<int>(std::ceil(hours->second)) : from + 1;
        first = std::min(first, from);
        last = std::max(last, to);
      }
  }
  last = std::min(last, 24);
  return TimeWindow{first, last - first};
}

int LaneAssignment::columnOf(const CalendarEvent& event) const {
  const auto it = columnsByKey.find(event.id.storageKey());
  return it == columnsByKey.end() ? 0 : it->second;
}

LaneAssignment timedHorizontalLaneAssignment(const std::vector<CalendarEvent>& events) {
  LaneAssignment result;
  std::vector<const CalendarEvent*> sorted;
  for (const auto& e : events) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const CalendarEvent* a, const CalendarEvent* b) {
    if (a->start != b->start) return a->start < b->start;
    if (a->end != b->end) return a->end < b->end;
    // Only ties pay for the keys; compared as Unicode scalars after NFC.
    const QString ka = QString::fromStdString(a->id.storageKey()).normalized(QString::NormalizationForm_C);
    const QString kb = QString::fromStdString(b->id.storageKey()).normalized(QString::NormalizationForm_C);
    return ka.toUcs4() < kb.toUcs4();
  });
  struct Active {
    Instant end;
    int column;
  };
  std::vector<Active> active;
  for (const CalendarEvent* e : sorted) {
    std::erase_if(active, [&](const Active& a) { return a.end <= e->start; });
    std::vector<bool> used;
    for (const auto& a : active) {
      if (a.column >= static_cast<int>(used.size())) used.resize(a.column + 1, false);
      used[a.column] = true;
    }
    int column = 0;
    while (column < static_cast<int>(used.size()) && used[column]) ++column;
    result.columnsByKey[e->id.storageKey()] = column;
    result.totalColumns = std::max(result.totalColumns, column + 1);
    active.push_back({e->end, column});
  }
  return result;
}

std::optional<BlockLayout> timedEventLayout(const CalendarEvent& event, const QDate& day, const QTimeZone& zone,
                                            const TimeWindow& window) {
  const Instant anchor = timelineAnchor(day, zone, window), end = timelineEnd(day, zone, window);
  if (!(end > anchor)) return std::nullopt;
  const Instant top = std::max(anchor, event.start), bottom = std::min(end, event.end);
  if (!(bottom > top)) return std::nullopt;
  const double span = secondsBetween(anchor, end);
  BlockLayout layout;
  layout.y = secondsBetween(anchor, top) / span * window.pixelHeight();
  layout.height = std::max(kMinimumBlockHeight, secondsBetween(top, bottom) / span * window.pixelHeight());
  return layout;
}

LaneGeometry laneGeometry(double width, int totalColumns) {
  const int n = totalColumns > 1 ? totalColumns : 1;
  LaneGeometry g;
  g.slotWidth = std::max(1.0, (width - kColumnGap * (n - 1)) / n);
  return g;
}

int titleLineLimit(double slotWidth, double height) {
  if (slotWidth < 56) return 1;
  return height >= 40 ? 4 : 2;
}

bool showsTimeLine(double slotWidth, double height) { return height >= 34 && slotWidth >= 72; }

double blockHorizontalPadding(double slotWidth) { return std::clamp(slotWidth * 0.08, 2.0, 6.0); }

double timedMoveSecondsFromTranslation(double translation, const QDate& day, const QTimeZone& zone,
                                       const TimeWindow& window) {
  const Instant anchor = timelineAnchor(day, zone, window), end = timelineEnd(day, zone, window);
  if (!(end > anchor)) return 0;
  return translation / window.pixelHeight() * secondsBetween(anchor, end);
}

MovedTimes movedTimes(const CalendarEvent& event, double translation, const QDate& day, const QTimeZone& zone,
                      const TimeWindow& window) {
  // Whole milliseconds, as the grid is drawn; no snapping.
  const Instant wanted = plusSeconds(event.start, timedMoveSecondsFromTranslation(translation, day, zone, window));
  MovedTimes moved;
  moved.start = fromMs(msOf(wanted));
  moved.end = moved.start + (event.end - event.start);
  return moved;
}

bool isClickDrag(double dx, double dy) { return std::abs(dx) < 10 && std::abs(dy) < 10; }

// ---- creating events

Instant defaultMeetingInviteTime(const QDate& day, const QTimeZone& zone) {
  if (auto t = validTimeOnOrAfter(day, 10, zone)) return toInstant(*t);
  return startOfDay(day, zone);
}

CreateDefaults createEventDefaults(Instant defaultDay, bool allDay, Instant now, const QTimeZone& zone) {
  const QDate day0 = dateOf(defaultDay, zone);
  CreateDefaults d;
  if (allDay) {
    d.start = startOfDay(day0, zone);
    const QDate next = day0.addDays(1);
    d.end = next.isValid() ? startOfDay(next, zone) : d.start + std::chrono::seconds(86400);
    return d;
  }
  if (day0 == dateOf(now, zone)) {
    Instant t = now + std::chrono::seconds(1800);
    const int m = toDateTime(t, zone).time().minute();
    if (m % 15 != 0) t += std::chrono::minutes(15 - m % 15);
    d.start = std::max(t, now + std::chrono::seconds(300));
  } else if (auto ten = validTimeOnOrAfter(day0, 10, zone)) {
    d.start = toInstant(*ten);
  } else {
    d.start = defaultDay;
  }
  d.end = d.start + std::chrono::seconds(3600);
  return d;
}

std::optional<AccountID> createEventAccount(const std::optional<AccountID>& defaultId,
                                            const std::optional<AccountID>& calendarSelected,
                                            const std::optional<AccountID>& selected,
                                            const std::optional<AccountID>& first) {
  if (defaultId) return defaultId;
  if (calendarSelected) return calendarSelected;
  if (selected) return selected;
  return first;
}

CreateDefaults createEventAllDaySwitched(Instant start, bool allDay, const QTimeZone& zone) {
  if (allDay) return createEventDefaults(start, true, start, zone);
  return {start, start + std::chrono::seconds(3600)};
}

std::optional<QString> createEventRangeError(Instant start, Instant end) {
  if (end > start) return std::nullopt;
  return QStringLiteral("End time must be after start time.");
}

std::vector<std::string> createEventFreeBusyAddresses(const QString& typed, const std::optional<std::string>& organizer) {
  std::vector<std::string> out;
  for (const QString& piece : typed.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString t = piece.trimmed();
    if (t.contains(QLatin1Char('@'))) out.push_back(t.toStdString());
  }
  if (organizer && !organizer->empty()) {
    const QString o = QString::fromStdString(*organizer);
    const bool listed = std::any_of(out.begin(), out.end(), [&](const std::string& a) {
      return QString::fromStdString(a).compare(o, Qt::CaseInsensitive) == 0;
    });
    if (!listed) out.insert(out.begin(), *organizer);
  }
  return out;
}

std::vector<std::string> emailsForCalendarFreeBusy(const CalendarEvent& event,
                                                   const std::optional<std::string>& accountEmail) {
  std::vector<std::string> out;
  const auto known = [&](const QString& address) {
    return std::any_of(out.begin(), out.end(),
                       [&](const std::string& a) { return QString::fromStdString(a).toLower() == address.toLower(); });
  };
  for (const auto& a : event.attendees) {
    const QString t = trimmed(a.address.email);
    if (t.contains(QLatin1Char('@'))) out.push_back(t.toStdString());
  }
  if (event.organizer) {
    const QString o = trimmed(event.organizer->email);
    if (!o.isEmpty() && o.contains(QLatin1Char('@')) && !known(o)) out.insert(out.begin(), o.toStdString());
  }
  if (accountEmail) {
    const QString a = trimmed(*accountEmail);
    if (a.contains(QLatin1Char('@')) && !known(a)) out.insert(out.begin(), a.toStdString());
  }
  return out;
}

std::optional<QString> organizerRescheduleConflictLine(const CalendarEvent& event, Instant newStart, Instant newEnd,
                                                       const std::vector<FreeBusyResult>& results,
                                                       const std::optional<Account>& account) {
  if (event.allDay || results.empty() || !(newEnd > newStart)) return std::nullopt;
  std::set<std::string> excluded;
  if (event.organizer) excluded.insert(event.organizer->email);
  if (account) excluded.insert(account->emailAddress);
  const auto names = emailsWithKnownBusyOverlap(results, newStart, newEnd, excluded, false);
  if (names.empty()) return std::nullopt;
  QStringList list;
  for (const auto& n : names) list << QString::fromStdString(n);
  return QStringLiteral("May conflict with: ") + list.join(QStringLiteral(", ")) +
         QStringLiteral(" (from last availability check).");
}

QString organizerRescheduleAlertMessage(const std::optional<QString>& conflictLine) {
  QString message = QStringLiteral(
      "This updates the event on your calendar provider. Recurring series are not supported from day view yet.");
  if (conflictLine) message += QStringLiteral("\n\n") + *conflictLine;
  return message;
}

// ---- the viewer's response look

ResponseLook visualKind(const CalendarEvent& event, const std::optional<Account>& account) {
  if (!account) return ResponseLook::organizerOrAccepted;
  if (event.isOrganizer(*account)) return ResponseLook::organizerOrAccepted;
  const auto status = event.attendeeResponseStatus(*account);
  if (!status) return ResponseLook::needsResponse;
  switch (*status) {
    case MeetingResponseStatus::accepted: return ResponseLook::organizerOrAccepted;
    case MeetingResponseStatus::tentative: return ResponseLook::tentative;
    case MeetingResponseStatus::declined: return ResponseLook::declined;
    case MeetingResponseStatus::needsAction:
    case MeetingResponseStatus::unknown: return ResponseLook::needsResponse;
  }
  return ResponseLook::needsResponse;
}

double responseOpacity(ResponseLook look) {
  switch (look) {
    case ResponseLook::organizerOrAccepted: return 1.0;
    case ResponseLook::needsResponse: return 0.55;
    case ResponseLook::tentative: return 0.88;
    case ResponseLook::declined: return 0.45;
  }
  return 1.0;
}

// ---- the shown events

std::vector<CalendarEvent> mergedCalendarEvents(const std::vector<AccountID>& accountIds,
                                                const std::map<AccountID, std::vector<CalendarEvent>>& byAccount,
                                                const std::map<AccountID, std::vector<CalendarEvent>>& fromMail,
                                                const std::map<AccountID, std::vector<CalendarListEntry>>& lists,
                                                const std::set<std::string>& hiddenKeys) {
  // Picked by address and ordered before anything is copied: events are large to move.
  std::vector<const CalendarEvent*> picked;
  std::unordered_set<std::string> seen;
  for (const auto& id : accountIds) {
    std::set<std::string> listed;
    if (auto it = lists.find(id); it != lists.end())
      for (const auto& entry : it->second) listed.insert(entry.id);
    const auto take = [&](const std::map<AccountID, std::vector<CalendarEvent>>& source) {
      const auto it = source.find(id);
      if (it == source.end()) return;
      seen.reserve(seen.size() + it->second.size());
      for (const auto& e : it->second) {
        if (listed.contains(e.calendarId) && hiddenKeys.contains(id.uuidString() + "|" + e.calendarId)) continue;
        if (!seen.insert(e.calendarId + "|" + e.providerEventId).second) continue;
        picked.push_back(&e);
      }
    };
    take(byAccount);
    take(fromMail);
  }
  std::stable_sort(picked.begin(), picked.end(), [](const auto* a, const auto* b) { return a->start < b->start; });
  std::vector<CalendarEvent> out;
  out.reserve(picked.size());
  for (const auto* e : picked) out.push_back(*e);
  return out;
}

std::vector<AccountID> accountIdsMatchingFilter(const std::vector<Account>& accounts,
                                                const std::set<AccountID>& filter) {
  std::vector<AccountID> out;
  for (const auto& a : accounts)
    if (filter.empty() || filter.contains(a.id)) out.push_back(a.id);
  return out;
}

QString accountTitle(const Account& account) {
  const QString name = QString::fromStdString(account.displayName).trimmed();
  const QString address = QString::fromStdString(account.emailAddress).trimmed();
  if (name.isEmpty() || name.compare(address, Qt::CaseInsensitive) == 0) return address;
  return name;
}

QColor accountColour(const Account& account) {
  if (!account.defaultColorHex) return {};
  return colorFromHex(QString::fromStdString(*account.defaultColorHex)).value_or(QColor());
}

QString calendarsMenuTitle(std::size_t scoped, std::size_t shown) {
  if (scoped == 0) return QStringLiteral("Calendars");
  if (shown == scoped) return QStringLiteral("All calendars");
  if (shown == 0) return QStringLiteral("No calendars");
  return QString::number(shown) + QStringLiteral(" calendars");
}

}  // namespace tovrin_app::calendar_layout
