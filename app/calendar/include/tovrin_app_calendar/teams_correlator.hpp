#pragma once
// Finds the Teams meeting thread a mail carries (in a join link or a thread parameter) and the
// spellings calendar events use for the same thread, so a mail can be tied to its meeting.
// Linear-time matching (RE2) over the mail's texts; no state, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QTimeZone>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app::TeamsMeetingMailCorrelator {

struct CorrelationId {
  std::string meetingPayloadToken;
  // The underscore, colon and percent-encoded forms of the thread id, lower-cased; none for a
  // blank token.
  std::vector<std::string> matchNeedlesLowercased() const;
  friend bool operator==(const CorrelationId&, const CorrelationId&) = default;
};

inline constexpr const char* kTeamsLinkHost = "teams.microsoft.com";

// Subject, snippet and bodies, lower-cased.
std::optional<CorrelationId> correlationScanningMessage(const Message& message);
std::optional<CorrelationId> correlation(std::string_view haystack);

// Title, description and location of an event, with the entities invitation writers escape read
// back (one pass per entity over the running text, any letter case), lower-cased.
std::string calendarEventHaystackForTeamsCorrelation(const CalendarEvent& event);

// The occurrence a mail sent at `anchor` is about: the earliest one holding the anchor, else the
// nearest start on the anchor's day, else the nearest start; ties go to the first candidate.
std::optional<CalendarEvent> preferCalendarInstanceForMailAnchor(const std::vector<CalendarEvent>& candidates,
                                                                 Instant anchor, const QTimeZone& zone);

// The synced event a Teams mail without an invitation refers to: pool events whose text carries
// the mail's thread id, the best occurrence for the mail's date, kept only when it is one of the
// account's synced events (`synced`); a copy made from an invitation in mail links nothing.
std::optional<CalendarEvent> linkedTeamsCalendarEvent(const Message& message, const std::vector<CalendarEvent>& pool,
                                                      const std::vector<CalendarEventID>& synced,
                                                      const QTimeZone& zone);

}  // namespace tovrin_app::TeamsMeetingMailCorrelator
