#include "tovrin_app_mail_reading/icalendar.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include "tovrin_bindings/functions.hpp"

namespace tovrin_app::icalendar {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// One internet date-time; `withFraction` demands a fractional part, otherwise none is allowed.
std::optional<Instant> parseForm(std::string_view s, bool withFraction) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (withFraction) {
    if (at >= s.size() || s[at] != '.') return std::nullopt;
    ++at;
    std::int64_t scale = 100000000, nanos = 0;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (scale > 0) nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
    fraction = std::chrono::nanoseconds(nanos);
  }
  if (at >= s.size()) return std::nullopt;
  std::chrono::minutes offset{0};
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om))
      return std::nullopt;
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (s[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                        std::chrono::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  const auto local = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                     std::chrono::seconds(se);
  return instantFromUnixSeconds((local.time_since_epoch() - offset).count(), fraction.count());
}

std::optional<Instant> parseOptional(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return parseInstant(*text);
}

std::optional<std::string> formatOptional(const std::optional<Instant>& at) {
  if (!at) return std::nullopt;
  return formatInstant(*at);
}

}  // namespace

std::optional<Instant> parseInstant(std::string_view text) {
  if (auto at = parseForm(text, true)) return at;
  return parseForm(text, false);
}

std::string formatInstant(Instant at) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
  const auto day = std::chrono::floor<std::chrono::days>(ms);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> t(ms - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(t.hours().count()), int(t.minutes().count()), int(t.seconds().count()),
                int(t.subseconds().count()));
  return buf;
}

MeetingResponseStatus responseStatusFromCore(std::string_view text) {
  if (text == "accepted") return MeetingResponseStatus::accepted;
  if (text == "declined") return MeetingResponseStatus::declined;
  if (text == "tentative") return MeetingResponseStatus::tentative;
  if (text == "needsAction") return MeetingResponseStatus::needsAction;
  return MeetingResponseStatus::unknown;
}

ParsedEvent mapParsedEvent(const tovrin_bindings::ParsedEventFFI& r) {
  ParsedEvent e;
  e.uid = r.uid;
  e.summary = r.summary;
  e.description = r.description;
  e.location = r.location;
  e.dtStart = parseOptional(r.dtStartRfc3339);
  e.dtEnd = parseOptional(r.dtEndRfc3339);
  e.allDay = r.allDay;
  e.recurrenceId = parseOptional(r.recurrenceIdRfc3339);
  e.tzid = r.tzid;
  e.rrule = r.rrule;
  for (const auto& x : r.exdatesRfc3339)
    if (auto at = parseOptional(x)) e.exdates.push_back(*at);
  e.calendarMethod = r.calendarMethod ? r.calendarMethod : r.method;
  e.eventStatus = r.eventStatus;
  if (r.sequence) e.sequence = *r.sequence;
  if (r.organizerEmail) e.organizer = MailAddress{r.organizerName, *r.organizerEmail};
  for (const auto& a : r.attendees)
    e.attendees.push_back(CalendarAttendee{MailAddress{a.name, a.email}, responseStatusFromCore(a.responseStatus),
                                           a.isOptional});
  return e;
}

std::optional<ParsedEvent> parseFirstVevent(const std::string& ics) {
  tovrin_bindings::ParsedEventFFI record;
  try {
    record = tovrin_bindings::parseIcsEvent(ics);
  } catch (...) {
    return std::nullopt;  // a failing core reads as no event
  }
  if (record.error) return std::nullopt;
  return mapParsedEvent(record);
}

tovrin_bindings::WriteMeetingRequestInputFFI meetingRequestInput(
    const std::string& uid, const std::string& summary, const std::optional<std::string>& description,
    const std::optional<std::string>& location, const std::optional<std::string>& roomResourceEmail,
    const MailAddress& organizer, Instant start, Instant end, const std::optional<std::string>& recurrenceRule,
    const std::optional<std::string>& onlineMeetingUrl) {
  tovrin_bindings::WriteMeetingRequestInputFFI in;
  in.uid = uid;
  in.summary = summary;
  in.description = description;
  in.location = location;
  in.roomResourceEmail = roomResourceEmail;
  in.organizerEmail = organizer.email;
  in.organizerName = organizer.name;
  in.startRfc3339 = formatInstant(start);
  in.endRfc3339 = formatInstant(end);
  in.recurrenceRule = recurrenceRule;
  in.onlineMeetingUrl = onlineMeetingUrl;
  return in;
}

tovrin_bindings::WriteMeetingReplyInputFFI meetingReplyInput(const std::string& uid, std::int64_t sequence,
                                                             const MailAddress& organizer, const MailAddress& attendee,
                                                             const std::string& partstat,
                                                             std::optional<Instant> proposedStart,
                                                             std::optional<Instant> proposedEnd) {
  tovrin_bindings::WriteMeetingReplyInputFFI in;
  in.uid = uid;
  in.sequence = std::int32_t(std::clamp<std::int64_t>(sequence, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
  in.organizerEmail = organizer.email;
  in.organizerName = organizer.name;
  in.attendeeEmail = attendee.email;
  in.attendeeName = attendee.name;
  in.partstat = partstat;
  in.proposedStartRfc3339 = formatOptional(proposedStart);
  in.proposedEndRfc3339 = formatOptional(proposedEnd);
  return in;
}

std::string writeMeetingRequestIcs(const std::string& uid, const std::string& summary,
                                   const std::optional<std::string>& description,
                                   const std::optional<std::string>& location,
                                   const std::optional<std::string>& roomResourceEmail, const MailAddress& organizer,
                                   Instant start, Instant end, const std::optional<std::string>& recurrenceRule,
                                   const std::optional<std::string>& onlineMeetingUrl) {
  return tovrin_bindings::writeMeetingRequestIcsFfi(meetingRequestInput(
      uid, summary, description, location, roomResourceEmail, organizer, start, end, recurrenceRule, onlineMeetingUrl));
}

std::string writeMeetingReplyIcs(const std::string& uid, std::int64_t sequence, const MailAddress& organizer,
                                 const MailAddress& attendee, const std::string& partstat,
                                 std::optional<Instant> proposedStart, std::optional<Instant> proposedEnd,
                                 const ReplyOccurrence& answered) {
  auto in = meetingReplyInput(uid, sequence, organizer, attendee, partstat, proposedStart, proposedEnd);
  in.invitationIcs = answered.invitationIcs;
  in.occurrenceStartRfc3339 = formatOptional(answered.start);
  in.occurrenceAllDay = answered.allDay;
  return tovrin_bindings::writeMeetingReplyIcsFfi(in);
}

}  // namespace tovrin_app::icalendar
