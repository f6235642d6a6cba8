/*
 * Finds iCalendar text in mail, turns it into invitations, cancellations and calendar events, and
 * drafts the reply mail. Raw bytes pass through decodedCalendarParts, which undoes transfer
 * encoding and charset, and then collectBlocks, which cuts out the VCALENDAR blocks.
 * parseFirstVevent reads a block, and the checks on method, UID and organizer decide what it may
 * be used for. Matching ties a parsed meeting to events in the caller's pool by account and UID
 * first, then by start time where several fit.
 */
#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_platform/date_texts.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "tovrin_app/json.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

// Replaces byte for byte, so the result has the same length and an offset found in it is valid in
// the original. collectBlocks and decodedCalendarParts search the lowered copy and cut from the
// original on that basis.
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

// Every "BEGIN:VCALENDAR" ... "END:VCALENDAR" block, matched without regard to case.
void collectBlocks(std::string_view text, std::vector<std::string>& out) {
  const std::string lowered = lowerAscii(text);
  std::size_t at = 0;
  while (true) {
    const auto begin = lowered.find("begin:vcalendar", at);
    if (begin == std::string::npos) return;
    const auto end = lowered.find("end:vcalendar", begin);
    // A block without its end marker is dropped, and the scan stops there because no later block
    // could be closed either.
    if (end == std::string::npos) return;
    const auto stop = end + std::string_view("end:vcalendar").size();
    std::string block(text.substr(begin, stop - begin));
    // The list may already hold blocks from earlier calls, so a block repeated in another part or
    // body is added once. The comparison is byte for byte: the same calendar with other line
    // endings counts as a second block.
    if (std::find(out.begin(), out.end(), block) == out.end()) out.push_back(std::move(block));
    at = stop;
  }
}

// Turns "=3D" into 3 * 16 + 13 = 61, the equals sign, and removes an equals sign at a line end
// together with its line break. An equals sign followed by anything else is kept as text, so
// malformed input loses no bytes.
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

// The charset parameter of the Content-Type field in a header block (in lower case already),
// folded lines and quotes undone; empty when it names none.
std::string charsetParameter(std::string_view headers) {
  const auto field = headers.find("content-type:");
  if (field == std::string_view::npos) return {};
  std::string value;
  // Skips the 13 characters of "content-type:", then gathers the field's lines. A following line
  // that starts with a space or tab continues the field, and that leading blank stays in the
  // value, where it separates parameters.
  for (std::size_t at = field + 13; at < headers.size();) {
    auto nl = headers.find('\n', at);
    if (nl == std::string_view::npos) nl = headers.size();
    value.append(headers.substr(at, nl - at));
    at = nl + 1;
    if (at >= headers.size() || (headers[at] != ' ' && headers[at] != '\t')) break;  // the field ends
  }
  for (std::size_t at = value.find("charset"); at != std::string::npos; at = value.find("charset", at + 7)) {
    std::size_t p = at + 7;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    // Accepts the word only as a whole parameter name with an equals sign after it. In
    // "x-charset=a; charset=b" the first hit follows a hyphen and is passed over, so the result is
    // "b".
    if (p >= value.size() || value[p] != '=' || (at > 0 && value[at - 1] != ';' && value[at - 1] != ' ' &&
                                                 value[at - 1] != '\t'))
      continue;
    ++p;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    std::string name;
    if (p < value.size() && value[p] == '"') {
      const auto close = value.find('"', p + 1);
      // A quote that is never closed takes the rest of the value.
      name = value.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
    } else {
      name = value.substr(p, value.find_first_of("; \t\r", p) - p);
    }
    return std::string(text::trimmed(name));
  }
  return {};
}

// A calendar part's text as UTF-8: by the charset it names; where it names none, or its bytes do
// not read in it, UTF-8 when they are that, else ISO-8859-1, which reads every byte.
std::string decodedText(std::string_view bytes, const std::string& charset) {
  const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // UTF-8 and US-ASCII need no decoder: the fallback at the end tries UTF-8 first, and ASCII text
  // is valid UTF-8.
  if (!charset.empty() && charset != "utf-8" && charset != "utf8" && charset != "us-ascii") {
    QStringDecoder decoder(charset.c_str(), QStringConverter::Flag::Stateless);
    if (decoder.isValid()) {
      // decode() returns a lazy object, and converting it to QString is what runs the decoder.
      // Holding the result as auto would make the hasError() check below run before any byte was
      // read.
      const QString out = decoder.decode(data);
      if (!decoder.hasError()) return out.toStdString();
    }
  }
  return text::utf8OrLatin1(bytes);
}

// The charset a message's own header names: what a part naming none is read in.
std::string messageCharset(std::string_view lowered) {
  // The header ends at whichever empty line comes first, in LF or CRLF form. With neither, end
  // stays npos and the whole text is taken as header. The text must already be lower-cased, since
  // the field name is looked up in lower case.
  auto end = lowered.find("\n\n");
  if (const auto crlf = lowered.find("\r\n\r\n"); crlf != std::string_view::npos && crlf < end) end = crlf;
  return charsetParameter(lowered.substr(0, end));
}

// The bodies of the parts whose type is a calendar, decoded by their transfer encoding and
// their charset (the message's where the part names none).
std::vector<std::string> decodedCalendarParts(std::string_view raw) {
  std::vector<std::string> parts;
  const std::string lowered = lowerAscii(raw);
  const std::string fallbackCharset = messageCharset(lowered);
  std::size_t at = 0;
  // Bounds the work and memory one message can cause: at most 64 calendar parts are returned.
  while (parts.size() < 64) {
    auto type = lowered.find("content-type:", at);
    if (type == std::string::npos) break;
    // Moves just past this field rather than past its body, so when a multipart container is
    // skipped below, the parts nested in it are still found.
    at = type + 13;
    // The header block this field belongs to ends at the first empty line.
    auto headerEnd = lowered.find("\n\n", type);
    auto crlfEnd = lowered.find("\r\n\r\n", type);
    std::size_t bodyStart;
    // Takes the nearer of the two kinds of empty line, as a message may mix line endings. The body
    // starts 4 bytes after a CRLF pair or 2 after an LF pair; with no empty line at all there is
    // no body and the scan ends.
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
    // Any line beginning with two hyphens ends the body; the boundary parameter itself is not
    // consulted. Without such a line the body runs to the end of the text.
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
    std::string bytes;
    // Tests for a prefix, so trailing text after the encoding name does no harm. fromBase64 skips
    // characters outside its alphabet, which takes care of the line breaks. Any other encoding, or
    // none, leaves the bytes as they are.
    if (encoding.rfind("base64", 0) == 0) {
      const auto decoded = QByteArray::fromBase64(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
      bytes.assign(decoded.constData(), static_cast<std::size_t>(decoded.size()));
    } else if (encoding.rfind("quoted-printable", 0) == 0) {
      bytes = decodeQuotedPrintable(body);
    } else {
      bytes = std::string(body);
    }
    // Starts at this part's own Content-Type field, because charsetParameter reads the first such
    // field it meets.
    std::string charset = charsetParameter(headers.substr(type - blockStart));
    if (charset.empty()) charset = fallbackCharset;
    parts.push_back(decodedText(bytes, charset));
    // Resumes after the body, so header-like text inside a calendar is not taken for another part.
    at = bodyEnd;
  }
  return parts;
}

// Either sign is enough: a CANCEL method for the whole calendar, or a CANCELLED status on the
// event even when the method says REQUEST.
bool isCancellation(const ParsedMeeting& e) {
  return (e.calendarMethod && upperAscii(text::trimmed(*e.calendarMethod)) == "CANCEL") ||
         (e.eventStatus && upperAscii(text::trimmed(*e.eventStatus)) == "CANCELLED");
}

// A meeting mail must say which meeting and whose it is before it can touch the calendar.
bool namesMeetingAndOrganizer(const ParsedMeeting& e) {
  return !blank(e.uid) && e.organizer && !text::trimmed(e.organizer->email).empty();
}

// The caller decides about a missing method. primaryRSVPInvitation accepts it, so such a block can
// still be offered for a reply, while buildMap refuses it, so the same block does not become a
// calendar event.
bool isRequestOrPublish(const ParsedMeeting& e, bool methodMayBeMissing) {
  if (!e.calendarMethod || text::trimmed(*e.calendarMethod).empty()) return methodMayBeMissing;
  const auto method = upperAscii(text::trimmed(*e.calendarMethod));
  return method == "REQUEST" || method == "PUBLISH";
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.substr(0, p.size()) == p; });
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

QDateTime localTime(Instant at, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), zone);
}


std::optional<std::string> organizerLine(const ParsedMeeting& e) {
  if (!e.organizer || text::trimmed(e.organizer->email).empty()) return std::nullopt;
  const auto name = std::string(text::trimmed(e.organizer->name.value_or("")));
  if (name.empty()) return e.organizer->email;
  return name + " \u2022 " + e.organizer->email;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Signed: positive when a is later than b. Callers that want a distance apply fabs.
double secondsBetween(Instant a, Instant b) {
  return std::chrono::duration<double>(a - b).count();
}

}  // namespace

// Matches the whole word after trimming and lower-casing, so " Accept " gives ACCEPTED, while
// "accept it" gives nothing. The upper-case text is the iCalendar participation status and the
// last one is the label for people.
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

namespace MailCalendarExtractor {

QString mediumDate(const QDate& date, const QLocale& locale) { return abbreviatedDate(date, locale); }

std::vector<std::string> calendarPayloadsFromRaw(std::string_view raw) {
  // Caps the scan before anything is copied, since the steps below make lower-cased copies of the
  // text. A calendar lying past the cap is not found, and one cut by it has no end marker and is
  // dropped.
  if (raw.size() > kMaxScannedBytes) raw = raw.substr(0, kMaxScannedBytes);
  std::vector<std::string> blocks;
  for (const auto& part : decodedCalendarParts(raw)) collectBlocks(part, blocks);
  // Only used when no calendar part yielded a block; scanning the raw text as well would add
  // undecoded copies of the blocks already found.
  if (blocks.empty()) {
    // A calendar in the message's own text: read in the message's charset.
    std::vector<std::string> found;
    collectBlocks(raw, found);
    // The charset stands in the message header, so only the first 65,536 bytes are lower-cased to
    // look for it.
    const std::string charset = messageCharset(lowerAscii(raw.substr(0, std::min<std::size_t>(raw.size(), 64 * 1024))));
    for (const auto& block : found)
      if (auto decoded = decodedText(block, charset); std::find(blocks.begin(), blocks.end(), decoded) == blocks.end())
        blocks.push_back(std::move(decoded));
  }
  return blocks;
}

std::vector<std::string> calendarPayloads(const Message& message) {
  // Blocks from the raw message come first, then those in the plain and HTML bodies. The order
  // matters: primaryRSVPInvitation takes the first block that qualifies, and buildMap puts a
  // block's position into the event's identifier. The bodies get no transfer or charset decoding
  // here, unlike the raw bytes.
  std::vector<std::string> blocks;
  if (message.rawRFC822 && !message.rawRFC822->empty()) {
    const auto& raw = *message.rawRFC822;
    blocks = calendarPayloadsFromRaw(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  auto scanBody = [&](std::string_view body) {
    collectBlocks(body.substr(0, std::min(body.size(), kMaxScannedBytes)), blocks);
  };
  if (message.bodyPlain) scanBody(*message.bodyPlain);
  if (message.bodyHtml) scanBody(message.bodyHtml->str());
  return blocks;
}

std::optional<RSVPInvitation> primaryRSVPInvitation(const std::vector<std::string>& payloads) {
  // The first block that qualifies wins, and only its first event is looked at. The block's text
  // is returned beside the parsed event, so a reply can be written from the invitation itself.
  for (const auto& block : payloads) {
    auto parsed = parseFirstVevent(block);
    if (parsed && isRequestOrPublish(*parsed, true) && namesMeetingAndOrganizer(*parsed))
      return RSVPInvitation{std::move(*parsed), block};
  }
  return std::nullopt;
}

std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const std::vector<std::string>& payloads) {
  auto found = primaryRSVPInvitation(payloads);
  if (!found) return std::nullopt;
  return std::move(found->event);
}

std::optional<ParsedMeeting> primaryRSVPMeetingEvent(const Message& message) {
  return primaryRSVPMeetingEvent(calendarPayloads(message));
}

std::optional<ParsedMeeting> primaryCancellationMeetingEvent(const Message& message,
                                                             const std::vector<std::string>& payloads) {
  for (const auto& block : payloads)
    if (auto parsed = parseFirstVevent(block); parsed && isCancellation(*parsed) && namesMeetingAndOrganizer(*parsed))
      return parsed;
  // Falls back to the subject when no calendar data cancels anything. The result then carries a
  // title and no UID or organizer, so it can fill a banner, but calendarEventsMatchingCancellation
  // matches no event with it.
  if (looksLikeMeetingCancellationSubject(message)) {
    ParsedMeeting subjectOnly;
    subjectOnly.summary = meetingTitleFromCancellationSubject(message.subject);
    return subjectOnly;
  }
  return std::nullopt;
}

// A recurrence id names the one occurrence being cancelled. Without it, the start identifies the
// meeting only if there is no recurrence rule: for a series the start is merely its first
// occurrence, so nothing is returned and the cancellation applies to all of the series.
std::optional<InstanceStart> cancellationInstanceStart(const ParsedMeeting& event) {
  if (event.recurrenceId) return InstanceStart{*event.recurrenceId, event.allDay};
  if (blank(event.rrule) && event.dtStart) return InstanceStart{*event.dtStart, event.allDay};
  return std::nullopt;
}

std::optional<std::pair<Instant, Instant>> primaryInvitationWindow(const ParsedMeeting& event) {
  if (!event.dtStart) return std::nullopt;
  // A missing end becomes the start plus the default length; without a start there is no window at
  // all.
  return std::pair{*event.dtStart, event.dtEnd.value_or(*event.dtStart + std::chrono::seconds(kDefaultMeetingSeconds))};
}

bool messageMayContainDetachedCalendarAttachment(const Message& message) {
  for (const auto& a : message.attachments) {
    const auto type = text::lowercased(a.mimeType);
    const auto name = text::lowercased(a.filename);
    // Any type containing "calendar" counts, such as "text/x-vcalendar". The file name is checked
    // too, because calendar files are also sent under a general type such as
    // "application/octet-stream".
    if (containsAny(type, {"text/calendar", "application/ics", "calendar"})) return true;
    if (name.ends_with(".ics") || name.ends_with(".vcs")) return true;
  }
  return false;
}

std::string meetingInviteSignalHaystack(const Message& message) {
  // The line breaks between the fields keep a phrase from matching across two of them, such as
  // "meeting" ending the subject and "request" opening the snippet.
  std::string joined = message.subject;
  joined += '\n';
  joined += message.snippet.value_or("");
  joined += '\n';
  joined += message.bodyPlain.value_or("");
  joined += '\n';
  if (message.bodyHtml) joined += message.bodyHtml->str();
  return text::lowercased(joined);
}

bool looksLikeMeetingCancellationSubject(const Message& message) {
  const auto subject = text::lowercased(text::trimmed(message.subject));
  if (subject.empty()) return false;
  // The forms ending in a space match "Cancelled standup". The subject has been trimmed, so the
  // single word "Cancelled" matches none of them.
  if (startsWithAny(subject, {"canceled:", "cancelled:", "cancellation:", "cancel:", "canceled ", "cancelled ",
                              "cancellation "}))
    return true;
  return containsAny(subject, {"meeting canceled", "meeting cancelled", "has been canceled", "has been cancelled"});
}

// Checks the attachments first, which avoids joining and lower-casing the bodies when a calendar
// file already settles it. The answer is a hint: an ordinary mail that mentions "meeting id:" also
// gives true.
bool messageMayNeedMimeForMeetingInvite(const Message& message) {
  if (messageMayContainDetachedCalendarAttachment(message)) return true;
  const auto haystack = meetingInviteSignalHaystack(message);
  if (containsAny(haystack, {"invitation:", "meeting request", "updated invitation", "calendar invitation"}))
    return true;
  if (looksLikeMeetingCancellationSubject(message)) return true;
  return containsAny(haystack, {"microsoft teams", "teams.microsoft", "teams.live.com", "meeting id:", "meeting id ",
                                "join the meeting", "join online"});
}

// Removes stacked prefixes one per pass, so "Canceled: Cancelled: Standup" becomes "Standup". Each
// removal shortens the text, so the loop ends. A subject of just "Cancelled:" gives an empty
// title, for which the cancellation banner shows "Meeting cancelled".
std::string meetingTitleFromCancellationSubject(std::string_view subject) {
  std::string current(text::trimmed(subject));
  while (true) {
    const auto lowered = text::lowercased(current);
    bool removed = false;
    for (std::string_view prefix : {"canceled:", "cancelled:", "cancellation:", "cancel:", "canceled ", "cancelled ",
                                    "cancellation "}) {
      if (lowered.rfind(prefix, 0) == 0) {
        current = std::string(text::trimmed(std::string_view(current).substr(prefix.size())));
        removed = true;
        break;
      }
    }
    if (!removed) return current;
  }
}

BannerContent meetingInviteTitleAndSubtitle(const ParsedMeeting& event, const QLocale& locale, const QTimeZone& zone) {
  BannerContent out;
  out.title = blank(event.summary) ? "Meeting invitation" : std::string(text::trimmed(*event.summary));
  std::vector<std::string> lines;
  if (auto organizer = organizerLine(event)) lines.push_back(*organizer);
  if (event.dtStart) {
    const auto start = localTime(*event.dtStart, zone);
    // An all-day date comes from allDayDate, which takes no zone, so the viewer's zone given here
    // does not shift it. A timed meeting is shown in that zone, with the end as a time only.
    if (event.allDay) {
      lines.push_back(mediumDate(allDayDate(*event.dtStart), locale).toStdString());
      if (event.dtEnd) lines.push_back("\u2192 " + mediumDate(allDayDate(*event.dtEnd), locale).toStdString());
    } else {
      auto line = mediumDate(start.date(), locale) + QStringLiteral(" ") + locale.toString(start.time(), QLocale::ShortFormat);
      if (event.dtEnd)
        line += QStringLiteral(" \u2013 ") + locale.toString(localTime(*event.dtEnd, zone).time(), QLocale::ShortFormat);
      lines.push_back(line.toStdString());
    }
  }
  // The subtitle stays unset when neither an organizer nor a start is known; the cancellation
  // banner has a fixed first line and so sets one every time.
  if (!lines.empty()) out.subtitle = joinLines(lines);
  return out;
}

BannerContent mailReaderMeetingCancellationBannerContent(const ParsedMeeting& event, const QLocale& locale,
                                                         const QTimeZone& zone) {
  BannerContent out;
  out.title = blank(event.summary) ? "Meeting cancelled" : std::string(text::trimmed(*event.summary));
  std::vector<std::string> lines{"This message cancels a meeting."};
  if (auto organizer = organizerLine(event)) lines.push_back(*organizer);
  if (event.dtStart) {
    const auto start = localTime(*event.dtStart, zone);
    if (event.allDay) {
      lines.push_back(mediumDate(allDayDate(*event.dtStart), locale).toStdString());
    } else {
      auto line = mediumDate(start.date(), locale) + QStringLiteral(" ") + locale.toString(start.time(), QLocale::ShortFormat);
      if (event.dtEnd)
        line += QStringLiteral(" \u2013 ") + locale.toString(localTime(*event.dtEnd, zone).time(), QLocale::ShortFormat);
      lines.push_back(line.toStdString());
    }
  }
  out.subtitle = joinLines(lines);
  return out;
}

// Compares trimmed, lower-cased addresses and returns the status of the first attendee matching
// any of the viewer's. Blank keys are dropped first, as otherwise an attendee without an address
// would be taken for the viewer.
std::optional<MeetingResponseStatus> viewerResponseStatus(const ParsedMeeting& event,
                                                          const std::vector<std::string>& viewerEmailKeys) {
  std::vector<std::string> keys;
  for (const auto& key : viewerEmailKeys)
    if (auto k = trimmedLower(key); !k.empty()) keys.push_back(std::move(k));
  if (keys.empty()) return std::nullopt;
  for (const auto& attendee : event.attendees)
    if (std::find(keys.begin(), keys.end(), trimmedLower(attendee.address.email)) != keys.end())
      return attendee.responseStatus;
  return std::nullopt;
}

std::optional<bool> invitationInMailProposesDifferentTime(const CalendarEvent& calendarEvent,
                                                          const ParsedMeeting& rsvp, const QTimeZone&) {
  // No start in the invitation means no comparison is possible, which is reported as nothing
  // rather than as "same time".
  const auto window = primaryInvitationWindow(rsvp);
  if (!window) return std::nullopt;
  if (rsvp.allDay != calendarEvent.allDay) return true;
  if (rsvp.allDay) {
    return !(allDayDate(window->first) == allDayDate(calendarEvent.start) &&
             allDayDate(window->second) == allDayDate(calendarEvent.end));
  }
  // Either end moving by more than the tolerance, earlier or later, counts as a different time; a
  // shift of exactly the tolerance does not.
  return std::fabs(secondsBetween(window->first, calendarEvent.start)) > kMovedToleranceSeconds ||
         std::fabs(secondsBetween(window->second, calendarEvent.end)) > kMovedToleranceSeconds;
}

// Strips reply, forward and invitation prefixes until none is left: "Fwd: Updated invitation:
// Planning" becomes "Planning" in two passes. Only forms with a colon are removed, so a title such
// as "Cancelled flights" stays whole, unlike in meetingTitleFromCancellationSubject. The letter
// case of what remains is kept.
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
  // As soon as one side is all-day, clock times cannot be compared, so the calendar dates decide.
  // Each side is converted with its own all-day flag. Two timed starts match up to and including
  // the tolerance.
  if (allDay || event.allDay)
    return calendarDateOf(event.start, event.allDay, zone) == calendarDateOf(instanceStart, allDay, zone);
  return std::fabs(secondsBetween(instanceStart, event.start)) <= toleranceSeconds;
}

std::vector<CalendarEvent> calendarEventsMatchingCancellation(const std::vector<CalendarEvent>& pool,
                                                              const Message& message,
                                                              const std::optional<ParsedMeeting>& parsed,
                                                              const QTimeZone& zone) {
  std::vector<CalendarEvent> out;
  if (!parsed || !namesMeetingAndOrganizer(*parsed)) return out;
  const auto uid = trimmedLower(*parsed->uid);
  for (const auto& e : pool) {
    if (e.accountId != message.accountId || !e.icalUid || trimmedLower(*e.icalUid) != uid) continue;
    // A different organizer rules the event out even when the UID agrees, so one sender cannot
    // cancel another's meeting by repeating its UID. An event with no organizer address has
    // nothing to compare and stays in.
    if (e.organizer && !text::trimmed(e.organizer->email).empty() &&
        !normalizedEmailEquals(e.organizer->email, parsed->organizer->email))
      continue;
    out.push_back(e);
  }
  if (out.size() > 1) {
    // Occurrences of a series share a UID, so the instance start picks among them, and the result
    // may be empty if none is close enough. When the cancellation covers the whole series there is
    // no instance and all matches stay.
    if (const auto instance = cancellationInstanceStart(*parsed)) {
      std::vector<CalendarEvent> narrowed;
      for (const auto& e : out)
        if (calendarEventMatchesCancellationInstance(e, instance->start, instance->allDay,
                                                     kCancellationToleranceSeconds, zone))
          narrowed.push_back(e);
      out = std::move(narrowed);
    }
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
  // Puts synced events before copies made from mail, and earlier starts first within each group.
  // This order picks the result when the invitation has no start, and breaks ties below when it
  // has one.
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

namespace {

// Sorting comes before the cut, so the oldest messages are the ones dropped. Messages received at
// the same moment keep the order they came in.
std::vector<const Message*> newestFirst(std::vector<const Message*> newest) {
  std::stable_sort(newest.begin(), newest.end(),
                   [](const Message* a, const Message* b) { return a->receivedAt > b->receivedAt; });
  if (newest.size() > kMaxMessages) newest.resize(kMaxMessages);
  return newest;
}

}  // namespace

// The pointers lead into the caller's vector and hold only while it exists and is not resized.
std::vector<const Message*> newestMessages(const std::vector<Message>& messages) {
  std::vector<const Message*> all;
  all.reserve(messages.size());
  for (const auto& m : messages) all.push_back(&m);
  return newestFirst(std::move(all));
}

std::vector<Message> newestMessages(const std::vector<std::shared_ptr<const std::vector<Message>>>& lists) {
  std::vector<const Message*> all;
  for (const auto& list : lists)
    if (list)
      for (const auto& m : *list) all.push_back(&m);
  std::vector<Message> out;
  // Copies are made after the cut, so no more than kMaxMessages messages are copied however long
  // the lists are. The result does not depend on the lists staying alive.
  for (const Message* m : newestFirst(std::move(all))) out.push_back(*m);
  return out;
}

std::map<AccountID, std::vector<CalendarEvent>> buildMap(const std::vector<Message>& messages) {
  return buildMap(messages, [](const Message& m) { return MailCalendarExtractor::calendarPayloads(m); });
}

std::map<AccountID, std::vector<CalendarEvent>> buildMap(
    const std::vector<Message>& messages, const std::function<std::vector<std::string>(const Message&)>& payloadsOf) {
  std::map<AccountID, std::vector<CalendarEvent>> out;
  for (const Message* message : newestMessages(messages)) {
    const auto payloads = payloadsOf(*message);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      auto parsed = parseFirstVevent(payloads[i]);
      // An event needs a start to be placed in a calendar, and a cancellation must not appear as a
      // new meeting.
      if (!parsed || !parsed->dtStart || isCancellation(*parsed)) continue;
      if (!isRequestOrPublish(*parsed, false) || !namesMeetingAndOrganizer(*parsed)) continue;
      // The index counts every payload of the message, skipped ones included. The identifier
      // therefore stays the same on a rebuild as long as the message yields its payloads in the
      // same order; its second payload ends in "|ics:1".
      const std::string providerEventId = "mail:" + message->id.storageKey() + "|ics:" + std::to_string(i);
      // Without an end, an all-day event lasts 86,400 seconds, one day, and a timed one 3,600
      // seconds, one hour.
      const auto defaultLength = std::chrono::seconds(parsed->allDay ? 86'400 : 3'600);
      CalendarEvent e(std::nullopt, message->accountId, kMailInviteCalendarId, providerEventId,
                      parsed->summary.value_or(message->subject), *parsed->dtStart,
                      parsed->dtEnd.value_or(*parsed->dtStart + defaultLength));
      e.description = parsed->description;
      e.location = parsed->location;
      e.allDay = parsed->allDay;
      e.showAs = CalendarEventShowAs::busy;
      e.timeZone = parsed->tzid;
      e.recurrenceRule = parsed->rrule;
      e.recurrenceExceptions = parsed->exdates;
      e.calendarMethod = parsed->calendarMethod;
      e.eventStatus = parsed->eventStatus;
      e.organizer = parsed->organizer;
      e.attendees = parsed->attendees;
      e.icalUid = parsed->uid;
      e.icalSequence = parsed->sequence;
      // The account's entry is created by its first event, so an account without usable
      // invitations has no key in the map.
      out[message->accountId].push_back(std::move(e));
    }
  }
  for (auto& [account, events] : out)
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
  return out;
}

}  // namespace MailCalendarInviteReindex

// The mail goes from the attendee to the organizer, under the same address the calendar reply
// names, since organizers' calendars match a reply by its attendee. The original invitation and
// the chosen occurrence are handed to the writer along with the answer. Throws CalendarModelError
// when the writer returns no text, so no draft leaves without its calendar data.
MessageDraft meetingReplyDraft(const AccountID& accountId, const MeetingReplyMail& reply) {
  MessageDraft draft;
  draft.accountId = accountId;
  draft.fromEmail = reply.attendee.email;
  draft.fromDisplayName = reply.attendee.name;
  draft.to = {reply.organizer};
  draft.subject = reply.subject;
  draft.bodyPlain = reply.bodyPlain;
  draft.calendarInviteIcs = icalendar::writeMeetingReplyIcs(
      reply.uid, reply.sequence, reply.organizer, reply.attendee, reply.partstat, reply.proposedStart,
      reply.proposedEnd, {reply.invitationIcs, reply.occurrenceStart, reply.occurrenceAllDay});
  // The core writes no reply past what one reply may answer.
  if (draft.calendarInviteIcs->empty()) throw CalendarModelError(kTooManyOccurrencesText);
  return draft;
}

// Gives "Accepted: Standup", or "Accepted: Meeting" for a blank title.
// normalizedMeetingTitleForMatching strips the accepted, declined and tentative labels again.
std::string meetingReplySubject(std::string_view label, std::string_view title) {
  const auto trimmed = text::trimmed(title);
  return std::string(label) + ": " + (trimmed.empty() ? std::string("Meeting") : std::string(trimmed));
}

}  // namespace tovrin_app
