/*
 * Turns typed arguments into ActiveSync request bodies and reads typed results out of the flat XML
 * text that the decoder yields. A caller posts an encoder's string, gives the decoded reply to a
 * status or success check, and then to a parser. The sync key ties the two halves together: a Sync
 * encoder takes the key from the previous reply on that collection, and the calendar page carries
 * the one for the next request. The functions hold no state, so keeping keys is the caller's task.
 */
#pragma once
// ActiveSync request bodies (complete WBXML documents) and the readers of decoded replies.
// Every text placed into an inline string has its NUL bytes removed: a NUL would end the
// string early and let the rest be read as tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/bytes.hpp"
#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_providers_eas::wbxml {

// server_id is what Sync expects as the collection id. The calendar operations use the first
// folder of a parsed list as the default calendar, so the order of the list matters.
struct EasCalendarFolder {
  std::string server_id;
  std::string display_name;

  friend bool operator==(const EasCalendarFolder&, const EasCalendarFolder&) = default;
};

// An event without its account or calendar: stub_to_event adds both. The organizer reaches the
// event only if organizer_email is present and not empty, since a name alone makes no address.
struct CalendarEventStub {
  std::string id;  // "eas-cal:" + server_id
  std::string server_id;
  std::string title;
  tovrin_domain::Timestamp start{};
  tovrin_domain::Timestamp end{};
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> body;
  std::optional<std::string> uid;
  std::optional<std::string> organizer_email;
  std::optional<std::string> organizer_name;

  friend bool operator==(const CalendarEventStub&, const CalendarEventStub&) = default;
};

// One Sync reply. sync_calendar joins several of them into one result, while the create, update
// and delete calls read a single page for its key or its event.
struct EasCalendarSyncPage {
  std::vector<CalendarEventStub> events;
  // sync_calendar gathers these over its pages and hands them on unchanged as removed provider
  // event ids.
  std::vector<std::string> deleted_ids;
  // Replaces the key that was sent. The next request on the collection has to carry it, whether
  // that is a further page or a later change.
  std::string sync_key;
  // Starts as true, so a page that nothing marks as continued ends the paging loop.
  bool last_page = true;
};

struct EasBodyPayload {
  std::optional<std::string> body_plain;
  std::optional<std::string> body_html;
  std::optional<tovrin_domain::Bytes> raw_rfc822;  // only for a body that came as MIME

  friend bool operator==(const EasBodyPayload&, const EasBodyPayload&) = default;
};

// Written in front of server ids to form event ids and cut off again by eas_server_id: server id
// "7" becomes "eas-cal:7". Both directions use this constant, and changing it would stop ids that
// callers already hold from being stripped.
inline constexpr std::string_view kCalendarIdPrefix = "eas-cal:";

// ---- encoders ----
std::string encode_folder_sync_request(std::string_view sync_key);
// With get_changes false the request serves to obtain a key instead of items, which is how the
// calendar code uses it before a change. A sync_key of "0" starts the collection afresh.
std::string encode_sync_request(std::string_view collection_id, std::string_view sync_key, std::uint32_t filter_type,
                                std::uint32_t window_size, bool get_changes);
std::string encode_calendar_sync_request(std::string_view collection_id, std::string_view sync_key,
                                         std::uint32_t window_size, bool get_changes);
std::string encode_sync_fetch_message(std::string_view collection_id, std::string_view sync_key,
                                      std::string_view server_id, std::uint32_t body_type);
std::string encode_sync_change_read(std::string_view collection_id, std::string_view sync_key,
                                    std::string_view server_id, bool read);
std::string encode_sync_delete(std::string_view collection_id, std::string_view sync_key, std::string_view server_id);
// start and end are text, not instants; the calendar code passes the output of format_eas_date.
// client_id names the new item until the server has given it an id of its own.
std::string encode_sync_calendar_add(std::string_view collection_id, std::string_view sync_key,
                                     std::string_view client_id, std::string_view subject, std::string_view start,
                                     std::string_view end, const std::optional<std::string>& location,
                                     const std::optional<std::string>& body, bool all_day);
// server_id is the bare id, so an event id must go through eas_server_id first. The whole set of
// fields is passed on each change, not only those that differ.
std::string encode_sync_calendar_change(std::string_view collection_id, std::string_view sync_key,
                                        std::string_view server_id, std::string_view subject, std::string_view start,
                                        std::string_view end, const std::optional<std::string>& location,
                                        const std::optional<std::string>& body, bool all_day);
// Appends the calendar fields to a body whose current page is the Calendar page.
void append_calendar_fields(std::string& body, std::string_view subject, std::string_view start,
                            std::string_view end, const std::optional<std::string>& location,
                            const std::optional<std::string>& body_text, bool all_day);
std::string encode_item_fetch(std::string_view collection_id, std::string_view server_id);
std::string encode_item_fetch_with_body_type(std::string_view collection_id, std::string_view server_id,
                                             std::optional<std::uint32_t> body_type);
std::string encode_empty_folder_contents(std::string_view collection_id, bool delete_sub_folders);
std::string encode_move_items(std::string_view source_collection_id, std::string_view destination_collection_id,
                              std::string_view server_id);
std::string encode_send_mail(std::string_view mime, bool save_in_sent_items);
// user_response is 1 for accept, 2 for tentative and 3 for decline, as
// respond_to_meeting_invitation maps them.
std::string encode_meeting_response(std::string_view collection_id, std::string_view request_id,
                                    std::int32_t user_response);
std::string encode_settings_get_oof();
std::string encode_settings_set_oof(std::int32_t state, std::optional<tovrin_domain::Timestamp> start,
                                    std::optional<tovrin_domain::Timestamp> end, std::string_view internal_text,
                                    std::string_view external_text);
std::string encode_resolve_recipients(std::string_view query);

// ---- readers (over decoded XML text; none fails) ----
std::optional<std::string> folder_sync_status(std::string_view xml);
// Meant to be looked at before the page is parsed: the calendar code starts again from key "0"
// when it finds "3", "9" or "12" here.
std::optional<std::string> sync_collection_status(std::string_view xml);
std::optional<std::string> sync_fetch_status(std::string_view xml);
std::optional<std::string> item_fetch_status(std::string_view xml);
// Callers test this before they store the key of the reply, so a refused change leaves the earlier
// key in place.
bool sync_command_succeeded(std::string_view xml);
bool meeting_response_succeeded(std::string_view xml);
bool settings_command_succeeded(std::string_view xml);
bool empty_folder_contents_succeeded(std::string_view xml);
bool item_fetch_is_conversion_failure(std::string_view xml);
bool sync_fetch_is_conversion_failure(std::string_view xml);
// Whether a Sync reply announces a further page: the element, never a word in content.
bool has_more_available(std::string_view xml);

// An empty list is not an error. The calendar code then keeps the folders it already knows.
std::vector<EasCalendarFolder> parse_calendar_folders(std::string_view xml);
// `now` stands in for missing or unreadable start times.
EasCalendarSyncPage parse_calendar_sync(std::string_view xml, tovrin_domain::Timestamp now);
EasCalendarSyncPage parse_calendar_sync(std::string_view xml);
std::vector<tovrin_domain::Contact> parse_resolve_recipients(std::string_view xml,
                                                             const tovrin_domain::AccountId& account_id);

std::optional<EasBodyPayload> parse_item_fetch_body(std::string_view xml);
std::optional<EasBodyPayload> parse_sync_fetch_body(std::string_view xml);
std::optional<EasBodyPayload> extract_item_fetch_body_payload(std::string_view xml);
std::optional<EasBodyPayload> decode_eas_body_payload(const std::optional<std::string>& type, std::string_view data);
EasBodyPayload body_from_mime_bytes(std::string_view mime);

}  // namespace tovrin_providers_eas::wbxml
