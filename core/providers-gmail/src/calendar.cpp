/*
 * Translates events between Google Calendar records and the domain's own, and maps calendar list
 * entries and free-busy answers. Coming in, map_event reads both times and build_description puts
 * a generated conference block before the event's escaped text. Going out, event_payload uses the
 * server's current record to take that block and the escaping off again, so both directions must
 * generate the block identically. Times are parsed strictly and written as bare dates or in UTC.
 * The functions keep no state between calls.
 */
#include "tovrin_providers_gmail/calendar.hpp"

#include <chrono>
#include <cstdio>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;
using namespace std::chrono;

namespace {

// Separates the generated conference block from the event's own text. The own text is
// always escaped, so this tag never occurs inside it.
constexpr std::string_view kBlockEnd = "<hr>";

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && dom::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Only web and mail links become anchors; anything else (javascript:, data:, ...) is shown as text.
std::string link(std::string_view v) {
  // The scheme may be in any case, but the text is not trimmed: with a leading space, an https
  // address stays plain text.
  if (starts_with_ignore_case(v, "http:") || starts_with_ignore_case(v, "https:") ||
      starts_with_ignore_case(v, "mailto:")) {
    // The quote is escaped too, so the address cannot end the href attribute early.
    const std::string e = esc_html(v);
    return "<a href=\"" + e + "\">" + e + "</a>";
  }
  return esc_html(v);
}

// Escaping comes first, or the added breaks would be escaped as well: "a<b", a newline and "c"
// give "a&lt;b<br>c".
std::string own_text_html(std::string_view text) {
  return tovrin_domain::replace_all(esc_html(text), "\n", "<br>");
}

// Back from the form own_text_html made.
std::string own_text_plain(std::string_view html) {
  using tovrin_domain::replace_all;
  // Breaks go first: a "<br>" the person typed is still "&lt;br&gt;" here, and would turn into a
  // newline if the brackets were restored before.
  std::string out = replace_all(html, "<br>", "\n");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  // The ampersand goes last, so typed "&lt;", stored as "&amp;lt;", comes back as "&lt;" and not
  // as "<".
  return replace_all(out, "&amp;", "&");
}

// Where a character or one of the escapes own_text_html writes begins, and the end.
std::vector<std::size_t> own_text_marks(std::string_view html) {
  // For "a&lt;b" the marks are 0, 1, 5 and 6. They rise, begin with 0 and end with the length, so
  // the list is never empty. The escapes tested here must match what own_text_html writes.
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < html.size();) {
    marks.push_back(i);
    std::size_t step = 1;
    for (std::string_view escape : {"&amp;", "&lt;", "&gt;", "&quot;", "<br>"})
      if (html.substr(i, escape.size()) == escape) step = escape.size();
    i += step;
  }
  marks.push_back(html.size());
  return marks;
}

// The person's text out of `edited`, the form of the own text they were shown (`shown`) after
// their edit: the unchanged start and end are this program's escaped form, read back; what lies
// between is theirs, kept exactly as typed (an entity or a <br> they wrote stays one).
std::string edited_own_text(std::string_view shown, std::string_view edited) {
  // Length of the common start, in bytes; it may end in the middle of an escape and is corrected
  // below.
  std::size_t head = 0;
  while (head < shown.size() && head < edited.size() && shown[head] == edited[head]) ++head;
  // The common end may not reach into the common start. With shown "aa" and edited "a", head is 1
  // and tail stays 0, so the one letter is not counted twice.
  std::size_t tail = 0;
  while (tail < shown.size() - head && tail < edited.size() - head &&
         shown[shown.size() - 1 - tail] == edited[edited.size() - 1 - tail])
    ++tail;
  // Never split an escape: the shared parts end and start where one of shown's marks is.
  const std::vector<std::size_t> marks = own_text_marks(shown);
  // The last mark not after head. For shown "a&lt;b" and edited "a&gt;b", head is 2, inside the
  // escape, and moves back to 1.
  std::size_t kept_head = 0;
  for (std::size_t m : marks)
    if (m <= head) kept_head = m;
  // The first mark inside the common end. In the same example tail is 3, so the end would start at
  // 3, inside the escape, and moves on to 5. With no earlier match it stays at the length, meaning
  // no shared end.
  std::size_t kept_tail_start = shown.size();
  for (auto it = marks.rbegin(); it != marks.rend(); ++it)
    if (*it >= shown.size() - tail && *it >= kept_head) kept_tail_start = *it;
  const std::size_t kept_tail = shown.size() - kept_tail_start;
  // The example gives "a", then "&gt;" as typed, then "b". Only the outer pieces are unescaped.
  return own_text_plain(shown.substr(0, kept_head)) +
         std::string(edited.substr(kept_head, edited.size() - kept_head - kept_tail)) +
         own_text_plain(shown.substr(kept_tail_start));
}

// Builds one HTML line for each piece of joining information, in a fixed order. Text from the
// event passes through esc_html or link. The result must depend on the record alone, because
// description_for_write builds it again to recognise it.
std::optional<std::string> conference_block(const GCalConferenceDataDto& c) {
  std::vector<std::string> lines;
  if (c.conference_solution && c.conference_solution->name) {
    lines.push_back("<strong>" + esc_html(*c.conference_solution->name) + "</strong>");
  }
  if (c.entry_points) {
    for (const GCalEntryPointDto& ep : *c.entry_points) {
      const std::string type = ep.entry_point_type.value_or("");
      if (type == "phone") {
        const std::string shown(
            dom::trim_unicode_whitespace(ep.label ? *ep.label : ep.uri ? *ep.uri : std::string()));
        if (!shown.empty()) {
          std::string number = shown;
          // Spaces leave only the dialled number; the visible text keeps them. "+1 555 0100" links
          // to tel:+15550100.
          std::erase(number, ' ');
          lines.push_back("Phone: <a href=\"tel:" + esc_html(number) + "\">" + esc_html(shown) + "</a>");
          // Inside this branch, so a PIN is shown only right after the number it belongs to.
          if (ep.pin) lines.push_back("PIN: " + esc_html(*ep.pin));
        }
        continue;
      }
      // Entries other than phones are nothing but their address, so one without it adds no line.
      if (!ep.uri) continue;
      if (type == "video") lines.push_back("Join: " + link(*ep.uri));
      else if (type == "more") lines.push_back("More joining options: " + link(*ep.uri));
      else if (type == "sip") lines.push_back("SIP: " + esc_html(*ep.uri));
      else lines.push_back(link(*ep.uri));
    }
  }
  if (c.conference_id && !c.conference_id->empty()) lines.push_back("Meeting ID: " + esc_html(*c.conference_id));
  if (c.notes && !c.notes->empty()) lines.push_back(esc_html(*c.notes));
  // None rather than an empty string, so that no lone separator is put before the event's text.
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "<br>";
    out += lines[i];
  }
  return out;
}

// Conference data takes precedence over the hangout link, even when it yields no lines.
std::optional<std::string> generated_block(const GCalEventDto& dto) {
  if (dto.conference_data) return conference_block(*dto.conference_data);
  if (dto.hangout_link && !dto.hangout_link->empty()) return "Join: " + link(*dto.hangout_link);
  return std::nullopt;
}

// None only when there is neither a block nor own text; an empty description counts as no own
// text.
std::optional<std::string> build_description(const GCalEventDto& dto) {
  const std::optional<std::string> block = generated_block(dto);
  const bool has_own = dto.description && !dto.description->empty();
  if (!block && !has_own) return std::nullopt;
  std::string out;
  // The separator follows a block even without own text, so writing back can always find its end.
  if (block) out = *block + std::string(kBlockEnd);
  if (has_own) out += own_text_html(*dto.description);
  return out;
}

// The description to write. A new event's text is the person's own, sent as typed. An edit is
// read against the event as the server has it: only the block this program generated from it
// (still whole, at the start) is taken off, and only the escaping this program did is undone.
std::optional<std::string> description_for_write(const std::optional<std::string>& description,
                                                 const GCalEventDto* current) {
  // With no current event there is no generated block to look for, so the text goes out as typed.
  if (!description || !current) return description;
  const std::string own = current->description.value_or("");
  // Nothing was edited: the server's text goes back byte for byte instead of through a round of
  // escaping.
  if (description == build_description(*current)) return current->description;
  std::string_view edited = *description;
  std::string shown = own_text_html(own);
  if (const auto block = generated_block(*current)) {
    const std::string generated = *block + std::string(kBlockEnd);
    // A whole block is cut off and only the own text compared. If the block was changed or
    // removed, it joins the shown form instead, so the comparison covers what the person really
    // saw.
    if (edited.substr(0, generated.size()) == generated) edited.remove_prefix(generated.size());
    else shown = generated + shown;
  }
  // Nothing left after the block means there is no description to write.
  if (edited.empty()) return std::nullopt;
  // Reached, for example, when the person deleted only the block and left their own text alone.
  if (edited == own_text_html(own)) return current->description;
  return edited_own_text(shown, edited);
}

// Reads exactly n ASCII digits from position at; signs and spaces fail. On false, out may hold a
// partial value. Callers keep n small enough for an int.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Looks at the first ten characters only, so parse_iso8601 can pass a full date and time;
// parse_when checks the length itself.
std::optional<sys_days> parse_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Rejects days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

// The words are matched exactly. Anything unrecognised becomes unknown, which event_payload leaves
// out when writing.
dom::MeetingResponseStatus response_from_word(const std::optional<std::string>& word) {
  if (!word) return dom::MeetingResponseStatus::unknown;
  if (*word == "needsAction") return dom::MeetingResponseStatus::needsAction;
  if (*word == "tentative") return dom::MeetingResponseStatus::tentative;
  if (*word == "accepted") return dom::MeetingResponseStatus::accepted;
  if (*word == "declined") return dom::MeetingResponseStatus::declined;
  return dom::MeetingResponseStatus::unknown;
}

}  // namespace

// Apostrophes pass unchanged, so attributes built from the result need double quotes, as link
// writes them. own_text_plain and own_text_marks know just these four escapes; a new one has to be
// added there too.
std::string esc_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Gives the UTC day. Rounding down, not toward zero, puts a moment before 1970 on the right day.
std::string format_date(dom::Timestamp t) {
  const year_month_day ymd{floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// The time of day is what remains after the floored day, so it is never negative: one second
// before 1970 gives 1969-12-31T23:59:59.000Z. Finer fractions are dropped.
std::string format_utc_millis(dom::Timestamp t) {
  const auto day = floor<days>(t);
  const hh_mm_ss tod{floor<milliseconds>(t - day)};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d.%03dZ", format_date(t).c_str(), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                static_cast<int>(tod.subseconds().count()));
  return buf;
}

// The fixed position 19 relies on a four-digit year.
std::string format_utc_seconds(dom::Timestamp t) {
  std::string s = format_utc_millis(t);
  s.erase(19, 4);  // ".mmm"
  return s;
}

std::string gcal_path_encode(std::string_view id) { return tovrin_providers_common::text::percent_encode(id); }

// Wants a full date, time and zone, and returns none for anything else, including a missing zone
// or a second of 60. The length test comes before the fixed positions are read.
std::optional<dom::Timestamp> parse_iso8601(std::string_view s) {
  const auto date = parse_date(s);
  if (!date || s.size() < 19 || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  int hh = 0, mm = 0, ss = 0;
  if (!digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm) || s[16] != ':' || !digits(s, 17, 2, ss) ||
      hh > 23 || mm > 59 || ss > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t first = at;
    // The first digit is worth 100 million nanoseconds, so ".5" gives 500,000,000. After nine
    // digits scale is 0 and further digits add nothing.
    std::int64_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A dot with no digit after it is refused.
    if (at == first) return std::nullopt;
  }
  seconds offset{0};
  const std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 || zone.size() == 5) {
    int oh = 0, om = 0;
    // Six characters is the form +02:00, five is +0200; the minutes start one place earlier in the
    // second.
    const bool colon = zone.size() == 6;
    if ((zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || (colon && zone[3] != ':') ||
        !digits(zone, colon ? 4 : 3, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours{oh} + minutes{om};
    // The offset is subtracted below, so 10:00 at +02:00 becomes 08:00 UTC.
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // Counted in seconds first: a year a timestamp cannot hold reads as no time.
  const seconds instant = date->time_since_epoch() + hours{hh} + minutes{mm} + seconds{ss} - offset;
  return dom::checked_timestamp_from_unix(instant.count(), nanos);
}

std::optional<dom::Timestamp> parse_when(const std::optional<GCalDateTimeDto>& first,
                                         const std::optional<GCalDateTimeDto>& second) {
  // The second value stands in only when the first is absent; a first value that is present but
  // unreadable gives none.
  const GCalDateTimeDto* taken = first ? &*first : second ? &*second : nullptr;
  if (!taken) return std::nullopt;
  if (taken->date) {
    if (taken->date->size() != 10) return std::nullopt;
    const auto d = parse_date(*taken->date);
    if (!d) return std::nullopt;
    // An all-day date becomes midnight UTC, which format_date turns back into the same date.
    return dom::checked_timestamp_from_unix(seconds{d->time_since_epoch()}.count());
  }
  if (taken->date_time) return parse_iso8601(*taken->date_time);
  return std::nullopt;
}

// Returns none when no usable start or end can be had, so callers must expect to skip events.
std::optional<dom::CalendarEvent> map_event(const GCalEventDto& dto, const dom::AccountId& account_id,
                                            const std::string& calendar_id) {
  // Each time falls back on the other, so an event with only a start gets an end equal to it.
  const auto start = parse_when(dto.start, dto.end);
  const auto end = parse_when(dto.end, dto.start);
  if (!start || !end) return std::nullopt;
  dom::CalendarEvent e;
  e.id = dom::CalendarEventId{account_id, calendar_id, dto.id};
  e.account_id = account_id;
  e.calendar_id = calendar_id;
  e.provider_event_id = dto.id;
  // Only a missing title gets the placeholder; an empty one stays empty.
  e.title = dto.summary.value_or("(no title)");
  e.description = build_description(dto);
  if (dto.location && !dto.location->empty()) e.location = dto.location;
  e.start = *start;
  e.end = *end;
  // Decided by the start alone: a date there, instead of a date and time, makes the event all-day.
  e.all_day = dto.start && dto.start->date.has_value();
  // Anything but "transparent", including no value, counts as busy.
  e.show_as = dto.transparency && dom::equals_ignore_ascii_case(*dto.transparency, "transparent") ? "free" : "busy";
  if (dto.start && dto.start->time_zone) e.time_zone = dto.start->time_zone;
  else if (dto.end) e.time_zone = dto.end->time_zone;
  e.event_status = dto.status;
  if (dto.organizer && dto.organizer->email) {
    // An organizer whose address is blank after trimming is left out.
    const std::string_view email = dom::trim_unicode_whitespace(*dto.organizer->email);
    if (!email.empty()) e.organizer = dom::MailAddress{dto.organizer->display_name, std::string(email)};
  }
  if (dto.attendees) {
    for (const GCalAttendeeDto& a : *dto.attendees) {
      if (!a.email) continue;
      const std::string_view email = dom::trim_unicode_whitespace(*a.email);
      if (email.empty()) continue;
      auto attendee = dom::CalendarAttendee::from_address(dom::MailAddress{a.display_name, std::string(email)});
      // Kept so that writing the event back does not reset the attendee's answer or role.
      attendee.response_status = response_from_word(a.response_status);
      attendee.is_optional = a.optional.value_or(false);
      e.attendees.push_back(std::move(attendee));
    }
  }
  e.ical_uid = dto.ical_uid;
  e.ical_sequence = dto.sequence;
  return e;
}

// Pass the server's current event for an edit and null for a new one; the description depends on
// it. Throws ProviderError when the payload cannot be written as JSON.
std::string event_payload(const dom::CalendarEvent& event, const GCalEventDto* current) {
  GCalEventPayload p;
  if (event.all_day) {
    // No day is added: Google's end date is the day after the last, and map_event keeps it so. An
    // event on 1 May ends on 2 May both ways.
    p.start.date = format_date(event.start);
    p.end.date = format_date(event.end);
  } else {
    // The times themselves are written in UTC; the zone is sent beside them and does not shift
    // them.
    const std::string zone = event.time_zone.value_or("UTC");
    p.start = GCalDateTimeDto{std::nullopt, format_utc_millis(event.start), zone};
    p.end = GCalDateTimeDto{std::nullopt, format_utc_millis(event.end), zone};
  }
  p.summary = event.title;
  p.description = description_for_write(event.description, current);
  p.location = event.location;
  std::vector<GCalAttendeePayload> attendees;
  for (const dom::CalendarAttendee& a : event.attendees) {
    if (a.address.email.empty()) continue;
    GCalAttendeePayload ap{a.address.email, a.is_optional, std::nullopt};
    // An unknown answer is left out rather than sent as a made-up status.
    if (a.response_status != dom::MeetingResponseStatus::unknown) {
      ap.response_status = std::string(dom::to_wire_name(a.response_status));
    }
    attendees.push_back(std::move(ap));
  }
  // With no usable attendee the field stays unset instead of becoming an empty list.
  if (!attendees.empty()) p.attendees = std::move(attendees);
  if (event.show_as == "free") p.transparency = "transparent";
  try {
    // Callers then have one kind of error to handle, whatever the JSON writer throws.
    return tovrin_wire::to_json(p);
  } catch (const std::exception& e) {
    throw dom::ProviderError::parse_failed(e.what());
  }
}

dom::CalendarListEntry map_calendar_list_entry(const GCalCalendarListItem& item, std::string_view account_email) {
  dom::CalendarListEntry out;
  out.id = item.id;
  // The person's own name for the calendar wins over its general title; if the chosen name is
  // blank, the id is shown.
  const std::optional<std::string>& name = item.summary_override ? item.summary_override : item.summary;
  const std::string_view trimmed = name ? dom::trim_unicode_whitespace(*name) : std::string_view();
  out.display_name = trimmed.empty() ? item.id : std::string(trimmed);
  // Without a role the calendar is taken as readable only, so it never becomes editable by
  // default.
  const std::string role = item.access_role ? dom::ascii_lower(*item.access_role) : std::string("reader");
  out.can_edit = role == "owner" || role == "writer";
  out.is_primary = item.primary.value_or(false);
  const std::string lower_name = dom::ascii_lower(out.display_name);
  // The order decides. An owned calendar stays owned whatever its name, while "Meeting Room 4"
  // with role reader becomes a resource before the sharing test is reached. The name test finds
  // the words anywhere in the name.
  if (out.is_primary || role == "owner") out.kind = dom::CalendarListKind::owned;
  else if (lower_name.find("room") != std::string::npos || lower_name.find("resource") != std::string::npos)
    out.kind = dom::CalendarListKind::resource;
  else if (dom::ascii_lower(item.id) == account_email || role == "reader" || role == "writer")
    out.kind = dom::CalendarListKind::sharedWithMe;
  else out.kind = dom::CalendarListKind::other;
  if (role == "owner") out.owner_email = std::string(account_email);
  return out;
}

// Gives one result for each calendar in the answer, also when it has no busy times; an absent
// calendar list gives an empty result.
std::vector<dom::FreeBusyResult> map_free_busy(const GCalFreeBusyResponse& response) {
  std::vector<dom::FreeBusyResult> out;
  if (!response.calendars) return out;
  for (const auto& [email, cal] : *response.calendars) {
    dom::FreeBusyResult r{email, {}};
    if (cal.busy) {
      for (const GCalFreeBusySlot& slot : *cal.busy) {
        if (!slot.start || !slot.end) continue;
        const auto s = parse_iso8601(*slot.start);
        const auto e = parse_iso8601(*slot.end);
        // A slot with an unreadable start or end is dropped and the others are kept.
        if (s && e) r.busy_intervals.emplace_back(*s, *e);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tovrin_providers_gmail
