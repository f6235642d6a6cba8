/*
 * Stores calendar events and one sync token per account and calendar in SQLite. An event is found
 * by its account, calendar and provider event ids together, and writes go through upserts on that
 * key, so saving the same event twice leaves one row. Account ids are first resolved to the text
 * the accounts table holds; here a failed resolve reaches the caller as a StoreError instead of
 * falling back to the canonical text. Events and tokens live in separate tables, and clearing one
 * leaves the other as it is.
 */
#include "common.hpp"
#include "json_columns.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::AccountId;
using tovrin_domain::CalendarAttendee;
using tovrin_domain::CalendarEvent;

namespace calendar {

// Anything but the two free words counts as busy, empty or unknown text included: " Transparent "
// becomes "free", "tentative" becomes "busy". It runs when a row is read; upsert_calendar_event
// stores show_as as given.
std::string normalize_show_as(std::string_view text) {
  const auto lowered = tovrin_domain::ascii_lower(tovrin_domain::trim_unicode_whitespace(text));
  return lowered == "free" || lowered == "transparent" ? "free" : "busy";
}

// The column may hold full attendees or plain addresses. The attendee form is tried first, since
// falling to the address form builds each attendee from its address alone. Text that neither
// reader accepts gives an empty list, so one bad column does not fail the whole listing.
std::vector<CalendarAttendee> parse_attendees_json(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  if (auto attendees = detail::json::read_attendees(*text)) return *attendees;
  if (auto addresses = detail::json::read_addresses(*text)) {
    std::vector<CalendarAttendee> out;
    for (auto& a : *addresses) out.push_back(CalendarAttendee::from_address(a));
    return out;
  }
  return {};
}

// The indices follow the SELECT in list_calendar_events, counted from 0, while the INSERT's
// placeholders count from 1: icalSequence is written at ?19 and read at 18. A column added in the
// middle shifts all three places.
CalendarEvent map_calendar_event_row(const detail::Stmt& r, Timestamp now) {
  CalendarEvent e;
  e.account_id = detail::account_or_nil(r.text(0));
  e.calendar_id = r.text(1);
  e.provider_event_id = r.text(2);
  // Built from the three fields just set, so it has to come after them.
  e.id = tovrin_domain::CalendarEventId{e.account_id, e.calendar_id, e.provider_event_id};
  e.title = r.text(3);
  e.description = r.opt_text(4);
  e.location = r.opt_text(5);
  // A start or end that cannot be parsed becomes the caller's now, and the event is still listed.
  e.start = detail::time_or(r.text(6), now);
  e.end = detail::time_or(r.text(7), now);
  e.all_day = r.int32(8) != 0;
  e.show_as = normalize_show_as(r.text(9));
  e.time_zone = r.opt_text(10);
  e.recurrence_rule = r.opt_text(11);
  if (auto ex = r.opt_text(12)) e.recurrence_exceptions = detail::json::read_times(*ex).value_or(std::vector<Timestamp>{});
  e.calendar_method = r.opt_text(13);
  e.event_status = r.opt_text(14);
  if (auto org = r.opt_text(15)) e.organizer = detail::json::read_address(*org);
  e.attendees = parse_attendees_json(r.opt_text(16));
  e.ical_uid = r.opt_text(17);
  e.ical_sequence = r.opt_int32(18);
  return e;
}

}  // namespace calendar

// Sorting happens in SQL on the stored start, before mapping, so a row whose start cannot be
// parsed keeps the place its raw text gives it.
std::vector<CalendarEvent> MailStore::list_calendar_events(const AccountId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt = db_->prepare(
      "SELECT accountId, calendarId, providerEventId, title, description, location, start, end, allDay, showAs, "
      "timeZone, recurrenceRule, recurrenceExceptionsJSON, calendarMethod, eventStatus, organizerJSON, "
      "attendeesJSON, icalUid, icalSequence FROM calendarEvents WHERE accountId = ?1 ORDER BY start ASC");
  stmt.bind(1, text);
  std::vector<CalendarEvent> out;
  // Read once, so that rows with unreadable times in one listing share the same fallback.
  const auto now = this->now();
  while (stmt.step()) out.push_back(calendar::map_calendar_event_row(stmt, now));
  return out;
}

// A conflict replaces every column outside the key with the new event's values; nothing is merged.
// An event that comes without an organizer clears the one stored before.
void MailStore::upsert_calendar_event(const CalendarEvent& e) {
  const auto text = util::resolve_stored_account_id(*db_, e.account_id);
  auto stmt = db_->prepare(
      "INSERT INTO calendarEvents (accountId, calendarId, providerEventId, title, description, location, start, "
      "end, allDay, showAs, timeZone, recurrenceRule, recurrenceExceptionsJSON, calendarMethod, eventStatus, "
      "organizerJSON, attendeesJSON, icalUid, icalSequence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) ON CONFLICT(accountId, calendarId, providerEventId) DO UPDATE SET "
      "title = excluded.title, description = excluded.description, location = excluded.location, start = "
      "excluded.start, end = excluded.end, allDay = excluded.allDay, showAs = excluded.showAs, timeZone = "
      "excluded.timeZone, recurrenceRule = excluded.recurrenceRule, recurrenceExceptionsJSON = "
      "excluded.recurrenceExceptionsJSON, calendarMethod = excluded.calendarMethod, eventStatus = "
      "excluded.eventStatus, organizerJSON = excluded.organizerJSON, attendeesJSON = excluded.attendeesJSON, "
      "icalUid = excluded.icalUid, icalSequence = excluded.icalSequence");
  stmt.bind(1, text)
      .bind(2, e.calendar_id)
      .bind(3, e.provider_event_id)
      .bind(4, e.title)
      .bind(5, e.description)
      .bind(6, e.location)
      .bind(7, util::format_dt(e.start))
      .bind(8, util::format_dt(e.end))
      .bind(9, e.all_day ? 1 : 0)
      .bind(10, e.show_as)
      .bind(11, e.time_zone)
      .bind(12, e.recurrence_rule);
  // An empty list is stored as NULL, which the row mapper reads back as an empty list.
  if (e.recurrence_exceptions.empty())
    stmt.bind_null(13);
  else
    stmt.bind(13, detail::json::write_times(e.recurrence_exceptions));
  stmt.bind(14, e.calendar_method).bind(15, e.event_status);
  if (e.organizer)
    stmt.bind(16, detail::json::write_address(*e.organizer));
  else
    stmt.bind_null(16);
  if (e.attendees.empty())
    stmt.bind_null(17);
  else
    stmt.bind(17, detail::json::write_attendees(e.attendees));
  stmt.bind(18, e.ical_uid);
  // Tests whether a number is present, not its value: sequence 0 is stored as 0 and stays distinct
  // from none.
  if (e.ical_sequence)
    stmt.bind(19, *e.ical_sequence);
  else
    stmt.bind_null(19);
  stmt.run();
}

// Deleting an event that has no row changes nothing.
void MailStore::delete_calendar_event(const tovrin_domain::CalendarEventId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id.account_id);
  db_->prepare("DELETE FROM calendarEvents WHERE accountId = ?1 AND calendarId = ?2 AND providerEventId = ?3")
      .bind(1, text)
      .bind(2, id.calendar_id)
      .bind(3, id.provider_event_id)
      .run();
}

void MailStore::delete_calendar_events(const AccountId& id, std::string_view calendar_id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  db_->prepare("DELETE FROM calendarEvents WHERE accountId = ?1 AND calendarId = ?2")
      .bind(1, text)
      .bind(2, calendar_id)
      .run();
}

// Each event is stored under its own account_id and calendar_id, not under the arguments, so the
// events must carry the same pair for the delete to cover their old rows. An empty list just
// empties the calendar, and of two events with the same key the later one stays.
void MailStore::replace_calendar_events(const AccountId& id, std::string_view calendar_id,
                                        const std::vector<CalendarEvent>& events) {
  // The result is not used: an account that cannot be resolved throws here, before the transaction
  // is opened.
  util::resolve_stored_account_id(*db_, id);
  // All or nothing: a failure half-way must not leave the calendar emptied.
  detail::Tx tx(*db_);
  delete_calendar_events(id, calendar_id);
  for (const auto& e : events) upsert_calendar_event(e);
  tx.commit();
}

// No row gives nullopt; a token saved as empty text comes back as an empty string, so the two can
// be told apart.
std::optional<std::string> MailStore::load_calendar_sync_token(const AccountId& id, std::string_view calendar_id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt = db_->prepare("SELECT token FROM calendarSyncTokens WHERE accountId = ?1 AND calendarId = ?2");
  stmt.bind(1, text).bind(2, calendar_id);
  if (stmt.step()) return stmt.text(0);
  return std::nullopt;
}

// The key allows one token per calendar, so a new one overwrites the last and updatedAt moves with
// it.
void MailStore::save_calendar_sync_token(const AccountId& id, std::string_view calendar_id, std::string_view token) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  db_->prepare(
         "INSERT INTO calendarSyncTokens (accountId, calendarId, token, updatedAt) VALUES (?1, ?2, ?3, ?4) ON "
         "CONFLICT(accountId, calendarId) DO UPDATE SET token = excluded.token, updatedAt = excluded.updatedAt")
      .bind(1, text)
      .bind(2, calendar_id)
      .bind(3, token)
      .bind(4, util::format_dt(now()))
      .run();
}

// Afterwards load_calendar_sync_token gives nullopt for this calendar, while its events stay
// stored.
void MailStore::delete_calendar_sync_token(const AccountId& id, std::string_view calendar_id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  db_->prepare("DELETE FROM calendarSyncTokens WHERE accountId = ?1 AND calendarId = ?2")
      .bind(1, text)
      .bind(2, calendar_id)
      .run();
}

}  // namespace tovrin_store
