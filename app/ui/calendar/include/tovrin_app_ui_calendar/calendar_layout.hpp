#pragma once
// The calendar grids' arithmetic: periods and titles, the month's 42 cells, which events a day
// shows, the timed column's lanes, offsets and heights, drag distances turned into times, the
// create-event defaults, the free/busy address lists and the response look of an event.
// Pure functions over their arguments (the time zone, first weekday and locale are passed in);
// nothing here touches the model, the store or a view.

#include <QColor>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/presentation.hpp"
#include "tovrin_app/providers.hpp"

namespace tovrin_app::calendar_layout {

// The user's calendar: the zone days are counted in, the first weekday (1 Monday .. 7 Sunday)
// and the locale for names and titles.
struct CalendarSystem {
  QTimeZone zone;
  int firstWeekday = 1;
  QLocale locale;
  static CalendarSystem current();
};

QDateTime toDateTime(Instant at, const QTimeZone& zone);
Instant toInstant(const QDateTime& at);
QDate dateOf(Instant at, const QTimeZone& zone);
Instant startOfDay(const QDate& day, const QTimeZone& zone);

// ---- periods and titles
Instant startOfMonth(Instant at, const QTimeZone& zone);
Instant weekStart(Instant at, const CalendarSystem& cal);
// The focus moved by `delta` months (to the 1st at its first instant), weeks or days (time of
// day kept).
Instant stepFocus(Instant focus, CalendarNavScope scope, int delta, const QTimeZone& zone);
QString navigationTitle(Instant focus, CalendarNavScope scope, const CalendarSystem& cal);
QString previousHelp(CalendarNavScope scope);
QString nextHelp(CalendarNavScope scope);
// Full date ("Monday, March 3, 2025" in English) and the short time of the locale.
QString fullDateText(const QDate& day, const QLocale& locale);
QString timeText(Instant at, const CalendarSystem& cal);

// ---- month grid
// 42 cells in reading order: the days of the month holding `monthStart`, placeholders before
// the 1st (from the first weekday) and after the last day.
std::vector<std::optional<QDate>> monthGridDays(const QDate& monthStart, int firstWeekday);
QStringList shortWeekdayHeaders(const QLocale& locale, int firstWeekday);

// ---- which events a day shows (the day's end excluded; stable by start)
bool intersectsDay(const CalendarEvent& event, const QDate& day, const QTimeZone& zone);
std::vector<CalendarEvent> eventsOnDay(const QDate& day, const std::vector<CalendarEvent>& events,
                                       const QTimeZone& zone);
std::vector<CalendarEvent> allDayEvents(const QDate& day, const std::vector<CalendarEvent>& events,
                                        const QTimeZone& zone);

// ---- the timed column
inline constexpr int kDefaultFirstHour = 6;
inline constexpr int kDefaultHourSpan = 16;
inline constexpr double kHourHeight = 44;
inline constexpr double kMinimumBlockHeight = 26;
inline constexpr double kColumnGap = 2;

// The hours a timed column covers: 06:00 to 22:00 unless events of the shown days lie outside.
struct TimeWindow {
  int firstHour = kDefaultFirstHour;
  int hourSpan = kDefaultHourSpan;
  double pixelHeight() const { return hourSpan * kHourHeight; }
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

// That hour (minute and second 0) on the day; the day's start when it cannot be formed. Hour
// 24 is the next day's start.
Instant hourMarkerDate(const QDate& day, int hour, const QTimeZone& zone);
Instant timelineAnchor(const QDate& day, const QTimeZone& zone, const TimeWindow& window = {});
Instant timelineEnd(const QDate& day, const QTimeZone& zone, const TimeWindow& window = {});
std::vector<CalendarEvent> timedEventsInTimelineWindow(const QDate& day, const std::vector<CalendarEvent>& events,
                                                       const QTimeZone& zone, const TimeWindow& window = {});
// The window that shows every timed event of the days (whole hours, never less than 06-22).
TimeWindow shownWindow(const std::vector<QDate>& days, const std::vector<CalendarEvent>& events,
                       const QTimeZone& zone);

struct LaneAssignment {
  std::map<std::string, int> columnsByKey;  // by CalendarEventID::storageKey()
  int totalColumns = 1;
  int columnOf(const CalendarEvent& event) const;
};
LaneAssignment timedHorizontalLaneAssignment(const std::vector<CalendarEvent>& events);

struct BlockLayout {
  double y = 0;
  double height = 0;
};
std::optional<BlockLayout> timedEventLayout(const CalendarEvent& event, const QDate& day, const QTimeZone& zone,
                                            const TimeWindow& window = {});

struct LaneGeometry {
  double slotWidth = 1;
  double columnGap = kColumnGap;
  double xOffset(int column) const { return (slotWidth + columnGap) * column; }
};
LaneGeometry laneGeometry(double width, int totalColumns);

// The block's text rules.
int titleLineLimit(double slotWidth, double height);
bool showsTimeLine(double slotWidth, double height);
double blockHorizontalPadding(double slotWidth);

// A vertical drag in the day's column as seconds (positive downwards), unsnapped.
double timedMoveSecondsFromTranslation(double translation, const QDate& day, const QTimeZone& zone,
                                       const TimeWindow& window = {});
// The event's new times after that drag: moved as far as it was dragged, the duration kept.
struct MovedTimes {
  Instant start{};
  Instant end{};
};
MovedTimes movedTimes(const CalendarEvent& event, double translation, const QDate& day, const QTimeZone& zone,
                      const TimeWindow& window = {});
// Short drags open the event instead of moving it.
bool isClickDrag(double dx, double dy);

// ---- creating events
// 10:00 on the day (the next valid time when a clock change skips it).
Instant defaultMeetingInviteTime(const QDate& day, const QTimeZone& zone);
struct CreateDefaults {
  Instant start{};
  Instant end{};
};
CreateDefaults createEventDefaults(Instant defaultDay, bool allDay, Instant now, const QTimeZone& zone);
// What the calendar's create sheet and the to-do bar's new-event sheet share.
// The account a new event is shown with (`first` given) or created in when the user chose none
// (no `first`: the model then asks for one): the default account, the calendar's, the mail
// selection's, else `first`.
std::optional<AccountID> createEventAccount(const std::optional<AccountID>& defaultId,
                                            const std::optional<AccountID>& calendarSelected,
                                            const std::optional<AccountID>& selected,
                                            const std::optional<AccountID>& first);
// The range after the all-day switch: the start's whole day, or one hour from the start.
CreateDefaults createEventAllDaySwitched(Instant start, bool allDay, const QTimeZone& zone);
// "End time must be after start time." when the end is not after the start.
std::optional<QString> createEventRangeError(Instant start, Instant end);
// The addresses asked about for the create sheet: typed pieces with "@" (trimmed, repeats
// kept), the organizer's address first when it is not among them.
std::vector<std::string> createEventFreeBusyAddresses(const QString& typed, const std::optional<std::string>& organizer);
// The addresses asked about for an existing event: account, organizer, attendees, each once.
std::vector<std::string> emailsForCalendarFreeBusy(const CalendarEvent& event,
                                                   const std::optional<std::string>& accountEmail);
// "May conflict with: a, b (from last availability check)." or nothing.
std::optional<QString> organizerRescheduleConflictLine(const CalendarEvent& event, Instant newStart, Instant newEnd,
                                                       const std::vector<FreeBusyResult>& results,
                                                       const std::optional<Account>& account);
QString organizerRescheduleAlertMessage(const std::optional<QString>& conflictLine);

// ---- the viewer's response look
enum class ResponseLook { organizerOrAccepted, needsResponse, tentative, declined };
ResponseLook visualKind(const CalendarEvent& event, const std::optional<Account>& account);
double responseOpacity(ResponseLook look);

// ---- the shown events
// Per account in the given order: provider events, then events from mail; events of calendars
// the account lists and the user hid are left out; the first of each calendar id and provider
// event id kept; stable by start.
std::vector<CalendarEvent> mergedCalendarEvents(const std::vector<AccountID>& accountIds,
                                                const std::map<AccountID, std::vector<CalendarEvent>>& byAccount,
                                                const std::map<AccountID, std::vector<CalendarEvent>>& fromMail,
                                                const std::map<AccountID, std::vector<CalendarListEntry>>& lists,
                                                const std::set<std::string>& hiddenKeys);
std::vector<AccountID> accountIdsMatchingFilter(const std::vector<Account>& accounts,
                                                const std::set<AccountID>& filter);
// An account's title (trimmed name, or its address when the name is blank or is the address)
// and its colour (invalid without a stored hexadecimal colour; the views use the accent then).
QString accountTitle(const Account& account);
QColor accountColour(const Account& account);

// The calendars control's title: "Calendars", "All calendars", "<n> calendars", "No calendars".
QString calendarsMenuTitle(std::size_t scoped, std::size_t shown);

}  // namespace tovrin_app::calendar_layout
