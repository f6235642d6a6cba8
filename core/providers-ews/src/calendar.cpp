/*
 * Lists the calendars of an Exchange mailbox and reads the events of one calendar within a time
 * window around the present. list_calendars hands out calendar ids that carry a prefix, and
 * sync_calendar turns such an id back into the folder element of its request through
 * parent_folder_id_xml. Replies are cut into element texts, and parse_calendar_item makes an event
 * of each. Ids and texts are decoded on the way in and escaped on the way out. The provider class
 * at the end forwards its calls to the operations object.
 */
#include "tovrin_providers_ews/calendar.hpp"

#include <chrono>
#include <set>

#include "ews_time.hpp"
#include "request.hpp"
#include "text_util.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"

namespace tovrin_providers_ews::ews::calendar {

namespace soap = tovrin_providers_common::soap;
using detail::RequestLines;
using tovrin_domain::ProviderError;

namespace {

// Decoding comes after the element has been cut out; done earlier, an escaped "&lt;" inside a
// subject would look like markup to the tag search.
std::optional<std::string> decoded_text(std::string_view chunk, std::string_view tag) {
  std::optional<std::string> value = soap::extract_tag_text(chunk, tag);
  if (!value) return std::nullopt;
  return body::decode_xml_entities(*value);
}

// Ids go back into requests escaped, so they are kept as the XML value, not the raw text.
std::optional<std::string> decoded_attribute(std::string_view chunk, std::string_view tag, std::string_view attr) {
  std::optional<std::string> value = soap::extract_attribute(chunk, tag, attr);
  if (!value) return std::nullopt;
  return body::decode_xml_entities(*value);
}

// Absent text and a failed parse both come back as an empty optional, so callers need just one
// fallback.
std::optional<dom::Timestamp> parse_item_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return detail::parse_rfc3339(*text, false);
}

// The address is what counts: an element without one gives nothing even if it has a name, while a
// missing or empty name merely leaves the name unset.
std::optional<dom::MailAddress> address_in(std::string_view element) {
  std::optional<std::string> email = decoded_text(element, "EmailAddress");
  if (!email || email->empty()) return std::nullopt;
  dom::MailAddress address;
  address.email = *email;
  std::optional<std::string> name = decoded_text(element, "Name");
  if (name && !name->empty()) address.name = std::move(name);
  return address;
}

}  // namespace

std::string xml_escape(std::string_view text) { return detail::xml_escape(text, true); }

// Accepts the default id or the prefix followed by at least one character; the bare prefix is
// refused, since it would ask for a folder with an empty Id. The folder id was stored decoded, so
// it is escaped again here: "a&b" goes out as "a&amp;b".
std::string parent_folder_id_xml(std::string_view calendar_id) {
  if (calendar_id == kDefaultCalendarId) return "<t:DistinguishedFolderId Id=\"calendar\"/>";
  if (calendar_id.starts_with(kFolderIdPrefix) && calendar_id.size() > kFolderIdPrefix.size()) {
    return "<t:FolderId Id=\"" + xml_escape(calendar_id.substr(kFolderIdPrefix.size())) + "\"/>";
  }
  throw ProviderError::parse_failed(std::string(kUnknownCalendarId));
}

std::string format_ews_datetime(dom::Timestamp time) { return detail::format_utc_seconds(time); }

// Folder elements come first and CalendarFolder elements after them, so the result does not follow
// document order. That matters to list_calendars, which keeps the first of two equal names and
// stops at a maximum count.
std::vector<std::string> all_ews_folder_chunks(std::string_view response) {
  std::vector<std::string> out = soap::all_tag_inners(response, "Folder");
  for (std::string& chunk : soap::all_tag_inners(response, "CalendarFolder")) out.push_back(std::move(chunk));
  return out;
}

// Guesses the kind from the name alone, and the order of the tests decides: "Shared room" is a
// resource because "room" is tested before "shared".
dom::CalendarListKind classify_ews_calendar_kind(std::string_view display_name, std::string_view account_email) {
  std::string name = detail::ascii_lower(display_name);
  auto has = [&](std::string_view needle) { return name.find(needle) != std::string::npos; };
  if (has("room") || has("resource") || has("conference")) return dom::CalendarListKind::resource;
  if (has("shared")) return dom::CalendarListKind::sharedWithMe;
  std::string local = detail::ascii_lower(account_email.substr(0, account_email.find('@')));
  // The part of the address before '@' is searched for in the name, so with a local part of "desk"
  // the calendar "Desk planning" is owned. The empty check is needed because an empty string is
  // found in every name.
  if (!local.empty() && has(local)) return dom::CalendarListKind::owned;
  if (name == "calendar") return dom::CalendarListKind::owned;
  return dom::CalendarListKind::other;
}

// Searches within the first Organizer element only, which keeps an attendee's name or address from
// being returned.
std::optional<std::string> extract_tag_text_after(std::string_view item, std::string_view tag) {
  std::vector<std::string> organizers = soap::all_tag_inners(item, "Organizer");
  if (organizers.empty()) return std::nullopt;
  return decoded_text(organizers.front(), tag);
}

// A start time and a non-empty id are required, and without either the item is dropped. Every
// other field has a default or stays unset, so a sparse item still gives an event.
std::optional<dom::CalendarEvent> parse_calendar_item(std::string_view item, const dom::AccountId& account_id,
                                                      const std::string& calendar_id) {
  std::optional<dom::Timestamp> start = parse_item_time(soap::extract_tag_text(item, "Start"));
  if (!start) return std::nullopt;
  std::optional<std::string> id = decoded_attribute(item, "t:CalendarItem", "Id");
  // The id is looked for in three places, and an empty one is passed over like a missing one.
  if (!id || id->empty()) id = decoded_attribute(item, "t:ItemId", "Id");
  if (!id || id->empty()) id = decoded_attribute(item, "ItemId", "Id");
  if (!id || id->empty()) return std::nullopt;

  dom::CalendarEvent event;
  event.account_id = account_id;
  event.calendar_id = calendar_id;
  event.provider_event_id = *id;
  event.id = dom::CalendarEventId{account_id, calendar_id, *id};
  event.title = decoded_text(item, "Subject").value_or(std::string(kNoSubject));
  event.start = *start;
  // A missing or unreadable end becomes one hour after the start: 09:00 gives 10:00.
  event.end = parse_item_time(soap::extract_tag_text(item, "End")).value_or(*start + std::chrono::hours{1});
  event.location = decoded_text(item, "Location");
  event.description = decoded_text(item, "Body");
  std::optional<std::string> all_day = soap::extract_tag_text(item, "IsAllDayEvent");
  event.all_day = all_day && xml_scan::parse_ews_bool(*all_day);
  std::optional<std::string> free_busy = soap::extract_tag_text(item, "LegacyFreeBusyStatus");
  // Just "free", in any letter case, counts as free; a missing status and values such as
  // "Tentative" or "OOF" all become "busy".
  event.show_as = free_busy && detail::ascii_lower(*free_busy) == "free" ? "free" : "busy";
  event.ical_uid = decoded_text(item, "UID");
  if (std::optional<std::string> sequence = soap::extract_tag_text(item, "AppointmentSequenceNumber")) {
    event.ical_sequence = detail::parse_int32(*sequence);
  }
  std::vector<std::string> organizers = soap::all_tag_inners(item, "Organizer");
  if (!organizers.empty()) event.organizer = address_in(organizers.front());
  for (const std::string& attendee : soap::all_tag_inners(item, "Attendee")) {
    // Attendees without an address are left out, so the list can be shorter than the one in the
    // reply.
    if (std::optional<dom::MailAddress> address = address_in(attendee)) {
      event.attendees.push_back(dom::CalendarAttendee::from_address(std::move(*address)));
    }
  }
  return event;
}

EwsCalendarOps::EwsCalendarOps(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : transport_(std::move(context)), clock_(std::move(clock)) {}

std::vector<dom::CalendarListEntry> EwsCalendarOps::list_calendars(const dom::AccountId& account_id,
                                                                   std::string_view account_email) const {
  // Another account's id gets an empty list and no request is sent.
  if (account_id != transport_.context().account_id) return {};
  std::vector<dom::CalendarListEntry> out;
  // The default calendar is entered without asking the server, so it comes first and is present
  // even when the reply names no folders.
  out.push_back({std::string(kDefaultCalendarId), "Calendar", std::nullopt, std::nullopt, true, true,
                 dom::CalendarListKind::owned});
  // Holds lower-cased names. Starting with "calendar" keeps a folder called "Calendar" from being
  // listed beside the default entry.
  std::set<std::string> seen{"calendar"};

  std::string request = RequestLines()
                            .line(0, "<m:FindFolder Traversal=\"Deep\">")
                            .line(1, "<m:FolderShape>")
                            .line(2, "<t:BaseShape>Default</t:BaseShape>")
                            .line(2, "<t:AdditionalProperties>")
                            .line(3, "<t:FieldURI FieldURI=\"folder:FolderClass\"/>")
                            .line(2, "</t:AdditionalProperties>")
                            .line(1, "</m:FolderShape>")
                            .line(1, "<m:ParentFolderIds>")
                            .line(2, "<t:DistinguishedFolderId Id=\"calendar\"/>")
                            .line(1, "</m:ParentFolderIds>")
                            .line(0, "</m:FindFolder>")
                            .take();
  std::string reply = transport_.soap_send("FindFolder", request);

  for (const std::string& folder : all_ews_folder_chunks(reply)) {
    // The default entry counts towards the limit.
    if (out.size() >= kMaxCalendars) break;
    std::optional<std::string> folder_id = decoded_attribute(folder, "t:FolderId", "Id");
    if (!folder_id || folder_id->empty()) continue;
    std::string name = detail::trim(decoded_text(folder, "DisplayName").value_or(""));
    std::string key = detail::ascii_lower(name);
    if (seen.contains(key)) continue;
    std::string folder_class = soap::extract_tag_text(folder, "FolderClass").value_or("");
    // This is a prefix test, so classes derived from IPF.Appointment pass as well. A folder
    // without a class reads as empty text and is skipped.
    if (folder_class.size() <= 14 || !folder_class.starts_with("IPF.Appointment")) continue;
    // The name is recorded only once the folder has been accepted; otherwise a mail folder would
    // hide a calendar of the same name that follows it.
    seen.insert(key);
    dom::CalendarListKind kind = classify_ews_calendar_kind(name, account_email);
    // The first flag is false just for calendars shared with the user, and the second is true for
    // the default entry alone.
    out.push_back({std::string(kFolderIdPrefix) + *folder_id, name, std::nullopt, std::nullopt,
                   kind != dom::CalendarListKind::sharedWithMe, false, kind});
  }
  return out;
}

dom::CalendarSyncResult EwsCalendarOps::sync_calendar(const dom::AccountId& account_id,
                                                      const std::string& calendar_id) const {
  // Done before anything is sent, so an unknown calendar id throws without a request.
  std::string folder = parent_folder_id_xml(calendar_id);
  dom::Timestamp now = clock_();
  dom::Timestamp view_start = now - std::chrono::seconds{kWindowBeforeSeconds};
  // The clock is read once and the end stays fixed for all pages; only view_start moves, so the
  // window cannot drift while paging.
  const std::string end = format_ews_datetime(now + std::chrono::seconds{kWindowAfterSeconds});
  dom::CalendarSyncResult result;
  std::set<std::string> seen;
  // A view returns its first occurrences only: the next request starts at the latest start
  // read, and what it lists again is taken once.
  for (std::size_t page = 0; page < kMaxCalendarViewPages; ++page) {
    std::string request = RequestLines()
                              .line(0, "<m:FindItem Traversal=\"Shallow\">")
                              .line(1, "<m:ItemShape>")
                              .line(2, "<t:BaseShape>AllProperties</t:BaseShape>")
                              .line(2, "<t:BodyType>HTML</t:BodyType>")
                              .line(1, "</m:ItemShape>")
                              .line(1, "<m:CalendarView StartDate=\"" + xml_escape(format_ews_datetime(view_start)) +
                                           "\" EndDate=\"" + xml_escape(end) + "\" MaxEntriesReturned=\"" +
                                           std::to_string(kCalendarViewPageSize) + "\"/>")
                              .line(1, "<m:ParentFolderIds>")
                              .line(2, folder)
                              .line(1, "</m:ParentFolderIds>")
                              .line(0, "</m:FindItem>")
                              .take();
    std::string reply = transport_.soap_send("FindItem", request);
    std::optional<dom::Timestamp> latest;
    for (const std::string& item : soap::all_tag_inners(reply, "CalendarItem")) {
      std::optional<dom::CalendarEvent> event = parse_calendar_item(item, account_id, calendar_id);
      // A skipped item does not count towards latest either, so a page with no readable item ends
      // the loop below.
      if (!event) continue;
      // Taken before the duplicate check, because repeated items still show how far the view has
      // come.
      if (!latest || event->start > *latest) latest = event->start;
      // Suppose pages held three items and the first gave starts of 9:00, 10:00 and 11:00. The
      // next view would begin at 11:00 and list that last item again; insert then reports its id
      // as known and it is not added twice.
      if (seen.insert(event->provider_event_id).second) result.events.push_back(std::move(*event));
    }
    // A reply without the marker also reads as the last page. This return leaves
    // removed_provider_event_ids as constructed, whereas leaving the loop by the break or the page
    // limit sets an explicit empty list.
    if (xml_scan::find_item_includes_last_item(reply)) return result;
    // The view did not move on (a page of occurrences that all start at one time): stop here.
    if (!latest || *latest <= view_start) break;
    view_start = *latest;
  }
  // The listing is not the whole window: what it lacks may still be there, so nothing is removed.
  result.removed_provider_event_ids = std::vector<std::string>{};
  return result;
}

}  // namespace tovrin_providers_ews::ews::calendar

namespace tovrin_providers_ews {

EwsCalendarProvider::EwsCalendarProvider(tovrin_providers_common::ProviderContext context, tovrin_domain::Clock clock)
    : ops_(std::move(context), std::move(clock)) {}

std::vector<tovrin_domain::CalendarListEntry> EwsCalendarProvider::list_calendars(
    tovrin_domain::AccountId account_id, const std::string& account_email) const {
  return ops_.list_calendars(account_id, account_email);
}

// Every sync reads the whole window again: the token is neither read nor returned.
tovrin_domain::CalendarSyncResult EwsCalendarProvider::sync_calendar(tovrin_domain::AccountId account_id,
                                                                     const std::string& calendar_id,
                                                                     std::optional<tovrin_domain::SyncToken>) const {
  return ops_.sync_calendar(account_id, calendar_id);
}

// Nothing is caught in these forwarding calls, so errors from ops_ reach the caller unchanged.
tovrin_domain::CalendarEvent EwsCalendarProvider::create_event(const tovrin_domain::CalendarEvent& event) const {
  return ops_.create_event(event);
}

tovrin_domain::CalendarEvent EwsCalendarProvider::update_event(const tovrin_domain::CalendarEvent& event) const {
  return ops_.update_event(event);
}

void EwsCalendarProvider::delete_event(const tovrin_domain::CalendarEvent& event) const { ops_.delete_event(event); }

void EwsCalendarProvider::respond_to_meeting_invitation(const tovrin_domain::CalendarEvent& event,
                                                        const tovrin_domain::MeetingInvitationReply& reply,
                                                        const std::optional<std::string>& comment) const {
  ops_.respond_to_meeting_invitation(event, reply, comment);
}

// Both times have the same type, so the compiler would not notice them swapped: start goes before
// end here and in the call below.
void EwsCalendarProvider::decline_invitation_proposing_new_time(const tovrin_domain::CalendarEvent& event,
                                                                tovrin_domain::Timestamp proposed_start,
                                                                tovrin_domain::Timestamp proposed_end,
                                                                const std::optional<std::string>& comment) const {
  ops_.decline_invitation_proposing_new_time(event, proposed_start, proposed_end, comment);
}

}  // namespace tovrin_providers_ews
