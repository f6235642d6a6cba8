/*
 * Turns the calendar and contact sync records into JSON and back, and offers two calendar merge
 * steps as JSON in, JSON out. Each record has a read_value overload driven by a static shape, and
 * read_whole wraps these for the public readers. The two merge entry points parse a request, hand
 * it to calendar_sync and write the answer; they alone turn a JsonError into a SyncBridgeError,
 * while the plain readers let it through.
 */
#include "tovrin_sync/calendar_contact_json.hpp"

#include "tovrin_wire/payloads.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/records.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_sync {

using tovrin_wire::EnumShape;
using tovrin_wire::ListReader;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;

namespace {

// The order is part of the contract: reading casts the position to CalendarSyncTrigger and writing
// indexes the names by the enum's value, so the list and the enumerators must change together.
// Position 1, for instance, is "launch" in both directions.
const EnumShape& trigger_shape() {
  static const EnumShape shape{"userRefresh", "launch", "accountSync"};
  return shape;
}

void read_value(Reader& r, CalendarSyncTrigger& v) {
  const int c = r.peek_after_ws();
  // A value that starts with neither a quote nor a brace, such as 5 or null, is reported here
  // under the enum's name. A negative peek, with no character to judge, is left to read_enum.
  if (c != '"' && c != '{' && c >= 0) r.fail_invalid_type("enum CalendarSyncTrigger");
  v = static_cast<CalendarSyncTrigger>(r.read_enum(trigger_shape()));
}

void read_value(Reader& r, CalendarSyncWorkItem& v) {
  static const RecordShape shape{"CalendarSyncWorkItem", {{"accountId"}, {"trigger"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    // The case numbers are positions in the shape above: 0 is accountId, 1 is trigger. A field
    // inserted in the shape shifts the ones after it.
    switch (rec.field()) {
      case 0: tovrin_wire::read(r, v.account_id); break;
      case 1: read_value(r, v.trigger); break;
    }
  }
}

void read_value(Reader& r, CalendarAccountSnapshot& v) {
  static const RecordShape shape{
      "CalendarAccountSnapshot",
      {{"accountId"}, {"accountEmail"}, {"providerType"}, {"visibleCalendarIds"}, {"hiddenCalendarIds"}}};
  // The targets pair with the shape's fields by position, so both lists must keep the same order;
  // two neighbours of the same type could be swapped without a compile error.
  tovrin_wire::read_fields(r, shape, v.account_id, v.account_email, v.provider_type, v.visible_calendar_ids,
                           v.hidden_calendar_ids);
}

void read_value(Reader& r, CalendarOrchestratorConfigureSnapshot& v) {
  static const RecordShape shape{"CalendarOrchestratorConfigureSnapshot", {{"accounts"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    // Emptied first, so the result holds the accounts of this array alone and not what the vector
    // had before.
    v.accounts.clear();
    for (ListReader l(r); l.next();) read_value(r, v.accounts.emplace_back());
  }
}

void read_value(Reader& r, ExecuteCalendarAccountRequest& v) {
  static const RecordShape shape{"ExecuteCalendarAccountRequest", {{"item"}, {"recentMutations"}, {"workingBaseline"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_value(r, v.item); break;
      case 1: tovrin_wire::read(r, v.recent_mutations); break;
      case 2: tovrin_wire::read(r, v.working_baseline); break;
    }
  }
}

void read_value(Reader& r, ContactAccountSnapshot& v) {
  static const RecordShape shape{"ContactAccountSnapshot", {{"accountId"}, {"providerType"}}};
  tovrin_wire::read_fields(r, shape, v.account_id, v.provider_type);
}

template <class T>
T read_whole(std::string_view json) {
  Reader r(json);
  // Value-initialised, so a field that the reader does not set keeps its type's default and not an
  // indeterminate value.
  T value{};
  read_value(r, value);
  r.finish();
  return value;
}

void write_value(Writer& w, const CalendarSyncWorkItem& v) {
  auto o = w.object();
  o.key("accountId");
  tovrin_wire::write(w, v.account_id);
  o.key("trigger");
  w.string(trigger_shape().names()[static_cast<std::size_t>(v.trigger)]);
  o.end();
}

// Gives callers of the bridge the one error type they expect, with the JSON reader's text kept.
// Other exceptions pass unchanged, and the return type is the body's own.
template <class F>
auto parse_failed_on_json_error(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
}

}  // namespace

CalendarOrchestratorConfigureSnapshot read_calendar_configure_snapshot(std::string_view json) {
  return read_whole<CalendarOrchestratorConfigureSnapshot>(json);
}
CalendarAccountSnapshot read_calendar_account_snapshot(std::string_view json) {
  return read_whole<CalendarAccountSnapshot>(json);
}
CalendarSyncWorkItem read_calendar_sync_work_item(std::string_view json) {
  return read_whole<CalendarSyncWorkItem>(json);
}
ExecuteCalendarAccountRequest read_execute_calendar_account_request(std::string_view json) {
  return read_whole<ExecuteCalendarAccountRequest>(json);
}
ContactAccountSnapshot read_contact_account_snapshot(std::string_view json) {
  return read_whole<ContactAccountSnapshot>(json);
}

// Walks the list itself, since read_whole needs a read_value overload for its type and the vector
// has none here. An empty array gives an empty vector.
std::vector<ContactAccountSnapshot> read_contact_account_snapshots(std::string_view json) {
  Reader r(json);
  std::vector<ContactAccountSnapshot> out;
  for (ListReader l(r); l.next();) read_value(r, out.emplace_back());
  r.finish();
  return out;
}

std::string write_calendar_sync_work_item(const CalendarSyncWorkItem& item) {
  Writer w;
  write_value(w, item);
  return w.take();
}

std::string write_calendar_sync_tick_result(const CalendarSyncTickResult& result) {
  // The size passed grows with the list: 48 for no work, 48 + 3 * 72 = 264 for three items.
  Writer w(48 + result.work.size() * 72);
  auto o = w.object();
  o.key("work");
  auto work = w.array();
  for (const auto& item : result.work) {
    work.next();
    write_value(w, item);
  }
  // The array has to be closed before the object takes its next key.
  work.end();
  o.key("nextIntervalSecs");
  w.uinteger(result.next_interval_secs);
  o.end();
  return w.take();
}

std::string write_execute_calendar_account_result(const ExecuteCalendarAccountResult& result) {
  Writer w;
  auto o = w.object();
  o.key("events");
  tovrin_wire::write(w, result.events);
  o.key("recentMutations");
  tovrin_wire::write(w, result.recent_mutations);
  o.key("calendarLists");
  tovrin_wire::write(w, result.calendar_lists);
  o.end();
  return w.take();
}

std::string write_calendar_events(const std::vector<tovrin_domain::CalendarEvent>& events) {
  return tovrin_wire::to_json(events);
}

std::string write_contacts(const std::vector<tovrin_domain::Contact>& contacts) {
  return tovrin_wire::to_json(contacts);
}

std::string write_account_ids(const std::vector<AccountId>& ids) { return tovrin_wire::to_json(ids); }

// The answer's "working" holds the events of all calendars in the request, not just the merged
// one, and "recentMutations" lacks the marks of events the server returned; the caller replaces
// both of its copies with them.
std::string merge_calendar_collection_sync_json(std::string_view input_json, const Clock& clock) {
  // Only the parsing is wrapped, so a failure in the merge itself is not reported as bad JSON.
  auto request = parse_failed_on_json_error(
      [&] { return tovrin_wire::from_json<tovrin_wire::MergeCalendarCollectionRequest>(input_json); });
  auto merged = calendar_sync::merge_calendar_collection_sync(std::move(request.working), request.calendar_id,
                                                              request.result, std::move(request.recent_mutations), clock);
  Writer w;
  auto o = w.object();
  o.key("working");
  tovrin_wire::write(w, merged.events);
  o.key("recentMutations");
  tovrin_wire::write(w, merged.recent_mutations);
  o.end();
  return w.take();
}

// Answers a bare array of events, without the marks, because nothing is merged here: it tells only
// which stored events must outlive a full replace.
std::string protected_calendar_events_for_full_replace_json(std::string_view input_json, const Clock& clock) {
  auto request = parse_failed_on_json_error(
      [&] { return tovrin_wire::from_json<tovrin_wire::ProtectedCalendarEventsRequest>(input_json); });
  // Repeated ids in the request collapse in the set, which the callee searches once per event of
  // the calendar.
  const std::set<std::string> server_ids(request.server_provider_event_ids.begin(),
                                         request.server_provider_event_ids.end());
  return write_calendar_events(calendar_sync::protected_events_for_full_replace(
      request.store_events, request.calendar_id, server_ids, request.recent_mutations, clock));
}

}  // namespace tovrin_sync
