/*
 * Reads the orchestrator's JSON arguments straight into structs and writes its plans and work
 * results back as JSON. A public read function hands the text to the read_value overload for its
 * type, which walks the fields and recurses into nested records, lists and optionals; write_value
 * overloads mirror this with keys in a fixed order. A record's key table and its switch are
 * matched by position alone, and the enum name tables by the numeric value of the C++ enum, so one
 * side may change only together with the other.
 */
#include "tovrin_sync/orchestrator_json.hpp"

#include <algorithm>

#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/records.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_sync {

using tovrin_wire::EnumShape;
using tovrin_wire::Field;
using tovrin_wire::FieldKind;
using tovrin_wire::ListReader;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;

namespace {

// A name's position is the numeric value of its SyncTrigger: reading casts the index found to the
// enum, writing indexes names() with the enum. So 2 and "userRefresh" stand for each other, and
// reordering the names without the same change to the enum would silently swap meanings. The table
// is built on the first call, which the language makes thread-safe.
const EnumShape& trigger_shape() {
  static const EnumShape shape{"backgroundPoll", "launch", "userRefresh", "pushNotification", "foreground",
                               "networkRestore"};
  return shape;
}
// The same two spellings are compared as plain text in deferred_roles_delay_secs and
// foreground_refresh_minimum_secs, so a renamed or added profile has to be changed there too.
const EnumShape& power_shape() {
  static const EnumShape shape{"pluggedIn", "onBattery"};
  return shape;
}
const EnumShape& platform_shape() {
  static const EnumShape shape{"macOs", "ios"};
  return shape;
}

// Declared ahead of the templates below because an unqualified call in a template finds only the
// overloads declared before it, plus those that argument-dependent lookup reaches, and that lookup
// does not enter an unnamed namespace. A type newly used in a list or an optional needs its
// declaration here.
void read_value(Reader& r, AccountId& v);
void read_value(Reader& r, MailboxId& v);
void read_value(Reader& r, Mailbox& v);
void read_value(Reader& r, MailboxRole& v);
void read_value(Reader& r, ProviderType& v);
void read_value(Reader& r, tovrin_domain::Message& v);
void read_value(Reader& r, std::string& v);
void read_value(Reader& r, AccountSnapshot& v);
void read_value(Reader& r, MailboxLaunchSnapshot& v);
void read_value(Reader& r, SyncOutcome& v);
void read_value(Reader& r, RefreshMailboxSummaryJson& v);

// Replaces the contents of `out` instead of adding to them. An empty array leaves it empty, and an
// element that fails to read throws out of the loop with the earlier elements still in place.
template <class T>
void read_list(Reader& r, std::vector<T>& out) {
  out.clear();
  for (ListReader l(r); l.next();) {
    // Read in place, and large records grow faster: moving messages dominated reading an answer.
    if constexpr (sizeof(T) > 256) {
      // Grows only when full, to 4 and then fourfold: 4, 16, 64. Smaller types are left to the
      // vector's own growth.
      if (out.size() == out.capacity()) out.reserve(out.capacity() < 4 ? 4 : out.capacity() * 4);
    }
    // The element is built in the vector and filled through the reference; reading it must not
    // touch `out`, since a reallocation would leave that reference dangling.
    read_value(r, out.emplace_back());
  }
}

// JSON null clears the optional. Any other value is read into a fresh T first and moved in once
// complete, so a read that throws leaves `out` as it was.
template <class T>
void read_optional(Reader& r, std::optional<T>& out) {
  if (r.read_null()) {
    out.reset();
    return;
  }
  T value{};
  read_value(r, value);
  out = std::move(value);
}

// These forwards give the wire library's types the same overload name as the records here, which
// is what lets read_list and read_optional work for both.
void read_value(Reader& r, AccountId& v) { tovrin_wire::read(r, v); }
void read_value(Reader& r, MailboxId& v) { tovrin_wire::read(r, v); }
void read_value(Reader& r, Mailbox& v) { tovrin_wire::read(r, v); }
void read_value(Reader& r, MailboxRole& v) { tovrin_wire::read(r, v); }
void read_value(Reader& r, ProviderType& v) { tovrin_wire::read(r, v); }
void read_value(Reader& r, tovrin_domain::Message& v) { tovrin_wire::read(r, v); }
void read_value(Reader& r, std::string& v) { r.read_string(v); }
// read_enum yields the index of the name in the shape, and the cast relies on the enum counting
// from zero in the same order.
void read_value(Reader& r, SyncTrigger& v) { v = static_cast<SyncTrigger>(r.read_enum(trigger_shape())); }
void read_value(Reader& r, PowerProfile& v) { v = static_cast<PowerProfile>(r.read_enum(power_shape())); }
void read_value(Reader& r, PlatformPolicy& v) { v = static_cast<PlatformPolicy>(r.read_enum(platform_shape())); }

// The pattern of every record reader here: next() moves to a field, field() gives its position in
// the shape, and the case must consume that field's one value. "ewsHostKey" stands fourth in the
// table, so it is case 3. A key inserted in the middle of the table shifts the cases after it; one
// added at the end needs only a new case.
void read_value(Reader& r, AccountSnapshot& v) {
  static const RecordShape shape{"AccountSnapshot",
                                 {{"accountId"}, {"providerType"}, {"includedInUnified"}, {"ewsHostKey", FieldKind::optional}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_value(r, v.account_id); break;
      case 1: read_value(r, v.provider_type); break;
      case 2: v.included_in_unified = r.read_bool(); break;
      case 3: read_optional(r, v.ews_host_key); break;
    }
  }
}

void read_value(Reader& r, MailboxLaunchSnapshot& v) {
  static const RecordShape shape{"MailboxLaunchSnapshot", {{"mailboxId"}, {"localMessageCount"}, {"hasSyncToken"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_value(r, v.mailbox_id); break;
      case 1: v.local_message_count = r.read_u32(); break;
      case 2: v.has_sync_token = r.read_bool(); break;
    }
  }
}

// The fields marked optional go through read_optional and so accept null. The two marked defaulted
// go through plain read_list, which has no null branch of its own.
void read_value(Reader& r, OrchestratorConfigureSnapshot& v) {
  static const RecordShape shape{"OrchestratorConfigureSnapshot",
                                 {{"accounts"},
                                  {"mailboxes"},
                                  {"unifiedRole", FieldKind::optional},
                                  {"powerProfile"},
                                  {"platform"},
                                  {"streamingActiveAccountIds"},
                                  {"streamingCapableAccountIds", FieldKind::defaulted},
                                  {"directPushActiveAccountIds"},
                                  {"selectedAccountId", FieldKind::optional},
                                  {"selectedMailboxId", FieldKind::optional},
                                  {"mailboxLaunchSnapshots", FieldKind::defaulted}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_list(r, v.accounts); break;
      case 1: read_list(r, v.mailboxes); break;
      case 2: read_optional(r, v.unified_role); break;
      case 3: read_value(r, v.power_profile); break;
      case 4: read_value(r, v.platform); break;
      case 5: read_list(r, v.streaming_active_account_ids); break;
      case 6: read_list(r, v.streaming_capable_account_ids); break;
      case 7: read_list(r, v.direct_push_active_account_ids); break;
      case 8: read_optional(r, v.selected_account_id); break;
      case 9: read_optional(r, v.selected_mailbox_id); break;
      case 10: read_list(r, v.mailbox_launch_snapshots); break;
    }
  }
}

// Reads the same four keys that write_value emits for a work item, so an item from a written plan
// can be handed back for execution.
void read_value(Reader& r, SyncWorkItem& v) {
  static const RecordShape shape{"SyncWorkItem", {{"accountId"}, {"mailboxId"}, {"refreshFolders"}, {"trigger"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_value(r, v.account_id); break;
      case 1: read_value(r, v.mailbox_id); break;
      case 2: v.refresh_folders = r.read_bool(); break;
      case 3: read_value(r, v.trigger); break;
    }
  }
}

// Used at two depths: as the outcome of a work result and again inside its summary.
void read_value(Reader& r, SyncOutcome& v) {
  static const RecordShape shape{"SyncOutcomeJson",
                                 {{"upserts"},
                                  {"removals"},
                                  {"syncTokenReset"},
                                  {"hadChanges"},
                                  {"scheduleBodyPrefetch"},
                                  {"listReadyUpserts"},
                                  {"pendingHydrateCount"},
                                  {"hydratedCount"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: v.upserts = r.read_u32(); break;
      case 1: v.removals = r.read_u32(); break;
      case 2: v.sync_token_reset = r.read_bool(); break;
      case 3: v.had_changes = r.read_bool(); break;
      case 4: v.schedule_body_prefetch = r.read_bool(); break;
      case 5: v.list_ready_upserts = r.read_u32(); break;
      case 6: v.pending_hydrate_count = r.read_u32(); break;
      case 7: v.hydrated_count = r.read_u32(); break;
    }
  }
}

// had_changes and schedule_body_prefetch stand both here and in the nested outcome. Each copy is
// read on its own and nothing compares them, so whoever fills the struct keeps them equal. The
// message count is 64 bits wide, while the outcome's counts are 32.
void read_value(Reader& r, RefreshMailboxSummaryJson& v) {
  static const RecordShape shape{"RefreshMailboxSummaryJson",
                                 {{"messages"},
                                  {"removedProviderMessageIds"},
                                  {"nextSyncToken", FieldKind::optional},
                                  {"messageCount"},
                                  {"hadChanges"},
                                  {"outcome"},
                                  {"scheduleBodyPrefetch"},
                                  {"reloadList", FieldKind::defaulted}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_list(r, v.messages); break;
      case 1: read_list(r, v.removed_provider_message_ids); break;
      case 2: read_optional(r, v.next_sync_token); break;
      case 3: v.message_count = r.read_u64(); break;
      case 4: v.had_changes = r.read_bool(); break;
      case 5: read_value(r, v.outcome); break;
      case 6: v.schedule_body_prefetch = r.read_bool(); break;
      case 7: v.reload_list = r.read_bool(); break;
    }
  }
}

// The summary may be null, in which case the optional stays empty; the outcome and the affected
// mailboxes stand outside it and are read either way.
void read_value(Reader& r, ExecuteWorkResultJson& v) {
  static const RecordShape shape{"ExecuteWorkResultJson",
                                 {{"outcome"}, {"summary", FieldKind::optional}, {"affectedMailboxIds"}}};
  for (RecordReader rec(r, shape); rec.next();) {
    switch (rec.field()) {
      case 0: read_value(r, v.outcome); break;
      case 1: read_optional(r, v.summary); break;
      case 2: read_list(r, v.affected_mailbox_ids); break;
    }
  }
}

// The value is returned only after finish() has passed as well, so a caller gets a complete struct
// or an exception. The bridge turns the JsonError into its own error type.
template <class T>
T read_whole(std::string_view json) {
  Reader r(json);
  T value{};
  read_value(r, value);
  r.finish();
  return value;
}

// The keys must stay spelled as in the SyncWorkItem shape above, or a planned item could no longer
// be read back.
void write_value(Writer& w, const SyncWorkItem& v) {
  auto o = w.object();
  o.key("accountId");
  tovrin_wire::write(w, v.account_id);
  o.key("mailboxId");
  tovrin_wire::write(w, v.mailbox_id);
  o.key("refreshFolders");
  w.boolean(v.refresh_folders);
  o.key("trigger");
  // Precondition: the trigger is one of the six values named in the table, as its number is used
  // directly as the index.
  w.string(trigger_shape().names()[static_cast<std::size_t>(v.trigger)]);
  o.end();
}

void write_value(Writer& w, const SyncOutcome& v) {
  auto o = w.object();
  o.key("upserts");
  w.uinteger(v.upserts);
  o.key("removals");
  w.uinteger(v.removals);
  o.key("syncTokenReset");
  w.boolean(v.sync_token_reset);
  o.key("hadChanges");
  w.boolean(v.had_changes);
  o.key("scheduleBodyPrefetch");
  w.boolean(v.schedule_body_prefetch);
  o.key("listReadyUpserts");
  w.uinteger(v.list_ready_upserts);
  o.key("pendingHydrateCount");
  w.uinteger(v.pending_hydrate_count);
  o.key("hydratedCount");
  w.uinteger(v.hydrated_count);
  o.end();
}

using MessagesWriter = std::function<std::uint64_t(Writer&)>;

// `write_messages`, when given, takes the place of v.messages, which is then ignored. It has to
// write exactly one JSON value, since the key is already out; the count it returns is not used
// here.
void write_value(Writer& w, const RefreshMailboxSummaryJson& v, const MessagesWriter* write_messages = nullptr) {
  auto o = w.object();
  o.key("messages");
  if (write_messages) {
    (*write_messages)(w);
  } else {
    auto messages = w.array();
    for (const auto& m : v.messages) {
      messages.next();
      tovrin_wire::write(w, m);
    }
    messages.end();
  }
  // Has to come after the messages: the callback may append ids to this very vector, as
  // execute_work_item does for rows the folder no longer holds. The loop starts once the callback
  // is done, so it sees the additions and no iterator is invalidated.
  o.key("removedProviderMessageIds");
  auto removed = w.array();
  for (const auto& id : v.removed_provider_message_ids) {
    removed.next();
    w.string(id);
  }
  removed.end();
  o.key("nextSyncToken");
  // Only an absent token becomes null; one that is present but empty is written as an empty
  // string.
  if (v.next_sync_token) {
    w.string(*v.next_sync_token);
  } else {
    w.null();
  }
  o.key("messageCount");
  w.uinteger(v.message_count);
  o.key("hadChanges");
  w.boolean(v.had_changes);
  o.key("outcome");
  write_value(w, v.outcome);
  o.key("scheduleBodyPrefetch");
  w.boolean(v.schedule_body_prefetch);
  o.key("reloadList");
  w.boolean(v.reload_list);
  o.end();
}

}  // namespace

OrchestratorConfigureSnapshot read_configure_snapshot(std::string_view json) {
  return read_whole<OrchestratorConfigureSnapshot>(json);
}
SyncWorkItem read_sync_work_item(std::string_view json) { return read_whole<SyncWorkItem>(json); }
MailboxId read_mailbox_id(std::string_view json) { return read_whole<MailboxId>(json); }
ExecuteWorkResultJson read_execute_work_result(std::string_view json) { return read_whole<ExecuteWorkResultJson>(json); }

// Drives the reader itself because read_value has no overload for a bare list, which read_whole
// would need. An empty array gives an empty vector.
std::vector<MailboxRole> read_mailbox_roles(std::string_view json) {
  Reader r(json);
  std::vector<MailboxRole> roles;
  read_list(r, roles);
  r.finish();
  return roles;
}

std::string write_sync_work_item(const SyncWorkItem& item) {
  Writer w;
  write_value(w, item);
  return w.take();
}

// Both skippedReason and the interval are written even when there is no work, so the reader of a
// plan finds the same three keys each time.
std::string write_sync_tick_result(const SyncTickResult& result) {
  // A starting size, not a limit: three items give 64 + 3 * 160 = 544.
  Writer w(64 + result.work.size() * 160);
  auto o = w.object();
  o.key("work");
  auto work = w.array();
  for (const auto& item : result.work) {
    work.next();
    write_value(w, item);
  }
  work.end();
  o.key("nextIntervalSecs");
  w.uinteger(result.next_interval_secs);
  o.key("skippedReason");
  if (result.skipped_reason) {
    w.string(*result.skipped_reason);
  } else {
    w.null();
  }
  o.end();
  return w.take();
}

namespace {

// Common body of both public overloads. A null `write_messages` takes the rows from the summary;
// without a summary the callback is not called at all.
std::string write_work_result(const ExecuteWorkResultJson& result, const MessagesWriter* write_messages,
                              std::size_t expected_size = 0) {
  // The expected size only raises the floor: 0 gives 256, 5000 gives 5000. The explicit template
  // argument is needed because the literal is an int.
  Writer w(std::max<std::size_t>(256, expected_size));
  auto o = w.object();
  o.key("outcome");
  write_value(w, result.outcome);
  o.key("summary");
  if (result.summary) {
    write_value(w, *result.summary, write_messages);
  } else {
    w.null();
  }
  o.key("affectedMailboxIds");
  auto ids = w.array();
  for (const auto& id : result.affected_mailbox_ids) {
    ids.next();
    tovrin_wire::write(w, id);
  }
  ids.end();
  o.end();
  return w.take();
}

}  // namespace

std::string write_execute_work_result(const ExecuteWorkResultJson& result) {
  return write_work_result(result, nullptr);
}

// The callback runs during this call and is not kept. If it throws, the exception passes through
// and the partly written text is dropped with the local writer.
std::string write_execute_work_result(const ExecuteWorkResultJson& result, const MessagesWriter& write_messages,
                                      std::size_t expected_size) {
  return write_work_result(result, &write_messages, expected_size);
}

}  // namespace tovrin_sync
