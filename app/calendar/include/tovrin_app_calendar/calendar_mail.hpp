#pragma once
// What the calendar reads out of mail and writes into it: the reply words, the iCalendar blocks
// of a message, cancellations and invitations found in mail, and the REPLY mail to an
// organizer. Pure functions over values; the core's iCalendar reader and writer are the only
// outside calls (both bounded, both safe on any thread). Never touches the store.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDate>
#include <QLocale>
#include <QTimeZone>

#include "tovrin_app_mail_reading/icalendar.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"

namespace tovrin_app {

// A failure found by the calendar model's own checks (error domain "TovrinMail").
// An invitation changing more occurrences than one reply answers (the core's bound) gets none.
inline constexpr const char* kTooManyOccurrencesText =
    "This invitation changes more than 100 occurrences of the meeting, more than one reply answers, so no reply was "
    "sent.";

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

// One invitation or cancellation as the reading layer maps the core's iCalendar reader (one
// mapping for the whole application).
using ParsedMeeting = icalendar::ParsedEvent;
using icalendar::parseFirstVevent;

namespace MailCalendarExtractor {

// Largest raw message searched for calendar parts.
inline constexpr std::size_t kMaxScannedBytes = 16 * 1024 * 1024;
// Seconds assumed for an invitation without an end; tolerance of the moved-time test.
inline constexpr int kDefaultMeetingSeconds = 3600;
inline constexpr int kMovedToleranceSeconds = 120;
// Start tolerance of cancellation matching.
inline constexpr int kCancellationToleranceSeconds = 300;

// The iCalendar blocks of the message's decoded calendar parts (else of its raw text), then of
// its plain and HTML bodies; each distinct block once, in order.
std::vector<std::string> calendarPayloads(const Message& message);
// Same, over a raw RFC 822 text.
std::vector<std::string> calendarPayloadsFromRaw(std::string_view raw);

// The invitation to answer: the first REQUEST or PUBLISH (or method-less) block that names an
// organizer and a UID. Replies, counters and anonymous calendars are never invitations.
std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const std::vector<std::string>& payloads);
std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const Message& message);
// The same invitation with the block it was read from (a reply names the occurrences in it).
struct RSVPInvitation {
  ParsedMeeting event;
  std::string ics;
};
std::optional<RSVPInvitation> primaryRSVPInvitation(const std::vector<std::string>& payloads);
// The cancelled meeting: the first CANCEL (or STATUS:CANCELLED) block with an organizer and a
// UID; else, when the subject reads like a cancellation, a title-only event for the banner,
// which matches no calendar event (removal needs a UID).
std::optional<ParsedMeeting> primaryCancellationMeetingEvent(const Message& message,
                                                             const std::vector<std::string>& payloads);
struct InstanceStart {
  Instant start{};
  bool allDay = false;
};
// RECURRENCE-ID, else the start of a non-recurring event; none for a whole series.
std::optional<InstanceStart> cancellationInstanceStart(const ParsedMeeting& event);
// Start and end (start plus an hour without an end); none without a start.
std::optional<std::pair<Instant, Instant>> primaryInvitationWindow(const ParsedMeeting& event);

// Signals read from words and attachment metadata alone.
bool messageMayContainDetachedCalendarAttachment(const Message& message);
std::string meetingInviteSignalHaystack(const Message& message);
bool looksLikeMeetingCancellationSubject(const Message& message);
bool messageMayNeedMimeForMeetingInvite(const Message& message);
std::string meetingTitleFromCancellationSubject(std::string_view subject);

// The locale's medium date: its long date without the weekday and with short month names
// ("Mar 4, 2026").
QString mediumDate(const QDate& date, const QLocale& locale);

// What the reader's banners show, in the given locale and zone.
struct BannerContent {
  std::string title;
  std::optional<std::string> subtitle;
  friend bool operator==(const BannerContent&, const BannerContent&) = default;
};
BannerContent meetingInviteTitleAndSubtitle(const ParsedMeeting& event, const QLocale& locale, const QTimeZone& zone);
BannerContent mailReaderMeetingCancellationBannerContent(const ParsedMeeting& event, const QLocale& locale,
                                                         const QTimeZone& zone);
// The viewer's PARTSTAT as written in the invitation; none when no key names an attendee.
std::optional<MeetingResponseStatus> viewerResponseStatus(const ParsedMeeting& event,
                                                          const std::vector<std::string>& viewerEmailKeys);
// Whether the mail moves the meeting compared with the calendar copy; none when unknown.
std::optional<bool> invitationInMailProposesDifferentTime(const CalendarEvent& calendarEvent,
                                                          const ParsedMeeting& rsvp, const QTimeZone& zone);

std::string normalizedMeetingTitleForMatching(std::string_view title);
bool calendarEventMatchesCancellationInstance(const CalendarEvent& event, Instant instanceStart, bool allDay,
                                              double toleranceSeconds, const QTimeZone& zone);
// The events a cancellation removes: same account as the message, same UID, and the same
// organizer when the event names one; one occurrence narrowed by its instance start. Titles and
// subjects never match, so a forged or UID-less mail cannot steer removal onto real meetings.
std::vector<CalendarEvent> calendarEventsMatchingCancellation(const std::vector<CalendarEvent>& pool,
                                                              const Message& message,
                                                              const std::optional<ParsedMeeting>& parsed,
                                                              const QTimeZone& zone);
std::optional<CalendarEvent> linkedSyncedCalendarEvent(const ParsedMeeting& rsvp, const AccountID& accountId,
                                                       const std::vector<CalendarEvent>& pool);

}  // namespace MailCalendarExtractor

namespace MailCalendarInviteReindex {
inline constexpr const char* kMailInviteCalendarId = "mail:invite";
// Newest messages read per run.
inline constexpr std::size_t kMaxMessages = 900;
// Read-only events from the invitations in the newest messages, grouped by account, each list
// by start. Only REQUEST and PUBLISH blocks with a UID, an organizer and a start count: replies,
// counters, cancellations and anonymous calendars never become busy time.
std::map<AccountID, std::vector<CalendarEvent>> buildMap(const std::vector<Message>& messages);
// The same, each message's calendar blocks given by `payloads` (rows without a body read them
// from the stored copy).
std::map<AccountID, std::vector<CalendarEvent>> buildMap(
    const std::vector<Message>& messages, const std::function<std::vector<std::string>(const Message&)>& payloads);
// The messages a run reads: the newest kMaxMessages by arrival.
std::vector<const Message*> newestMessages(const std::vector<Message>& messages);
// The same copied out of several lists, taken in turn (ties keep that order).
std::vector<Message> newestMessages(const std::vector<std::shared_ptr<const std::vector<Message>>>& lists);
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
  // The invitation answered, when there is one: changed occurrences sent without their series
  // are answered as those occurrences.
  std::optional<std::string> invitationIcs;
  // Without an invitation that names one: the one occurrence of a series answered, by its start.
  std::optional<Instant> occurrenceStart;
  bool occurrenceAllDay = false;
  std::string subject;
  std::string bodyPlain;
};
// Throws when the core refuses the reply's input.
MessageDraft meetingReplyDraft(const AccountID& accountId, const MeetingReplyMail& reply);
// "Label: title" with the title trimmed, or "Label: Meeting".
std::string meetingReplySubject(std::string_view label, std::string_view title);

}  // namespace tovrin_app
