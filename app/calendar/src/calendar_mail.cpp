#include "tovrin_app_calendar/calendar_mail.hpp"

#include <QByteArray>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "tovrin_app/json.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_bindings/functions.hpp"

namespace tovrin_app {

namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmedLower(std::string_view s) { return text::lowercased(text::trimmed(s)); }

bool blank(const std::optional<std::string>& s) { return !s || text::trimmed(*s).empty(); }

std::optional<Instant> instantOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parseInstant(*text);
}

MeetingResponseStatus statusOf(std::string_view raw) {
  const auto lowered = lowerAscii(raw);
  if (lowered == "accepted") return MeetingResponseStatus::accepted;
  if (lowered == "declined") return MeetingResponseStatus::declined;
  if (lowered == "tentative") return MeetingResponseStatus::tentative;
  if (lowered == "needsaction" || lowered == "needs-action") return MeetingResponseStatus::needsAction;
  return MeetingResponseStatus::unknown;
}

// Every "BEGIN:VCALENDAR" ... "END:VCALENDAR" block, matched without regard to case.
void collectBlocks(std::string_view text, std::vector<std::string>& out) {
  const std::string lowered = lowerAscii(text);
  std::size_t at = 0;
  while (true) {
    const auto begin = lowered.find("begin:vcalendar", at);
    if (begin == std::string::npos) return;
    const auto end = lowered.find("end:vcalendar", begin);
    if (end == std::string::npos) return;
    const auto stop = end + std::string_view("end:vcalendar").size();
    out.emplace_back(text.substr(begin, stop - begin));
    at = stop;
  }
}

std::string decodeQuotedPrintable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) {  // soft line break
      ++i;
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      continue;
    }
    if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
      continue;
    }
    out.push_back('=');
  }
  return out;
}

// The bodies of the parts whose type is a calendar, decoded by their transfer encoding.
std::vector<std::string> decodedCalendarParts(std::string_view raw) {
  std::vector<std::string> parts;
  const std::string lowered = lowerAscii(raw);
  std::size_t at = 0;
  while (parts.size() < 64) {
    auto type = lowered.find("content-type:", at);
    if (type == std::string::npos) break;
    at = type + 13;
    // The header block this field belongs to ends at the first empty line.
    auto headerEnd = lowered.find("\n\n", type);
    auto crlfEnd = lowered.find("\r\n\r\n", type);
    std::size_t bodyStart;
    if (crlfEnd != std::string::npos && (headerEnd == std::string::npos || crlfEnd < headerEnd)) {
      headerEnd = crlfEnd;
      bodyStart = crlfEnd + 4;
    } else if (headerEnd != std::string::npos) {
      bodyStart = headerEnd + 2;
    } else {
      break;
    }
    const auto lineEnd = lowered.find('\n', type);
    const std::string_view typeLine = std::string_view(lowered).substr(type, lineEnd - type);
    if (typeLine.find("text/calendar") == std::string_view::npos &&
        typeLine.find("application/ics") == std::string_view::npos)
      continue;
    // Start of this header block: the previous empty line (or the start of the text).
    const auto blockStart = [&] {
      auto p = lowered.rfind("\n\n", type);
      auto q = lowered.rfind("\r\n\r\n", type);
      std::size_t s = 0;
      if (p != std::string::npos) s = std::max(s, p);
      if (q != std::string::npos) s = std::max(s, q);
      return s;
    }();
    const std::string_view headers = std::string_view(lowered).substr(blockStart, headerEnd - blockStart);
    std::string encoding;
    if (auto cte = headers.find("content-transfer-encoding:"); cte != std::string_view::npos) {
      auto value = headers.substr(cte + 26);
      value = value.substr(0, value.find('\n'));
      encoding = std::string(text::trimmed(value));
    }
    // The body runs to the next boundary line.
    std::size_t bodyEnd = raw.size();
    for (std::size_t p = bodyStart; p < raw.size();) {
      const auto nl = raw.find('\n', p);
      const auto line = raw.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
      if (line.size() >= 2 && line[0] == '-' && line[1] == '-') {
        bodyEnd = p;
        break;
      }
      if (nl == std::string_view::npos) break;
      p = nl + 1;
    }
    const auto body = raw.substr(bodyStart, bodyEnd - bodyStart);
    if (encoding.rfind("base64", 0) == 0) {
      const auto bytes = QByteArray::fromBase64(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
      parts.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } else if (encoding.rfind("quoted-printable", 0) == 0) {
      parts.push_back(decodeQuotedPrintable(body));
    } else {
      parts.emplace_back(body);
    }
    at = bodyEnd;
  }
  return parts;
}

bool isCancellation(const ParsedMeeting& e) {
  return (e.calendarMethod && upperAscii(*e.calendarMethod) == "CANCEL") ||
         (e.eventStatus && upperAscii(*e.eventStatus) == "CANCELLED");
}

std::optional<std::string> cancelledTitleFromSubject(std::string_view subject) {
  const auto trimmed = text::trimmed(subject);
  const auto lowered = text::lowercased(trimmed);
  for (std::string_view prefix : {"canceled:", "cancelled:", "cancellation:", "cancel:"}) {
    if (lowered.rfind(prefix, 0) == 0) {
      auto title = std::string(text::trimmed(trimmed.substr(prefix.size())));
      return title;
    }
  }
  return std::nullopt;
}

double secondsBetween(Instant a, Instant b) {
  return std::chrono::duration<double>(a - b).count();
}

}  // namespace

std::optional<MeetingReplyWord> readReplyWord(std::string_view raw) {
  const auto word = text::lowercased(text::trimmed(raw));
  if (word == "accept" || word == "accepted")
    return MeetingReplyWord{MeetingInvitationReplyKind::accept, MeetingResponseStatus::accepted, "ACCEPTED", "Accepted"};
  if (word == "decline" || word == "declined")
    return MeetingReplyWord{MeetingInvitationReplyKind::decline, MeetingResponseStatus::declined, "DECLINED", "Declined"};
  if (word == "tentative")
    return MeetingReplyWord{MeetingInvitationReplyKind::tentative, MeetingResponseStatus::tentative, "TENTATIVE",
                            "Tentative"};
  return std::nullopt;
}

std::optional<ParsedMeeting> parseFirstVevent(const std::string& ics) {
  tovrin_bindings::ParsedEventFFI e;
  try {
    e = tovrin_bindings::parseIcsEvent(ics);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (e.error) return std::nullopt;
  ParsedMeeting out;
  out.uid = e.uid;
  out.summary = e.summary;
  out.description = e.description;
  out.location = e.location;
  out.dtStart = instantOf(e.dtStartRfc3339);
  out.dtEnd = instantOf(e.dtEndRfc3339);
  out.allDay = e.allDay;
  out.recurrenceId = instantOf(e.recurrenceIdRfc3339);
  out.rrule = e.rrule;
  out.calendarMethod = e.calendarMethod ? e.calendarMethod : e.method;
  out.eventStatus = e.eventStatus;
  if (e.sequence) out.sequence = *e.sequence;
  if (e.organizerEmail && !text::trimmed(*e.organizerEmail).empty())
    out.organizer = MailAddress{e.organizerName, *e.organizerEmail};
  for (const auto& a : e.attendees)
    out.attendees.push_back(CalendarAttendee{MailAddress{a.name, a.email}, statusOf(a.responseStatus), a.isOptional});
  out.tzid = e.tzid;
  return out;
}

namespace MailCalendarExtractor {

std::vector<std::string> calendarPayloadsFromRaw(std::string_view raw) {
  if (raw.size() > kMaxScannedBytes) raw = raw.substr(0, kMaxScannedBytes);
  std::vector<std::string> blocks;
  for (const auto& part : decodedCalendarParts(raw)) collectBlocks(part, blocks);
  if (blocks.empty()) collectBlocks(raw, blocks);
  return blocks;
}

std::vector<std::string> calendarPayloads(const Message& message) {
  if (!message.rawRFC822 || message.rawRFC822->empty()) return {};
  const auto& raw = *message.rawRFC822;
  return calendarPayloadsFromRaw(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const std::vector<std::string>& payloads) {
  for (const auto& block : payloads) {
    auto parsed = parseFirstVevent(block);
    if (!parsed || !parsed->calendarMethod) continue;
    const auto method = upperAscii(text::trimmed(*parsed->calendarMethod));
    if (method == "REQUEST" || method == "PUBLISH") return parsed;
  }
  return std::nullopt;
}

std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const Message& message) {
  return primaryRSVPMeetingEvent(calendarPayloads(message));
}

std::optional<ParsedMeeting> primaryCancellationMeetingEvent(const Message& message,
                                                             const std::vector<std::string>& payloads) {
  for (const auto& block : payloads)
    if (auto parsed = parseFirstVevent(block); parsed && isCancellation(*parsed)) return parsed;
  if (auto title = cancelledTitleFromSubject(message.subject)) {
    ParsedMeeting subjectOnly;
    subjectOnly.summary = *title;
    return subjectOnly;
  }
  return std::nullopt;
}

std::string normalizedMeetingTitleForMatching(std::string_view title) {
  static const std::vector<std::string_view> prefixes{"accepted:",  "declined:",  "tentative:",
                                                      "invitation:", "updated invitation:", "fwd:",
                                                      "fw:",        "canceled:",  "cancelled:",
                                                      "cancellation:", "cancel:"};
  std::string current(text::trimmed(title));
  bool changed = true;
  while (changed) {
    changed = false;
    const auto lowered = text::lowercased(current);
    for (auto prefix : prefixes) {
      if (lowered.rfind(prefix, 0) == 0) {
        current = std::string(text::trimmed(std::string_view(current).substr(prefix.size())));
        changed = true;
        break;
      }
    }
  }
  return current;
}

bool calendarEventMatchesCancellationInstance(const CalendarEvent& event, Instant instanceStart, bool allDay,
                                              double toleranceSeconds, const QTimeZone& zone) {
  if (allDay || event.allDay) {
    const auto day = [&](Instant at) {
      return QDateTime::fromMSecsSinceEpoch(
                 std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), zone)
          .date();
    };
    return day(event.start) == day(instanceStart);
  }
  return std::fabs(secondsBetween(instanceStart, event.start)) <= toleranceSeconds;
}

std::vector<CalendarEvent> calendarEventsMatchingCancellation(const std::vector<CalendarEvent>& pool,
                                                              const Message& message,
                                                              const std::optional<ParsedMeeting>& parsed,
                                                              const QTimeZone& zone) {
  std::vector<CalendarEvent> out;
  if (parsed && !blank(parsed->uid)) {
    const auto uid = trimmedLower(*parsed->uid);
    for (const auto& e : pool)
      if (e.icalUid && trimmedLower(*e.icalUid) == uid) out.push_back(e);
    if (out.size() > 1) {
      std::optional<Instant> instance;
      if (parsed->recurrenceId)
        instance = parsed->recurrenceId;
      else if (blank(parsed->rrule))
        instance = parsed->dtStart;
      if (instance) {
        std::vector<CalendarEvent> narrowed;
        for (const auto& e : out)
          if (calendarEventMatchesCancellationInstance(e, *instance, parsed->allDay, 300, zone)) narrowed.push_back(e);
        out = std::move(narrowed);
      }
    }
    return out;
  }
  std::string title;
  if (parsed && !blank(parsed->summary))
    title = *parsed->summary;
  else
    title = message.subject;
  title = normalizedMeetingTitleForMatching(title);
  if (title.empty()) return out;
  for (const auto& e : pool) {
    if (normalizedMeetingTitleForMatching(e.title) != title) continue;
    if (parsed && parsed->dtStart && std::fabs(secondsBetween(e.start, *parsed->dtStart)) > 300) continue;
    out.push_back(e);
  }
  return out;
}

std::optional<CalendarEvent> linkedSyncedCalendarEvent(const ParsedMeeting& rsvp, const AccountID& accountId,
                                                       const std::vector<CalendarEvent>& pool) {
  if (blank(rsvp.uid)) return std::nullopt;
  const auto uid = trimmedLower(*rsvp.uid);
  std::vector<CalendarEvent> matches;
  for (const auto& e : pool)
    if (e.accountId == accountId && e.icalUid && trimmedLower(*e.icalUid) == uid) matches.push_back(e);
  if (matches.empty()) return std::nullopt;
  std::stable_sort(matches.begin(), matches.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    const bool aMail = a.calendarId == MailCalendarInviteReindex::kMailInviteCalendarId;
    const bool bMail = b.calendarId == MailCalendarInviteReindex::kMailInviteCalendarId;
    if (aMail != bMail) return !aMail;
    return a.start < b.start;
  });
  if (matches.size() > 1 && rsvp.dtStart) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < matches.size(); ++i)
      if (std::fabs(secondsBetween(matches[i].start, *rsvp.dtStart)) <
          std::fabs(secondsBetween(matches[best].start, *rsvp.dtStart)))
        best = i;
    return matches[best];
  }
  return matches.front();
}

}  // namespace MailCalendarExtractor

namespace MailCalendarInviteReindex {

std::map<AccountID, std::vector<CalendarEvent>> buildMap(const std::vector<Message>& messages) {
  std::map<AccountID, std::vector<CalendarEvent>> out;
  for (const auto& message : messages) {
    const auto payloads = MailCalendarExtractor::calendarPayloads(message);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      auto parsed = parseFirstVevent(payloads[i]);
      if (!parsed || isCancellation(*parsed) || !parsed->dtStart) continue;
      const std::string providerEventId = "mail:" + message.id.storageKey() + "|ics:" + std::to_string(i);
      CalendarEvent e(std::nullopt, message.accountId, kMailInviteCalendarId, providerEventId,
                      parsed->summary.value_or(message.subject), *parsed->dtStart,
                      parsed->dtEnd.value_or(*parsed->dtStart));
      e.description = parsed->description;
      e.location = parsed->location;
      e.allDay = parsed->allDay;
      e.timeZone = parsed->tzid;
      e.recurrenceRule = parsed->rrule;
      e.calendarMethod = parsed->calendarMethod;
      e.eventStatus = parsed->eventStatus;
      e.organizer = parsed->organizer;
      e.attendees = parsed->attendees;
      e.icalUid = parsed->uid;
      e.icalSequence = parsed->sequence;
      out[message.accountId].push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace MailCalendarInviteReindex

std::string rfc3339WithFraction(Instant at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs).toStdString();
}

std::string writeMeetingReplyIcs(const MeetingReplyMail& reply) {
  tovrin_bindings::WriteMeetingReplyInputFFI input;
  input.uid = reply.uid;
  // The REPLY carries 32 bits; a larger SEQUENCE saturates instead of wrapping to a lower one.
  input.sequence = static_cast<std::int32_t>(std::clamp<std::int64_t>(reply.sequence, INT32_MIN, INT32_MAX));
  input.organizerEmail = reply.organizer.email;
  input.organizerName = reply.organizer.name;
  input.attendeeEmail = reply.attendee.email;
  input.attendeeName = reply.attendee.name;
  input.partstat = reply.partstat;
  if (reply.proposedStart) input.proposedStartRfc3339 = rfc3339WithFraction(*reply.proposedStart);
  if (reply.proposedEnd) input.proposedEndRfc3339 = rfc3339WithFraction(*reply.proposedEnd);
  return tovrin_bindings::writeMeetingReplyIcsFfi(input);
}

MessageDraft meetingReplyDraft(const AccountID& accountId, const MeetingReplyMail& reply) {
  MessageDraft draft;
  draft.accountId = accountId;
  draft.fromEmail = reply.attendee.email;
  draft.fromDisplayName = reply.attendee.name;
  draft.to = {reply.organizer};
  draft.subject = reply.subject;
  draft.bodyPlain = reply.bodyPlain;
  draft.calendarInviteIcs = writeMeetingReplyIcs(reply);
  return draft;
}

std::string meetingReplySubject(std::string_view label, std::string_view title) {
  const auto trimmed = text::trimmed(title);
  return std::string(label) + ": " + (trimmed.empty() ? std::string("Meeting") : std::string(trimmed));
}

}  // namespace tovrin_app
