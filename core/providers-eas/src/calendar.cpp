/*
 * Lists, syncs and changes calendar events with the Sync, FolderSync and MeetingResponse commands.
 * Server state is followed through a chain of keys: a reply gives the key for the next request, so
 * a change first refreshes the collection's key and afterwards stores the one that came back. Keys
 * and known folders live in a shared state object under separate mutexes, which are held for short
 * reads and writes and not while a command is posted. The default calendar id leads to a real
 * folder only after the folders have been loaded. The provider at the end forwards to the
 * operations object.
 */
#include "tovrin_providers_eas/calendar.hpp"

#include "tovrin_domain/uuid.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

namespace tovrin_providers_eas {

using dom::ProviderError;
namespace text = tovrin_providers_common::text;

namespace {

constexpr std::uint32_t kFilterOneMonth = 5;
constexpr std::uint32_t kWindowSize = 100;
// Bounds one sync_calendar call even if the server keeps announcing more: 500 pages of 100
// requested items are about 50,000. Reaching the bound is no error, since the last key is returned
// as the token and the next call can go on from there.
constexpr int kMaxPages = 500;

// Statuses after which callers drop their key and start over from "0". A missing status compares
// unequal to each of them and so gives false.
bool is_reset_status(const std::optional<std::string>& status) {
  return status == "3" || status == "9" || status == "12";
}

// Gives an empty string, not an error, when there is no loader or no stored address.
std::string owner_email_of(const ProviderContext& context) {
  std::optional<std::string> email = context.config_loader ? context.config_loader("email") : std::nullopt;
  return email ? std::string(text::trim_unicode(*email)) : std::string();
}

}  // namespace

// Undoes the id prefix and drops everything from the first '#': "eas-cal:7#x" gives "7". An id
// without the prefix or without '#' passes that step unchanged, because substr with npos takes the
// whole rest.
std::string eas_server_id(std::string_view id) {
  if (id.size() >= wbxml::kCalendarIdPrefix.size() && id.substr(0, wbxml::kCalendarIdPrefix.size()) ==
                                                          wbxml::kCalendarIdPrefix) {
    id.remove_prefix(wbxml::kCalendarIdPrefix.size());
  }
  return std::string(id.substr(0, id.find('#')));
}

// collection_id must be the resolved folder id, since it becomes part of the event's identity. The
// same event converted under the default calendar id would get a different one.
dom::CalendarEvent stub_to_event(const wbxml::CalendarEventStub& stub, const dom::AccountId& account_id,
                                 const std::string& collection_id) {
  dom::CalendarEvent e;
  e.id = {account_id, collection_id, stub.id};
  e.account_id = account_id;
  e.calendar_id = collection_id;
  e.provider_event_id = stub.id;
  e.title = stub.title;
  e.description = stub.body;
  e.location = stub.location;
  e.start = stub.start;
  e.end = stub.end;
  e.all_day = stub.all_day;
  // The stub has no free/busy field, so each converted event gets this fixed value.
  e.show_as = "busy";
  if (stub.organizer_email && !stub.organizer_email->empty()) {
    e.organizer = dom::MailAddress{stub.organizer_name, *stub.organizer_email};
  }
  e.ical_uid = stub.uid;
  return e;
}

// The owner address is read through mail_, not the parameter, which has been moved from by then;
// this relies on mail_ being declared before owner_email_. The shared pointer lets const methods
// change the state and lets copies see the same keys.
EasCalendarOps::EasCalendarOps(EasMailOps mail)
    : mail_(std::move(mail)), owner_email_(owner_email_of(mail_.context())), state_(std::make_shared<State>()) {}

// Returns a copy, so the lock ends here. No value means that no key has been stored for the
// collection, which callers turn into "0".
std::optional<std::string> EasCalendarOps::stored_key(const std::string& collection) const {
  std::lock_guard lock(state_->keys_mutex);
  auto it = state_->collection_sync_keys.find(collection);
  if (it == state_->collection_sync_keys.end()) return std::nullopt;
  return it->second;
}

void EasCalendarOps::store_key(const std::string& collection, std::string key) const {
  std::lock_guard lock(state_->keys_mutex);
  state_->collection_sync_keys[collection] = std::move(key);
}

// The default id stands for the first known folder. While no folders are loaded it is returned as
// it is, like any other id.
std::string EasCalendarOps::resolve_collection_id(const std::string& calendar_id) const {
  if (calendar_id == kDefaultCalendarId) {
    std::lock_guard lock(state_->folders_mutex);
    if (!state_->calendar_folders.empty()) return state_->calendar_folders.front().server_id;
  }
  return calendar_id;
}

// Gets a current key before a change is sent. With a stored key "abc" that the server answers with
// status "3", the second attempt sends "0"; the key in the last reply is stored and returned.
std::string EasCalendarOps::refresh_collection_sync_key(const std::string& collection) const {
  std::string key = stored_key(collection).value_or("0");
  std::string answer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The final false asks for no changes. Only the key is read from this reply, so any events in
    // it would be lost to the next sync_calendar.
    answer = mail_.eas_post("Sync", wbxml::encode_sync_request(collection, key, kFilterOneMonth, kWindowSize, false));
    // A retry makes sense only if there was a key to give up; with "0" the same request would just
    // be repeated. The attempt test keeps the second answer as the final one.
    if (is_reset_status(wbxml::sync_collection_status(answer)) && key != "0" && attempt == 0) {
      key = "0";
      continue;
    }
    break;
  }
  key = wbxml::parse_calendar_sync(answer, mail_.now()).sync_key;
  store_key(collection, key);
  return key;
}

dom::CalendarEvent EasCalendarOps::create_event(const dom::CalendarEvent& event) const {
  const std::string collection = resolve_collection_id(event.calendar_id);
  const std::string key = refresh_collection_sync_key(collection);
  // A new id is made on each call, so calling create_event again after a failure sends a separate
  // item, not a repeat of the first.
  const std::string client_id = dom::Uuid::create_v4().to_string();
  std::string answer = mail_.eas_post(
      "Sync", wbxml::encode_sync_calendar_add(collection, key, client_id, event.title,
                                              wbxml::format_eas_date(event.start), wbxml::format_eas_date(event.end),
                                              event.location, event.description, event.all_day));
  // Throwing before store_key leaves the key from the refresh in place.
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("ActiveSync calendar create failed");
  auto page = wbxml::parse_calendar_sync(answer, mail_.now());
  store_key(collection, page.sync_key);
  if (!page.events.empty()) return stub_to_event(page.events.front(), event.account_id, collection);
  // No event came back to take an id from, so the caller's event is returned with an id built from
  // the client id, under the resolved collection.
  dom::CalendarEvent created = event;
  created.calendar_id = collection;
  created.provider_event_id = std::string(wbxml::kCalendarIdPrefix) + client_id;
  created.id = {event.account_id, collection, created.provider_event_id};
  return created;
}

dom::CalendarEvent EasCalendarOps::update_event(const dom::CalendarEvent& event) const {
  const std::string collection = resolve_collection_id(event.calendar_id);
  const std::string server_id = eas_server_id(event.provider_event_id);
  const std::string key = refresh_collection_sync_key(collection);
  std::string answer = mail_.eas_post(
      "Sync", wbxml::encode_sync_calendar_change(collection, key, server_id, event.title,
                                                 wbxml::format_eas_date(event.start),
                                                 wbxml::format_eas_date(event.end), event.location,
                                                 event.description, event.all_day));
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("ActiveSync calendar update failed");
  auto page = wbxml::parse_calendar_sync(answer, mail_.now());
  store_key(collection, page.sync_key);
  // An accepted change whose reply lists no event returns the caller's own version, after the new
  // key has been stored.
  if (page.events.empty()) return event;
  // The reply may list several events. The one with the same full id, prefix included, is
  // preferred, and the first serves if none matches.
  const wbxml::CalendarEventStub* chosen = &page.events.front();
  for (const auto& stub : page.events) {
    if (stub.id == event.provider_event_id) {
      chosen = &stub;
      break;
    }
  }
  return stub_to_event(*chosen, event.account_id, collection);
}

void EasCalendarOps::delete_event(const dom::CalendarEvent& event) const {
  const std::string collection = resolve_collection_id(event.calendar_id);
  const std::string server_id = eas_server_id(event.provider_event_id);
  const std::string key = refresh_collection_sync_key(collection);
  std::string answer = mail_.eas_post("Sync", wbxml::encode_sync_delete(collection, key, server_id));
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("ActiveSync calendar delete failed");
  // The reply is parsed only for its key. Without storing it, the next request would start from a
  // key the server has already moved past.
  store_key(collection, wbxml::parse_calendar_sync(answer, mail_.now()).sync_key);
}

dom::CalendarSyncResult EasCalendarOps::sync_calendar(const dom::AccountId& account_id, const std::string& calendar_id,
                                                      const std::optional<dom::SyncToken>& token) const {
  const std::string collection = resolve_collection_id(calendar_id);
  // A token from the caller wins over the stored key, so a caller can resume from its own
  // position.
  std::string key = token ? token->value : stored_key(collection).value_or("0");
  // Fixed before the loop, because key changes with each page. A missing token or the token "0"
  // counts as a full sync.
  const bool incremental = token && key != "0";
  dom::CalendarSyncResult result;
  std::vector<std::string> removed;
  for (int page = 0; page < kMaxPages; ++page) {
    std::string answer;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool get_changes = page > 0 || incremental || key != "0";
      answer = mail_.eas_post("Sync", wbxml::encode_sync_request(collection, key, kFilterOneMonth, kWindowSize,
                                                                 get_changes));
      if (is_reset_status(wbxml::sync_collection_status(answer)) && key != "0" && attempt == 0) {
        key = "0";
        // Stored before the retry is posted: should that post throw, the next call without a token
        // starts from "0" and not from the refused key.
        store_key(collection, "0");
        continue;
      }
      break;
    }
    auto parsed = wbxml::parse_calendar_sync(answer, mail_.now());
    for (const auto& stub : parsed.events) result.events.push_back(stub_to_event(stub, account_id, collection));
    removed.insert(removed.end(), parsed.deleted_ids.begin(), parsed.deleted_ids.end());
    key = parsed.sync_key;
    // Set on each page, not just the last, so that a run cut off by kMaxPages still returns a
    // token to continue from.
    result.next_sync_token = dom::SyncToken{key};
    store_key(collection, key);
    if (parsed.last_page) break;
  }
  // Removals are reported only to a caller that came with a usable token; in a full sync they are
  // dropped.
  if (incremental && !removed.empty()) result.removed_provider_event_ids = std::move(removed);
  return result;
}

void EasCalendarOps::refresh_calendar_folders() const {
  std::string key;
  {
    // The key is copied out so that the lock is not held during the network call.
    std::lock_guard lock(state_->folder_key_mutex);
    key = state_->folder_sync_key;
  }
  std::string answer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    answer = mail_.eas_post("FolderSync", wbxml::encode_folder_sync_request(key));
    // Only "9" leads to a restart here, a narrower test than the one for Sync, and again only once
    // and only from a key other than "0".
    if (wbxml::folder_sync_status(answer) == "9" && key != "0" && attempt == 0) {
      key = "0";
      continue;
    }
    break;
  }
  auto new_key = wbxml::extract_tag_text(answer, "SyncKey");
  // Thrown before any state is touched, so the old folder key and folder list survive a failed
  // refresh.
  if (!new_key) throw ProviderError::parse_failed("ActiveSync FolderSync failed for calendar");
  {
    std::lock_guard lock(state_->folder_key_mutex);
    state_->folder_sync_key = *new_key;
  }
  auto folders = wbxml::parse_calendar_folders(answer);
  // A FolderSync from a key other than "0" reports changes only, so a reply without calendar
  // folders does not mean that there are none. The known list is kept.
  if (!folders.empty()) {
    std::lock_guard lock(state_->folders_mutex);
    state_->calendar_folders = std::move(folders);
  }
}

std::vector<dom::CalendarListEntry> EasCalendarOps::list_calendars(const dom::AccountId& account_id) const {
  // The operations belong to one account; for another one the list is empty and nothing is posted.
  if (account_id != mail_.context().account_id) return {};
  refresh_calendar_folders();
  std::vector<wbxml::EasCalendarFolder> folders;
  {
    std::lock_guard lock(state_->folders_mutex);
    folders = state_->calendar_folders;
  }
  std::vector<dom::CalendarListEntry> entries;
  for (const auto& f : folders) {
    // entries.empty() is evaluated before the push, so it is true for the first folder alone, the
    // same one that resolve_collection_id picks as the default.
    entries.push_back({f.server_id, f.display_name, std::nullopt, owner_email_, true, entries.empty(),
                       dom::CalendarListKind::owned});
  }
  // Callers get at least one calendar. Its id is the default one, which resolves to a real folder
  // as soon as one is known.
  if (entries.empty()) {
    entries.push_back({std::string(kDefaultCalendarId), "Calendar", std::nullopt, owner_email_, true, true,
                       dom::CalendarListKind::owned});
  }
  return entries;
}

// MeetingResponse carries no sync key, so there is no refresh before it and no key to store after
// it.
void EasCalendarOps::respond_to_meeting_invitation(const dom::CalendarEvent& event,
                                                   dom::MeetingInvitationReply reply) const {
  const std::string collection = resolve_collection_id(event.calendar_id);
  const std::string request_id = collection + ":" + eas_server_id(event.provider_event_id);
  std::int32_t user_response = 1;
  switch (reply) {
    case dom::MeetingInvitationReply::accept: user_response = 1; break;
    case dom::MeetingInvitationReply::tentative: user_response = 2; break;
    case dom::MeetingInvitationReply::decline: user_response = 3; break;
  }
  std::string answer =
      mail_.eas_post("MeetingResponse", wbxml::encode_meeting_response(collection, request_id, user_response));
  if (!wbxml::meeting_response_succeeded(answer)) {
    throw ProviderError::server_rejected("ActiveSync meeting response failed");
  }
}

// ---- the provider ----

EasCalendarProvider::EasCalendarProvider(ProviderContext context)
    : ops_((ensure_mobile_transport(), EasMailOps(std::move(context)))) {}

// The unnamed string argument is ignored; the account alone decides the list.
std::vector<dom::CalendarListEntry> EasCalendarProvider::list_calendars(dom::AccountId account_id,
                                                                        const std::string&) const {
  return ops_.list_calendars(account_id);
}

dom::CalendarSyncResult EasCalendarProvider::sync_calendar(dom::AccountId account_id, const std::string& calendar_id,
                                                           std::optional<dom::SyncToken> sync_token) const {
  return ops_.sync_calendar(account_id, calendar_id, sync_token);
}

dom::CalendarEvent EasCalendarProvider::create_event(const dom::CalendarEvent& event) const {
  return ops_.create_event(event);
}

dom::CalendarEvent EasCalendarProvider::update_event(const dom::CalendarEvent& event) const {
  return ops_.update_event(event);
}

void EasCalendarProvider::delete_event(const dom::CalendarEvent& event) const { ops_.delete_event(event); }

void EasCalendarProvider::respond_to_meeting_invitation(const dom::CalendarEvent& event,
                                                        const dom::MeetingInvitationReply& reply,
                                                        const std::optional<std::string>&) const {
  // The comment has no place in the MeetingResponse command.
  ops_.respond_to_meeting_invitation(event, reply);
}

}  // namespace tovrin_providers_eas
