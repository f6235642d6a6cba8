#pragma once
// Calendar records: events, attendees and their answers, the user's reply kinds, and the
// free/busy answers with their merge and overlap rules. Plain values; never touch storage.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/raw_enum.hpp"

class QDate;
class QTimeZone;

namespace tovrin_app {

enum class CalendarEventShowAs { busy, free };
template <>
struct RawValues<CalendarEventShowAs> {
  static constexpr std::array<std::string_view, 2> names{"busy", "free"};
};

enum class MeetingResponseStatus { unknown, needsAction, tentative, accepted, declined };
template <>
struct RawValues<MeetingResponseStatus> {
  static constexpr std::array<std::string_view, 5> names{"unknown", "needsAction", "tentative", "accepted", "declined"};
};
std::string_view organizerListLabel(MeetingResponseStatus s);
bool isDecisiveViewerRSVP(MeetingResponseStatus s);
// A decision in the calendar beats one in the mail; a decision beats an open answer.
std::optional<MeetingResponseStatus> preferredViewerRSVP(std::optional<MeetingResponseStatus> ics,
                                                         std::optional<MeetingResponseStatus> calendar);

enum class MeetingInvitationReplyKind { accept, tentative, decline };
template <>
struct RawValues<MeetingInvitationReplyKind> {
  static constexpr std::array<std::string_view, 3> names{"accept", "tentative", "decline"};
};

// Which occurrences a reply covers.
struct MeetingInvitationReplyScope {
  enum class Kind { dateRange, singleOccurrence };
  Kind kind = Kind::singleOccurrence;
  Instant start{};
  Instant end{};

  static MeetingInvitationReplyScope dateRange(Instant start, Instant end) { return {Kind::dateRange, start, end}; }
  static MeetingInvitationReplyScope singleOccurrence() { return {}; }
  friend bool operator==(const MeetingInvitationReplyScope& a, const MeetingInvitationReplyScope& b) {
    return a.kind == b.kind && (a.kind == Kind::singleOccurrence || (a.start == b.start && a.end == b.end));
  }
};

struct CalendarAttendee {
  MailAddress address;
  MeetingResponseStatus responseStatus = MeetingResponseStatus::unknown;
  bool isOptional = false;

  const std::string& email() const { return address.email; }
  friend bool operator==(const CalendarAttendee&, const CalendarAttendee&) = default;
};

struct CalendarEvent {
  CalendarEventID id;
  AccountID accountId{Uuid{}};
  std::string calendarId;
  std::string providerEventId;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  Instant start{};
  Instant end{};
  bool allDay = false;
  CalendarEventShowAs showAs = CalendarEventShowAs::busy;
  std::optional<std::string> timeZone;
  std::optional<std::string> recurrenceRule;
  std::vector<Instant> recurrenceExceptions;
  std::optional<std::string> calendarMethod;
  std::optional<std::string> eventStatus;
  std::optional<MailAddress> organizer;
  std::vector<CalendarAttendee> attendees;
  std::optional<std::string> icalUid;
  std::optional<std::int64_t> icalSequence;

  CalendarEvent() = default;
  // Without an id, the trimmed identity of account, calendar and event; the texts stay as given.
  CalendarEvent(std::optional<CalendarEventID> id, AccountID accountId, std::string calendarId,
                std::string providerEventId, std::string title, Instant start, Instant end);

  std::optional<MeetingResponseStatus> attendeeResponseStatus(const Account& viewer) const;
  bool isOrganizer(const Account& account) const;
  bool canOpenFullCalendarEditor(const Account& account) const;
  // Overlaps the calendar day (in `zone`) holding `day`; both ends strict. An all-day event is
  // on its own dates in every zone.
  bool intersects(Instant day, const QTimeZone& zone) const;
  // The stretch the event covers where days are counted in `zone`: a timed event's instants; an
  // all-day event's dates, from the zone's midnight of the first to that of the day after the last.
  Instant shownStart(const QTimeZone& zone) const;
  Instant shownEnd(const QTimeZone& zone) const;

  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};
std::size_t hashValue(const CalendarEvent& e) noexcept;

// An all-day event is a run of calendar dates, the same in every zone. It is kept as Graph and
// Google give it and the store holds it: midnight UTC of its first date and of the day after its
// last. The UTC date is what counts, so an invitation's dates (noon UTC) read the same.
QDate allDayDate(Instant at);
Instant allDayInstant(const QDate& date);
// The date `at` falls on in `zone`: its all-day date for an all-day value.
QDate calendarDateOf(Instant at, bool allDay, const QTimeZone& zone);
// An all-day value picked as a midnight in `zone` (the forms' days), as it is kept.
Instant allDayInstantFromLocal(Instant localMidnight, const QTimeZone& zone);
// The zone's midnight of a kept all-day value's date (the forms show days that way).
Instant localMidnightOfAllDay(Instant at, const QTimeZone& zone);

// Both present, not empty, and equal once trimmed and lower-cased.
bool normalizedEmailEquals(const std::optional<std::string>& a, const std::optional<std::string>& b);

struct FreeBusySlot {
  Instant start{};
  Instant end{};
  CalendarEventShowAs status = CalendarEventShowAs::busy;
  friend bool operator==(const FreeBusySlot&, const FreeBusySlot&) = default;
};

struct FreeBusyResult {
  std::string email;
  std::vector<FreeBusySlot> timeSlots;  // "slots" in JSON (a Qt keyword in code)
  bool availabilityUnknown = false;

  // One result per distinct valid requested address, in the user's order.
  static std::vector<FreeBusyResult> merging(const std::vector<std::string>& requestedEmails,
                                             const std::vector<FreeBusyResult>& providerResults);
  friend bool operator==(const FreeBusyResult&, const FreeBusyResult&) = default;
};

// Attendees whose known busy time overlaps the proposed time, sorted by lower-cased address.
std::vector<std::string> emailsWithKnownBusyOverlap(const std::vector<FreeBusyResult>& results, Instant proposedStart,
                                                    Instant proposedEnd, const std::set<std::string>& excludingEmails,
                                                    bool allDay);

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(CalendarEvent)
