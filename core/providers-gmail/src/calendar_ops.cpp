// The Google Calendar operations: calendar list, event sync, event changes, free/busy,
// calendar subscriptions and invitation replies.
#include <array>
#include <chrono>
#include <cstdio>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_gmail/calendar.hpp"
#include "tovrin_providers_gmail/calendar_records.hpp"
#include "tovrin_providers_gmail/gmail/calendar.hpp"
#include "tovrin_providers_gmail/request.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail::gmail::calendar {

namespace dom = tovrin_domain;
using namespace std::chrono;
using dom::ProviderError;
using tovrin_providers_common::ProviderContext;

namespace {

std::string trimmed(std::string_view s) { return std::string(dom::trim_unicode_whitespace(s)); }

// The url must already have a query, since the token is joined with an ampersand. With even_empty
// set, a present but empty token is still sent as "&pageToken="; without it, an empty token is
// treated like a missing one.
std::string with_page(std::string url, const std::optional<std::string>& page_token, bool even_empty) {
  if (page_token && (even_empty || !page_token->empty())) url += "&pageToken=" + query_value(*page_token);
  return url;
}

std::string_view reply_word(dom::MeetingInvitationReply reply) {
  switch (reply) {
    case dom::MeetingInvitationReply::accept: return "accepted";
    case dom::MeetingInvitationReply::tentative: return "tentative";
    case dom::MeetingInvitationReply::decline: return "declined";
  }
  // Reached only by a value outside the three enumerators, which is then answered as a decline.
  return "declined";
}

// The written form of an expired sync token: the service answers 410, and its texts name it.
bool asks_for_full_sync(const ProviderError& e) {
  // The message is lowercased first, so the words searched for below must be in lower case as
  // well: "fullSyncRequired" is matched as "fullsyncrequired".
  const std::string m = dom::ascii_lower(e.message());
  return m.find("410") != std::string::npos || m.find("gone") != std::string::npos ||
         m.find("fullsyncrequired") != std::string::npos;
}

// Pads to two digits, so 7 gives "07". The remainder keeps the text at two characters whatever the
// input, well within the buffer.
std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

}  // namespace

// Turns an id into one path segment. Event ids pass through here too, from single_event_url, so
// they meet the same checks and the same error text.
std::string calendar_path_id(std::string_view id) {
  // "." and ".." survive encoding and are resolved away by URL normalisation.
  if (id.empty() || id == "." || id == "..") throw ProviderError::parse_failed("invalid Google Calendar id");
  return gcal_path_encode(id);
}

std::string event_collection_url(std::string_view calendar_id) {
  return calendar_root() + "/calendars/" + calendar_path_id(calendar_id) + "/events";
}

std::string single_event_url(std::string_view calendar_id, std::string_view event_id) {
  return event_collection_url(calendar_id) + "/" + calendar_path_id(event_id);
}

// Lists a time window. singleEvents=true makes the service return the occurrences of a repeating
// event one by one, which ordering by start time depends on.
std::string events_list_url(std::string_view calendar_id, std::string_view time_min, std::string_view time_max,
                            const std::optional<std::string>& page_token) {
  return with_page(event_collection_url(calendar_id) + "?timeMin=" + query_value(time_min) +
                       "&timeMax=" + query_value(time_max) + "&singleEvents=true&orderBy=startTime&maxResults=250",
                   page_token, false);
}

// Asks for the changes since the sync token. No time window is sent along with it, and
// showDeleted=true brings in the cancelled items that incremental_pass turns into removals.
std::string events_sync_url(std::string_view calendar_id, std::string_view sync_token,
                            const std::optional<std::string>& page_token) {
  return with_page(event_collection_url(calendar_id) + "?syncToken=" + query_value(sync_token) +
                       "&maxResults=250&showDeleted=true",
                   page_token, false);
}

// The fields parameter limits the answer to the names listed, so a new field in
// GCalCalendarListItem stays unset until it is named here as well. nextPageToken has to remain in
// the list, or list_calendars would stop after its first page.
std::string calendar_list_url(const std::optional<std::string>& page_token) {
  return with_page(calendar_root() +
                       "/users/me/calendarList?maxResults=250&fields=items(id,summary,summaryOverride,accessRole,"
                       "primary,hidden),nextPageToken",
                   page_token, true);
}

// Writes the proposed time as English text for the attendee comment. A start of 2024-03-05 14:30
// and an end of 15:00 give "Tuesday, March 05, 2024 14:30 – 15:00." after the opening sentence.
// The timestamps are used as they are, without conversion to a local time zone, and the date is
// that of the start.
std::string proposal_comment(dom::Timestamp start, dom::Timestamp end, const std::optional<std::string>& comment) {
  static constexpr std::array<const char*, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};
  static constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};
  // Rounding down to the day splits the timestamp into a calendar date and a time of day; the time
  // of day is then cut to whole minutes, so 14:30:59 is shown as 14:30.
  const auto start_day = floor<days>(start);
  const year_month_day ymd{start_day};
  const hh_mm_ss start_tod{floor<minutes>(start - start_day)};
  const hh_mm_ss end_tod{floor<minutes>(end - floor<days>(end))};
  std::string text = "Unable to attend at the scheduled time. Proposed alternative: ";
  // c_encoding counts from 0 for Sunday, which is why the weekday table begins there. Months count
  // from 1, so the month table needs the subtraction below.
  text += kWeekdays[weekday{start_day}.c_encoding()];
  text += ", ";
  text += kMonths[static_cast<unsigned>(ymd.month()) - 1];
  text += " " + two(static_cast<unsigned>(ymd.day())) + ", " + std::to_string(static_cast<int>(ymd.year())) + " ";
  text += two(static_cast<unsigned>(start_tod.hours().count())) + ":" +
          two(static_cast<unsigned>(start_tod.minutes().count()));
  text += " \u2013 ";
  text += two(static_cast<unsigned>(end_tod.hours().count())) + ":" +
          two(static_cast<unsigned>(end_tod.minutes().count()));
  text += ".";
  // The user's own words follow after an empty line; a comment of only whitespace adds nothing.
  if (comment) {
    const std::string own = trimmed(*comment);
    if (!own.empty()) text += "\n\n" + own;
  }
  return text;
}

// An empty clock falls back to the system clock, so full_pass can call clock_ without testing it.
// A caller can pass its own clock to fix the sync window.
GmailCalendarOps::GmailCalendarOps(ProviderContext context, dom::Clock clock)
    : GoogleOps(std::move(context)), clock_(clock ? std::move(clock) : dom::system_clock()) {}

// A missing loader, a missing value and an empty value all end in the same error. A value of only
// whitespace gets through here and is caught in patch_attendance.
std::string GmailCalendarOps::account_email() const {
  std::optional<std::string> email = context().config_loader ? context().config_loader("email") : std::nullopt;
  if (!email || email->empty()) throw ProviderError::parse_failed("missing account email");
  return std::move(*email);
}

// Collects the calendars over all pages and leaves out hidden ones. The address is trimmed and
// lowercased once, ahead of the loop, and handed to the mapping of each entry.
std::vector<dom::CalendarListEntry> GmailCalendarOps::list_calendars(const std::string& account_email) const {
  const std::string address = dom::ascii_lower(dom::trim_unicode_whitespace(account_email));
  std::vector<dom::CalendarListEntry> out;
  std::optional<std::string> page_token;
  for (std::size_t pages = 0;; ++pages) {
    // Receives the number of pages already fetched, 0 before the first request. The loop's own
    // exit is a page without a next token, so this check is what watches over an answer that keeps
    // giving tokens.
    check_page_count(pages);
    const auto page = read_gcal_answer<GCalCalendarListPage>(request("GET", calendar_list_url(page_token)).body);
    for (const GCalCalendarListItem& item : page.items) {
      if (item.hidden.value_or(false)) continue;
      out.push_back(map_calendar_list_entry(item, address));
    }
    if (!page.next_page_token) break;
    page_token = page.next_page_token;
  }
  // The cut is made after hidden entries have been dropped, so they do not use up places; what
  // remains are the first entries in the order the server gave them.
  if (out.size() > kMaxCalendars) out.resize(kMaxCalendars);
  return out;
}

// Chooses between an incremental and a full pass. An absent token, a blank one and "0" all mean
// that there is no earlier sync to continue from.
dom::CalendarSyncResult GmailCalendarOps::sync_calendar(const dom::AccountId& account_id,
                                                        const std::string& calendar_id,
                                                        const std::optional<dom::SyncToken>& sync_token) const {
  // The bearer is fetched once and given to both passes, so the fallback and each further page use
  // the same one.
  const std::string bearer = token();
  const std::string given = sync_token ? trimmed(sync_token->value) : std::string();
  if (given.empty() || given == "0") return full_pass(bearer, account_id, calendar_id);
  try {
    return incremental_pass(bearer, account_id, calendar_id, given);
  } catch (const ProviderError& e) {
    // Other failures go on to the caller unchanged; only an expired sync token leads to the full
    // pass.
    if (!asks_for_full_sync(e)) throw;
  }
  // Events gathered before the failure were local to the incremental pass and are gone, so nothing
  // is reported twice. Standing outside the try block, a failure of this pass is not retried.
  return full_pass(bearer, account_id, calendar_id);
}

// Reads the changes since sync_token. The same sync token goes out with each page request, and
// only the page token moves on.
dom::CalendarSyncResult GmailCalendarOps::incremental_pass(const std::string& bearer,
                                                           const dom::AccountId& account_id,
                                                           const std::string& calendar_id,
                                                           const std::string& sync_token) const {
  dom::CalendarSyncResult result;
  std::vector<std::string> removed;
  std::optional<std::string> page_token;
  for (std::size_t pages = 0;; ++pages) {
    check_page_count(pages);
    const auto page = read_gcal_answer<GCalEventListPage>(
        send(bearer, "GET", events_sync_url(calendar_id, sync_token, page_token)).body);
    for (const GCalEventDto& item : page.items) {
      // Cancelled items are sorted out before mapping, since their id is all that is needed to
      // report a removal. Other items that map_event gives no event for are skipped without an
      // error.
      if (item.status && *item.status == "cancelled") {
        removed.push_back(item.id);
      } else if (auto event = map_event(item, account_id, calendar_id)) {
        result.events.push_back(std::move(*event));
      }
    }
    // A later page that carries a sync token overwrites an earlier one. If no page has one, the
    // result goes back without a token.
    if (page.next_sync_token) result.next_sync_token = dom::SyncToken{*page.next_sync_token};
    if (!page.next_page_token) break;
    page_token = page.next_page_token;
  }
  // Assigned only when something was cancelled; otherwise the field keeps its default, as it does
  // after a full pass.
  if (!removed.empty()) result.removed_provider_event_ids = std::move(removed);
  return result;
}

dom::CalendarSyncResult GmailCalendarOps::full_pass(const std::string& bearer, const dom::AccountId& account_id,
                                                    const std::string& calendar_id) const {
  // The clock is read once, before the loop, so all pages ask for the same window. Taking the time
  // anew for each page would change the query that the page token belongs to.
  const dom::Timestamp now = clock_();
  const std::string time_min = format_utc_millis(now - seconds{kWindowBackSecs});
  const std::string time_max = format_utc_millis(now + seconds{kWindowAheadSecs});
  dom::CalendarSyncResult result;
  std::optional<std::string> page_token;
  for (std::size_t pages = 0;; ++pages) {
    check_page_count(pages);
    const auto page = read_gcal_answer<GCalEventListPage>(
        send(bearer, "GET", events_list_url(calendar_id, time_min, time_max, page_token)).body);
    for (const GCalEventDto& item : page.items) {
      if (auto event = map_event(item, account_id, calendar_id)) result.events.push_back(std::move(*event));
    }
    if (page.next_sync_token) result.next_sync_token = dom::SyncToken{*page.next_sync_token};
    if (!page.next_page_token) break;
    page_token = page.next_page_token;
  }
  return result;
}

// Returns the event mapped from the server's answer, not the one passed in, so the id and any
// values the server set reach the caller. The account and calendar ids are carried over from the
// input.
dom::CalendarEvent GmailCalendarOps::create_event(const dom::CalendarEvent& event) const {
  const std::string url = event_collection_url(event.calendar_id);
  std::string body = event_payload(event);
  const auto answer = read_gcal_answer<GCalEventDto>(request("POST", url, std::move(body)).body);
  auto mapped = map_event(answer, event.account_id, event.calendar_id);
  if (!mapped) throw ProviderError::parse_failed("Google create event mapping");
  return std::move(*mapped);
}

dom::CalendarEvent GmailCalendarOps::update_event(const dom::CalendarEvent& event) const {
  const std::string url = single_event_url(event.calendar_id, event.provider_event_id);
  // A description is written against the event as the server has it, so that only what this
  // program generated from it is left out.
  std::optional<GCalEventDto> current;
  // The extra GET is made only when there is a description to write. Without one, event_payload
  // gets a null pointer in place of the current event.
  if (event.description) current = read_gcal_answer<GCalEventDto>(request("GET", url).body);
  std::string body = event_payload(event, current ? &*current : nullptr);
  const auto answer = read_gcal_answer<GCalEventDto>(request("PATCH", url, std::move(body)).body);
  auto mapped = map_event(answer, event.account_id, event.calendar_id);
  if (!mapped) throw ProviderError::parse_failed("Google patch event mapping");
  return std::move(*mapped);
}

void GmailCalendarOps::delete_event(const dom::CalendarEvent& event) const {
  request("DELETE", single_event_url(event.calendar_id, event.provider_event_id));
}

std::vector<dom::FreeBusyResult> GmailCalendarOps::get_free_busy(const std::vector<std::string>& addresses,
                                                                 dom::Timestamp start, dom::Timestamp end) const {
  // With nobody to ask about, the answer is empty and no request is made.
  if (addresses.empty()) return {};
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("timeMin");
  w.string(format_utc_seconds(start));
  o.key("timeMax");
  w.string(format_utc_seconds(end));
  o.key("items");
  auto items = w.array();
  for (const std::string& address : addresses) {
    // next() has to come before each element of the array, also before the first.
    items.next();
    auto item = w.object();
    item.key("id");
    w.string(address);
    item.end();
  }
  items.end();
  o.end();
  const auto answer = read_gcal_answer<GCalFreeBusyResponse>(request("POST", calendar_root() + "/freeBusy", w.take()).body);
  return map_free_busy(answer);
}

void GmailCalendarOps::subscribe_to_shared_calendar(const std::string& calendar_or_owner) const {
  std::string id = trimmed(calendar_or_owner);
  if (id.empty()) throw ProviderError::parse_failed("Enter an email address or calendar ID");
  if (id.find('@') != std::string::npos) id = dom::ascii_lower(id);
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("id");
  w.string(id);
  o.end();
  request("POST", calendar_root() + "/users/me/calendarList", w.take());
}

// Here the id is trimmed but keeps its case. It becomes part of the path, so calendar_path_id also
// refuses "." and "..".
void GmailCalendarOps::unsubscribe_from_calendar(const std::string& calendar_id) const {
  const std::string id = trimmed(calendar_id);
  if (id.empty()) throw ProviderError::parse_failed("Missing calendar id");
  request("DELETE", calendar_root() + "/users/me/calendarList/" + calendar_path_id(id));
}

void GmailCalendarOps::respond_to_meeting_invitation(const dom::CalendarEvent& event,
                                                     dom::MeetingInvitationReply reply,
                                                     const std::optional<std::string>& comment) const {
  // A blank comment counts as none, so patch_attendance writes null for it instead of empty text.
  std::optional<std::string> own;
  if (comment) {
    std::string t = trimmed(*comment);
    if (!t.empty()) own = std::move(t);
  }
  patch_attendance(event, std::string(reply_word(reply)), own);
}

// The proposal travels as text in the comment of an ordinary decline; the event's own times are
// not changed. Both checks run before any request, and an end equal to the start is refused.
void GmailCalendarOps::decline_invitation_proposing_new_time(const dom::CalendarEvent& event,
                                                             dom::Timestamp proposed_start,
                                                             dom::Timestamp proposed_end,
                                                             const std::optional<std::string>& comment) const {
  if (event.all_day) {
    throw ProviderError::server_rejected("Google Calendar decline with proposal does not apply to all-day events");
  }
  if (proposed_end <= proposed_start) throw ProviderError::server_rejected("Proposed end must be after proposed start");
  patch_attendance(event, "declined", proposal_comment(proposed_start, proposed_end, comment));
}

// Both kinds of reply end here: the user's own attendee entry is patched with the new status and
// comment. sendUpdates=all asks the service to notify the guests.
void GmailCalendarOps::patch_attendance(const dom::CalendarEvent& event, const std::string& response_status,
                                        const std::optional<std::string>& comment) const {
  const std::string address = trimmed(account_email());
  // A blank address would answer for nobody.
  if (address.empty()) throw ProviderError::parse_failed("missing account email");
  const std::string url = single_event_url(event.calendar_id, event.provider_event_id) + "?sendUpdates=all";
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("attendees");
  auto list = w.array();
  list.next();
  auto attendee = w.object();
  attendee.key("email");
  w.string(address);
  attendee.key("responseStatus");
  w.string(response_status);
  attendee.key("comment");
  if (comment) w.string(*comment);
  else w.null();
  attendee.end();
  list.end();
  // Marks the list of one attendee as incomplete, so that the service updates this entry instead
  // of taking the list as the full set of guests.
  o.key("attendeesOmitted");
  w.boolean(true);
  o.end();
  request("PATCH", url, w.take());
}

}  // namespace tovrin_providers_gmail::gmail::calendar
