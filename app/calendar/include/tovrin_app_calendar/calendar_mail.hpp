#pragma once
// What the calendar reads out of mail and writes into it: the reply words, the iCalendar blocks
// of a message, cancellations and invitations found in mail, and the REPLY mail to an
// organizer. Pure functions over values; the core's iCalendar reader and writer are the only
// outside calls (both bounded, both safe on any thread). Never touches the store.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QTimeZone>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"

namespace tovrin_app {

// A failure found by the calendar model's own checks (error domain "TovrinMail").
class CalendarModelError : public std::runtime_error {
 public:
  CalendarModelError(std::string message, int code = 400) : std::runtime_error(std::move(message)), code_(code) {}
  int code() const noexcept { return code_; }
  static constexpr const char* kDomain = "TovrinMail";

 private:
  int code_;
};

struct MeetingReplyWord {
  MeetingInvitationReplyKind kind;
  MeetingResponseStatus status;
  std::string partstat;
  std::string subjectLabel;
};
// Trimmed and lower-cased, then "accept(ed)", "decline(d)" or "tentative"; anything else: none.
std::optional<MeetingReplyWord> readReplyWord(std::string_view raw);
inline constexpr const char* kBadReplyWordText = "response must be accept, decline, or tentative";

// One invitation or cancellation read by the core's iCalendar reader.
struct ParsedMeeting {
  std::optional<std::string> uid;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<Instant> dtStart;
  std::optional<Instant> dtEnd;
  bool allDay = false;
  std::optional<Instant> recurrenceId;
  std::optional<std::string> rrule;
  std::optional<std::string> calendarMethod;
  std::optional<std::string> eventStatus;
  std::optional<std::int64_t> sequence;
  std::optional<MailAddress> organizer;
  std::vector<CalendarAttendee> attendees;
  std::optional<std::string> tzid;
};
// The first event of an iCalendar text; none when the core cannot read it.
std::optional<ParsedMeeting> parseFirstVevent(const std::string& ics);

namespace MailCalendarExtractor {

// Largest raw message searched for calendar parts.
inline constexpr std::size_t kMaxScannedBytes = 16 * 1024 * 1024;

// The iCalendar blocks of the message's decoded calendar parts, else of its raw text.
std::vector<std::string> calendarPayloads(const Message& message);
// Same, over a raw RFC 822 text.
std::vector<std::string> calendarPayloadsFromRaw(std::string_view raw);
// The first REQUEST or PUBLISH block.
std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const std::vector<std::string>& payloads);
std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const Message& message);
std::optional<ParsedMeeting> primaryCancellationMeetingEvent(const Message& message,
                                                             const std::vector<std::string>& payloads);
std::string normalizedMeetingTitleForMatching(std::string_view title);
bool calendarEventMatchesCancellationInstance(const CalendarEvent& event, Instant instanceStart, bool allDay,
                                              double toleranceSeconds, const QTimeZone& zone);
std::vector<CalendarEvent> calendarEventsMatchingCancellation(const std::vector<CalendarEvent>& pool,
                                                              const Message& message,
                                                              const std::optional<ParsedMeeting>& parsed,
                                                              const QTimeZone& zone);
std::optional<CalendarEvent> linkedSyncedCalendarEvent(const ParsedMeeting& rsvp, const AccountID& accountId,
                                                       const std::vector<CalendarEvent>& pool);

}  // namespace MailCalendarExtractor

namespace MailCalendarInviteReindex {
inline constexpr const char* kMailInviteCalendarId = "mail:invite";
// Read-only events from the invitations in the messages, grouped by account; cancelled blocks
// are left out.
std::map<AccountID, std::vector<CalendarEvent>> buildMap(const std::vector<Message>& messages);
}  // namespace MailCalendarInviteReindex

// The REPLY to an organizer: the core writes the iCalendar text; the draft goes to the
// organizer alone.
struct MeetingReplyMail {
  std::string uid;
  std::int64_t sequence = 0;
  MailAddress organizer;
  MailAddress attendee;
  std::string partstat;
  std::optional<Instant> proposedStart;
  std::optional<Instant> proposedEnd;
  std::string subject;
  std::string bodyPlain;
};
// Throws when the core refuses the input.
std::string writeMeetingReplyIcs(const MeetingReplyMail& reply);
MessageDraft meetingReplyDraft(const AccountID& accountId, const MeetingReplyMail& reply);
// "Label: title" with the title trimmed, or "Label: Meeting".
std::string meetingReplySubject(std::string_view label, std::string_view title);
// ISO 8601 with fractional seconds, in UTC.
std::string rfc3339WithFraction(Instant at);

}  // namespace tovrin_app
