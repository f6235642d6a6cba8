#pragma once
// Calendar events carried by mail: the first VEVENT of an iCalendar text as the core reads it,
// mapped to application values, and the core's meeting request and reply writers. The core does
// all iCalendar reading and writing; instants cross as RFC 3339 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_bindings/records.hpp"

namespace tovrin_app::icalendar {

struct ParsedEvent {
  std::optional<std::string> uid;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<Instant> dtStart;
  std::optional<Instant> dtEnd;
  bool allDay = false;
  std::optional<Instant> recurrenceId;
  std::optional<std::string> tzid;
  std::optional<std::string> rrule;
  std::vector<Instant> exdates;
  std::optional<std::string> calendarMethod;
  std::optional<std::string> eventStatus;
  std::optional<std::int64_t> sequence;
  std::optional<MailAddress> organizer;
  std::vector<CalendarAttendee> attendees;
  friend bool operator==(const ParsedEvent&, const ParsedEvent&) = default;
};

// The first VEVENT, or nothing when the core cannot read the text (or fails).
std::optional<ParsedEvent> parseFirstVevent(const std::string& ics);
ParsedEvent mapParsedEvent(const tovrin_bindings::ParsedEventFFI& record);

// Internet date-time with fractional seconds first, then without; an offset or "Z" required.
std::optional<Instant> parseInstant(std::string_view text);
// UTC with three fractional digits: 2025-03-04T09:30:00.250Z.
std::string formatInstant(Instant at);
MeetingResponseStatus responseStatusFromCore(std::string_view text);

std::string writeMeetingRequestIcs(const std::string& uid, const std::string& summary,
                                   const std::optional<std::string>& description,
                                   const std::optional<std::string>& location,
                                   const std::optional<std::string>& roomResourceEmail, const MailAddress& organizer,
                                   Instant start, Instant end, const std::optional<std::string>& recurrenceRule,
                                   const std::optional<std::string>& onlineMeetingUrl);
// What a reply answers beyond its meeting: the invitation shown, whose changed occurrences sent
// without their series are answered as those occurrences; else one occurrence of a series, by its start.
struct ReplyOccurrence {
  std::optional<std::string> invitationIcs;
  std::optional<Instant> start;
  bool allDay = false;
};
// `sequence` outside the 32-bit signed range is clamped to it. Throws when the core refuses the input.
std::string writeMeetingReplyIcs(const std::string& uid, std::int64_t sequence, const MailAddress& organizer,
                                 const MailAddress& attendee, const std::string& partstat,
                                 std::optional<Instant> proposedStart, std::optional<Instant> proposedEnd,
                                 const ReplyOccurrence& answered = {});

tovrin_bindings::WriteMeetingRequestInputFFI meetingRequestInput(
    const std::string& uid, const std::string& summary, const std::optional<std::string>& description,
    const std::optional<std::string>& location, const std::optional<std::string>& roomResourceEmail,
    const MailAddress& organizer, Instant start, Instant end, const std::optional<std::string>& recurrenceRule,
    const std::optional<std::string>& onlineMeetingUrl);
tovrin_bindings::WriteMeetingReplyInputFFI meetingReplyInput(const std::string& uid, std::int64_t sequence,
                                                             const MailAddress& organizer, const MailAddress& attendee,
                                                             const std::string& partstat,
                                                             std::optional<Instant> proposedStart,
                                                             std::optional<Instant> proposedEnd);

}  // namespace tovrin_app::icalendar
