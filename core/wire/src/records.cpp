// JSON codecs of the core's records (identities, accounts, mailboxes, messages, mail
// operations, calendar, contacts, tasks, phishing records, out-of-office, provider results).
#include "tovrin_wire/records.hpp"

namespace tovrin_wire {

namespace {
// Marks keys that may carry no value. The unnamed namespaces further down are all the same
// namespace within this translation unit, so their shape tables can use this name and the next one
// directly.
constexpr FieldKind opt = FieldKind::optional;
// Marks keys that may be left out and have a fallback. CalendarAttendee sets its fallbacks before
// the loop, while AppLogEntry fills in the creation time after it.
constexpr FieldKind dflt = FieldKind::defaulted;
}  // namespace

// ---- value types --------------------------------------------------------------------------
void read(Reader& r, d::Timestamp& v) {
  TimeValue t = r.read_time();
  // Seconds and nanoseconds come straight from the input, so the conversion is range-checked and
  // gives an empty result when the pair cannot be held in a Timestamp.
  const auto checked = d::checked_timestamp_from_unix(t.seconds, t.nanos);
  // fail has to leave this function, because the next line dereferences the result, which is not
  // allowed when it is empty. On this path v keeps its old value.
  if (!checked) r.fail("input is out of range");
  v = *checked;
}

// Splits the tick count, taken as nanoseconds, into whole seconds and a fraction that must not be
// negative, because TimeValue receives the fraction as an unsigned number. Times before the epoch
// therefore need the correction below.
void write(Writer& w, d::Timestamp v) {
  const std::int64_t ns = v.time_since_epoch().count();
  std::int64_t s = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // C++ division truncates toward zero, so a negative count can leave a negative remainder. For
  // -1500000000 the division gives s = -1 and frac = -500000000; the correction makes them -2 and
  // 500000000, which still add up to -1.5 seconds. An exact second such as -2000000000 leaves frac
  // at 0 and skips this step.
  if (frac < 0) {
    frac += 1000000000;
    --s;
  }
  // frac now lies between 0 and 999999999, which fits in 32 bits, so the cast loses nothing.
  w.time(TimeValue{s, static_cast<std::uint32_t>(frac)});
}

void read(Reader& r, d::Uuid& v) { v.bytes = r.read_uuid(); }
void write(Writer& w, const d::Uuid& v) { w.uuid(v.bytes); }
// An account id travels as a bare UUID, not as an object wrapped around one. Its wire form is the
// same as that of a plain Uuid, so only the C++ type keeps the two apart.
void read(Reader& r, d::AccountId& v) { v.uuid.bytes = r.read_uuid(); }
void write(Writer& w, const d::AccountId& v) { w.uuid(v.uuid.bytes); }

// Reads an optional byte string held as base64. The separate present flag is what tells "no value"
// from "a value of zero bytes", since the returned vector could be empty in both cases.
void read_bytes_field(Reader& r, std::optional<std::vector<std::uint8_t>>& v) {
  bool present = false;
  auto bytes = r.read_base64_field(present);
  // Both outcomes assign v: a present value replaces the old content by move, and an absent one
  // clears it, so a reused object keeps no bytes from an earlier read.
  if (present) v = std::move(bytes);
  else v.reset();
}

// Counterpart of read_bytes_field. An empty optional becomes null, while an engaged vector of size
// zero still goes through base64, so the two states stay distinct in the output.
void write_bytes_field(Writer& w, const std::optional<std::vector<std::uint8_t>>& v) {
  if (v) w.base64(v->data(), v->size());
  else w.null();
}

// ---- identities ---------------------------------------------------------------------------
namespace {
// The order of entries in a shape is a contract: rec.field() returns the position of the current
// key, and the read functions branch on that number. In these three shapes the account id has to
// stay at position 0, because read_pair_id tests for it there.
const RecordShape kMailboxId{"MailboxId", {{"accountId"}, {"providerMailboxId"}}};
const RecordShape kMessageId{"MessageId", {{"accountId"}, {"providerMessageId"}}};
const RecordShape kContactId{"ContactId", {{"accountId"}, {"providerContactId"}}};
const RecordShape kCalendarEventId{"CalendarEventId", {{"accountId"}, {"calendarId"}, {"providerEventId"}}};
// These keys are in snake_case, unlike the other id shapes. The list id also comes before the task
// id here, whereas kTask has them the other way round, so the case numbers of the two readers
// cannot be copied across.
const RecordShape kReminderTaskId{"ReminderTaskId", {{"account_id"}, {"list_id"}, {"provider_task_id"}}};

// Shared reader for ids made of an account id and one provider string. The caller passes that
// string member of v separately as text, because its name differs from one id type to the next.
template <class Id>
void read_pair_id(Reader& r, const RecordShape& shape, Id& v, std::string& text) {
  for (RecordReader rec(r, shape); rec.next();) {
    // Position 0 is the account id and any other position goes to text. This holds only for shapes
    // with exactly two entries; a third would overwrite the string.
    if (rec.field() == 0) read(r, v.account_id);
    else read(r, text);
  }
}
}  // namespace

// The last argument refers to a member of v itself, so the helper fills both halves of the same
// object through two references.
void read(Reader& r, d::MailboxId& v) { read_pair_id(r, kMailboxId, v, v.provider_mailbox_id); }
void read(Reader& r, d::MessageId& v) { read_pair_id(r, kMessageId, v, v.provider_message_id); }
void read(Reader& r, d::ContactId& v) { read_pair_id(r, kContactId, v, v.provider_contact_id); }

// Has three parts, so it cannot use read_pair_id. The case numbers follow kCalendarEventId: 0
// account, 1 calendar, 2 event.
void read(Reader& r, d::CalendarEventId& v) {
  for (RecordReader rec(r, kCalendarEventId); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.account_id); break;
      case 1: read(r, v.calendar_id); break;
      case 2: read(r, v.provider_event_id); break;
    }
  }
}

// The case numbers follow kReminderTaskId, with the list at 1 and the provider's task id at 2.
// Swapping them would still compile if both members have the same type, and would silently
// exchange the two ids.
void read(Reader& r, d::ReminderTaskId& v) {
  for (RecordReader rec(r, kReminderTaskId); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.account_id); break;
      case 1: read(r, v.list_id); break;
      case 2: read(r, v.provider_task_id); break;
    }
  }
}

// The pattern shared by the object writers here: o puts down the keys while the values go through
// w, so a key must be followed by exactly one value before the next key, and end closes the object
// once the last value is out. The key text must match the shape used for reading.
void write(Writer& w, const d::MailboxId& v) {
  auto o = w.object();
  o.key("accountId"); write(w, v.account_id);
  o.key("providerMailboxId"); w.string(v.provider_mailbox_id);
  o.end();
}

void write(Writer& w, const d::MessageId& v) {
  auto o = w.object();
  o.key("accountId"); write(w, v.account_id);
  o.key("providerMessageId"); w.string(v.provider_message_id);
  o.end();
}

void write(Writer& w, const d::ContactId& v) {
  auto o = w.object();
  o.key("accountId"); write(w, v.account_id);
  o.key("providerContactId"); w.string(v.provider_contact_id);
  o.end();
}

// Writes the keys in the order of kCalendarEventId. The event id is stored together with its
// calendar id, so the same provider event id under two calendars gives two different values.
void write(Writer& w, const d::CalendarEventId& v) {
  auto o = w.object();
  o.key("accountId"); write(w, v.account_id);
  o.key("calendarId"); w.string(v.calendar_id);
  o.key("providerEventId"); w.string(v.provider_event_id);
  o.end();
}

// ---- accounts and log entries -------------------------------------------------------------
namespace {
// Positions 0 to 11 pair with the cases in the Account reader. Inserting a key in the middle
// shifts every later position, so the case labels after it must move too. The three opt entries
// are the sender name, the colour and the delegated owner's address.
const RecordShape kAccount{"Account",
                           {{"id"},
                            {"displayName"},
                            {"senderDisplayName", opt},
                            {"emailAddress"},
                            {"providerType"},
                            {"authType"},
                            {"defaultColorHex", opt},
                            {"debugVerboseConnection"},
                            {"delegatedMailboxOwnerEmail", opt},
                            {"sortOrder"},
                            {"createdAt"},
                            {"updatedAt"}}};
// The third string of an entry is an alternate spelling accepted on input. Thus both "createdAt"
// and "created_at" arrive as position 1, and the reader needs no separate case for them. The
// writer uses the first spelling.
const RecordShape kAppLogEntry{"AppLogEntry",
                               {{"id", dflt},
                                {"createdAt", dflt, "created_at"},
                                {"level"},
                                {"source"},
                                {"message"},
                                {"contextJSON", dflt, "context_json"}}};
}  // namespace

// The loop turns once for each field that the record reader delivers, and the matching case must
// consume that field's value from r. The switch has no default, so a key added to kAccount without
// a case here would have its value left unread.
void read(Reader& r, d::Account& v) {
  for (RecordReader rec(r, kAccount); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.display_name); break;
      case 2: read(r, v.sender_display_name); break;
      case 3: read(r, v.email_address); break;
      case 4: read(r, v.provider_type); break;
      case 5: read(r, v.auth_type); break;
      case 6: read(r, v.default_color_hex); break;
      case 7: read(r, v.debug_verbose_connection); break;
      case 8: read(r, v.delegated_mailbox_owner_email); break;
      case 9: read(r, v.sort_order); break;
      case 10: read(r, v.created_at); break;
      case 11: read(r, v.updated_at); break;
    }
  }
}

// All twelve keys are written whether or not the optional members hold a value; how an empty one
// looks is decided by the write overload for optionals.
void write(Writer& w, const d::Account& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("displayName"); write(w, v.display_name);
  o.key("senderDisplayName"); write(w, v.sender_display_name);
  o.key("emailAddress"); write(w, v.email_address);
  o.key("providerType"); write(w, v.provider_type);
  o.key("authType"); write(w, v.auth_type);
  o.key("defaultColorHex"); write(w, v.default_color_hex);
  o.key("debugVerboseConnection"); write(w, v.debug_verbose_connection);
  o.key("delegatedMailboxOwnerEmail"); write(w, v.delegated_mailbox_owner_email);
  o.key("sortOrder"); write(w, v.sort_order);
  o.key("createdAt"); write(w, v.created_at);
  o.key("updatedAt"); write(w, v.updated_at);
  o.end();
}

// Accepts entries that lack an id, a creation time or a context. Those members get their fallback
// here, so a reused object does not carry over the old ones. Level, source and message have no
// fallback and rely on the input.
void read(Reader& r, d::AppLogEntry& v) {
  // These fallbacks must be set before the loop, since setting them afterwards would wipe out
  // values that were just read.
  v.id = 0;
  v.context_json.reset();
  // Remembers whether a creation time was delivered. The timestamp itself cannot show this,
  // because v may already hold a value from before the call.
  bool have_created = false;
  for (RecordReader rec(r, kAppLogEntry); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.created_at); have_created = true; break;
      case 2: read(r, v.level); break;
      case 3: read(r, v.source); break;
      case 4: read(r, v.message); break;
      case 5: read(r, v.context_json); break;
    }
  }
  // This has to wait until the loop ends, as only then is it known that the key did not come. An
  // entry with just level, source and message ends up with id 0, no context and this default time.
  if (!have_created) v.created_at = d::default_created_at();
}

// Writes all six keys, including the three the reader can do without, so an entry written here
// does not depend on the reader's fallbacks for id or creation time.
void write(Writer& w, const d::AppLogEntry& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("createdAt"); write(w, v.created_at);
  o.key("level"); write(w, v.level);
  o.key("source"); write(w, v.source);
  o.key("message"); write(w, v.message);
  o.key("contextJSON"); write(w, v.context_json);
  o.end();
}

// ---- mailboxes ----------------------------------------------------------------------------
namespace {
// The parent id is the one opt entry, which lets a mailbox have no parent. Both counts are plain
// entries, so a mailbox without unread mail is expected to say 0 and not to drop the key.
const RecordShape kMailbox{"Mailbox",
                           {{"id"},
                            {"accountId"},
                            {"providerMailboxId"},
                            {"name"},
                            {"role"},
                            {"parentProviderMailboxId", opt},
                            {"unreadCount"},
                            {"totalCount"}}};
}  // namespace

// The mailbox has its own id at position 0 besides the account and provider ids at 1 and 2. Here
// those two are separate keys, not a nested MailboxId object.
void read(Reader& r, d::Mailbox& v) {
  for (RecordReader rec(r, kMailbox); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.account_id); break;
      case 2: read(r, v.provider_mailbox_id); break;
      case 3: read(r, v.name); break;
      case 4: read(r, v.role); break;
      case 5: read(r, v.parent_provider_mailbox_id); break;
      case 6: read(r, v.unread_count); break;
      case 7: read(r, v.total_count); break;
    }
  }
}

// The account and provider ids are written flat, matching kMailbox. Writing them as a nested
// MailboxId would yield keys that the reader of this record does not look for.
void write(Writer& w, const d::Mailbox& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("accountId"); write(w, v.account_id);
  o.key("providerMailboxId"); write(w, v.provider_mailbox_id);
  o.key("name"); write(w, v.name);
  o.key("role"); write(w, v.role);
  o.key("parentProviderMailboxId"); write(w, v.parent_provider_mailbox_id);
  o.key("unreadCount"); write(w, v.unread_count);
  o.key("totalCount"); write(w, v.total_count);
  o.end();
}

// ---- messages -----------------------------------------------------------------------------
namespace {
// The display name comes first and may be missing; the address sits at position 1. The reader
// depends on this order, as it sends position 0 to name and everything else to email.
const RecordShape kMailAddress{"MailAddress", {{"name", opt}, {"email"}}};
const RecordShape kAttachment{"MessageAttachment",
                              {{"filename"}, {"mimeType"}, {"sizeBytes"}, {"partIndex", opt}, {"dataBase64", opt}}};
// The largest table here, with positions 0 to 33. The last five entries are dflt because the
// writer leaves those keys out when there is nothing to say. New keys are best added at the end,
// where they do not move the existing case numbers.
const RecordShape kMessage{"Message",
                           {{"id"},
                            {"accountId"},
                            {"providerMessageId"},
                            {"threadId", opt},
                            {"mailboxIds"},
                            {"from"},
                            {"to"},
                            {"cc"},
                            {"bcc"},
                            {"replyTo"},
                            {"subject"},
                            {"receivedAt"},
                            {"sentAt", opt},
                            {"flags"},
                            {"labels"},
                            {"snippet", opt},
                            {"bodyPlain", opt},
                            {"bodyHtml", opt},
                            {"rawRfc822", opt},
                            {"attachments"},
                            {"internetMessageId", opt},
                            {"inReplyTo", opt},
                            {"references"},
                            {"syncVersion", opt},
                            {"isImportant"},
                            {"followUpAt", opt},
                            {"category", opt},
                            {"storeHasBodyPayload"},
                            {"attachmentMetadataConfirmed"},
                            {"syncReadState", dflt},
                            {"syncStarredState", dflt},
                            {"syncDraftState", dflt},
                            {"tooLargeBytes", dflt},
                            {"tooLargeAtLeast", dflt}}};
// Both entries hold a full Message, so the reader hands each one to the Message overload.
const RecordShape kWithPreserved{"WithPreservedLocalMetadataRequest", {{"incoming"}, {"existing"}}};
}  // namespace

void read(Reader& r, d::MailAddress& v) {
  for (RecordReader rec(r, kMailAddress); rec.next();) {
    if (rec.field() == 0) read(r, v.name);
    else read(r, v.email);
  }
}

void write(Writer& w, const d::MailAddress& v) {
  auto o = w.object();
  o.key("name"); write(w, v.name);
  o.key("email"); write(w, v.email);
  o.end();
}

// The optional part index and data are read like ordinary optional members. The data does not pass
// through read_bytes_field, so no base64 decoding is asked for here.
void read(Reader& r, d::MessageAttachment& v) {
  for (RecordReader rec(r, kAttachment); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.filename); break;
      case 1: read(r, v.mime_type); break;
      case 2: read(r, v.size_bytes); break;
      case 3: read(r, v.part_index); break;
      case 4: read(r, v.data_base64); break;
    }
  }
}

void write(Writer& w, const d::MessageAttachment& v) {
  auto o = w.object();
  o.key("filename"); write(w, v.filename);
  o.key("mimeType"); write(w, v.mime_type);
  o.key("sizeBytes"); write(w, v.size_bytes);
  o.key("partIndex"); write(w, v.part_index);
  o.key("dataBase64"); write(w, v.data_base64);
  o.end();
}

// Each case number is a position in kMessage, for example 11 for receivedAt and 18 for rawRfc822.
// When the table changes, this switch and the writer below have to change with it.
void read(Reader& r, d::Message& v) {
  for (RecordReader rec(r, kMessage); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.account_id); break;
      case 2: read(r, v.provider_message_id); break;
      case 3: read(r, v.thread_id); break;
      case 4: read(r, v.mailbox_ids); break;
      case 5: read(r, v.from); break;
      case 6: read(r, v.to); break;
      case 7: read(r, v.cc); break;
      case 8: read(r, v.bcc); break;
      case 9: read(r, v.reply_to); break;
      case 10: read(r, v.subject); break;
      case 11: read(r, v.received_at); break;
      case 12: read(r, v.sent_at); break;
      case 13: read(r, v.flags); break;
      case 14: read(r, v.labels); break;
      case 15: read(r, v.snippet); break;
      case 16: read(r, v.body_plain); break;
      case 17: read(r, v.body_html); break;
      // The raw message is the one member here that is read through the byte helper, which turns
      // base64 text into bytes and clears the member when no value is present.
      case 18: read_bytes_field(r, v.raw_rfc822); break;
      case 19: read(r, v.attachments); break;
      case 20: read(r, v.internet_message_id); break;
      case 21: read(r, v.in_reply_to); break;
      case 22: read(r, v.references); break;
      case 23: read(r, v.sync_version); break;
      case 24: read(r, v.is_important); break;
      case 25: read(r, v.follow_up_at); break;
      case 26: read(r, v.category); break;
      case 27: read(r, v.store_has_body_payload); break;
      case 28: read(r, v.attachment_metadata_confirmed); break;
      case 29: read(r, v.sync_read_state); break;
      case 30: read(r, v.sync_starred_state); break;
      case 31: read(r, v.sync_draft_state); break;
      case 32: read(r, v.too_large_bytes); break;
      case 33: read(r, v.too_large_at_least); break;
    }
  }
}

// Uses two ways to express a missing value. Members such as threadId or sentAt keep their key even
// when empty, while rawRfc822 and the five trailing sync and size members lose their key
// altogether.
void write(Writer& w, const d::Message& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("accountId"); write(w, v.account_id);
  o.key("providerMessageId"); write(w, v.provider_message_id);
  o.key("threadId"); write(w, v.thread_id);
  o.key("mailboxIds"); write(w, v.mailbox_ids);
  o.key("from"); write(w, v.from);
  o.key("to"); write(w, v.to);
  o.key("cc"); write(w, v.cc);
  o.key("bcc"); write(w, v.bcc);
  o.key("replyTo"); write(w, v.reply_to);
  o.key("subject"); write(w, v.subject);
  o.key("receivedAt"); write(w, v.received_at);
  o.key("sentAt"); write(w, v.sent_at);
  o.key("flags"); write(w, v.flags);
  o.key("labels"); write(w, v.labels);
  o.key("snippet"); write(w, v.snippet);
  o.key("bodyPlain"); write(w, v.body_plain);
  o.key("bodyHtml"); write(w, v.body_html);
  // Without raw bytes the key is dropped, so the null branch of write_bytes_field is not reached
  // from here. A raw message that is present but has zero bytes still gets its key.
  if (v.raw_rfc822) {
    o.key("rawRfc822");
    write_bytes_field(w, v.raw_rfc822);
  }
  o.key("attachments"); write(w, v.attachments);
  o.key("internetMessageId"); write(w, v.internet_message_id);
  o.key("inReplyTo"); write(w, v.in_reply_to);
  o.key("references"); write(w, v.references);
  o.key("syncVersion"); write(w, v.sync_version);
  o.key("isImportant"); write(w, v.is_important);
  o.key("followUpAt"); write(w, v.follow_up_at);
  o.key("category"); write(w, v.category);
  o.key("storeHasBodyPayload"); write(w, v.store_has_body_payload);
  o.key("attachmentMetadataConfirmed"); write(w, v.attachment_metadata_confirmed);
  // The test asks whether a value is held, not what it is. A held false or zero is therefore still
  // written, and a reader can tell it from an unknown state, for which the key is absent. The same
  // goes for the next three lines.
  if (v.sync_read_state) { o.key("syncReadState"); write(w, *v.sync_read_state); }
  if (v.sync_starred_state) { o.key("syncStarredState"); write(w, *v.sync_starred_state); }
  if (v.sync_draft_state) { o.key("syncDraftState"); write(w, *v.sync_draft_state); }
  if (v.too_large_bytes) { o.key("tooLargeBytes"); write(w, *v.too_large_bytes); }
  // Unlike the four members above, this one is written without a dereference: the key appears when
  // the member itself tests true and is otherwise left out.
  if (v.too_large_at_least) { o.key("tooLargeAtLeast"); write(w, v.too_large_at_least); }
  o.end();
}

// Reads two complete messages into one request. Position 0 is the incoming one; swapping the
// entries of kWithPreserved would exchange the roles of the two messages without any error.
void read(Reader& r, d::WithPreservedLocalMetadataRequest& v) {
  for (RecordReader rec(r, kWithPreserved); rec.next();) {
    if (rec.field() == 0) read(r, v.incoming);
    else read(r, v.existing);
  }
}

// ---- mail operations ----------------------------------------------------------------------
namespace {
// The last error and the dedup key are opt, so an operation that has not failed, or one that has
// no dedup key, can be represented. The attempt count and next run time are plain entries.
const RecordShape kMailOp{"MailOpRecord",
                          {{"id"},
                           {"accountId"},
                           {"type"},
                           {"payloadJSON"},
                           {"attempts"},
                           {"nextRunAt"},
                           {"lastError", opt},
                           {"createdAt"},
                           {"dedupKey", opt}}};
}  // namespace

// Copies the stored values as they are: nothing here looks at the operation type, opens the
// payload or compares the run time with the clock.
void read(Reader& r, d::MailOpRecord& v) {
  for (RecordReader rec(r, kMailOp); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.account_id); break;
      case 2: read(r, v.type); break;
      case 3: read(r, v.payload_json); break;
      case 4: read(r, v.attempts); break;
      case 5: read(r, v.next_run_at); break;
      case 6: read(r, v.last_error); break;
      case 7: read(r, v.created_at); break;
      case 8: read(r, v.dedup_key); break;
    }
  }
}

// Both optional members keep their keys when empty, so an operation has the same nine keys in
// every state.
void write(Writer& w, const d::MailOpRecord& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("accountId"); write(w, v.account_id);
  o.key("type"); write(w, v.type);
  o.key("payloadJSON"); write(w, v.payload_json);
  o.key("attempts"); write(w, v.attempts);
  o.key("nextRunAt"); write(w, v.next_run_at);
  o.key("lastError"); write(w, v.last_error);
  o.key("createdAt"); write(w, v.created_at);
  o.key("dedupKey"); write(w, v.dedup_key);
  o.end();
}

// ---- calendar -----------------------------------------------------------------------------
namespace {
// Only the address has no fallback. The other two keys may be missing, and the reader presets
// their members for that case.
const RecordShape kAttendee{"CalendarAttendee", {{"address"}, {"responseStatus", dflt}, {"isOptional", dflt}}};
// Positions 0 to 19. The recurrence rule is opt but the list of exceptions is not, so an event
// that does not repeat still carries the exceptions key, with an empty list if there are none.
const RecordShape kEvent{"CalendarEvent",
                         {{"id"},
                          {"accountId"},
                          {"calendarId"},
                          {"providerEventId"},
                          {"title"},
                          {"description", opt},
                          {"location", opt},
                          {"start"},
                          {"end"},
                          {"allDay"},
                          {"showAs"},
                          {"timeZone", opt},
                          {"recurrenceRule", opt},
                          {"recurrenceExceptions"},
                          {"calendarMethod", opt},
                          {"eventStatus", opt},
                          {"organizer", opt},
                          {"attendees"},
                          {"icalUid", opt},
                          {"icalSequence", opt}}};
}  // namespace

void read(Reader& r, d::CalendarAttendee& v) {
  // Set before the loop so that values from the input can replace them. An attendee given only by
  // address comes out as unknown and not optional, even if v held other values before.
  v.response_status = d::MeetingResponseStatus::unknown;
  v.is_optional = false;
  for (RecordReader rec(r, kAttendee); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.address); break;
      case 1: read(r, v.response_status); break;
      case 2: read(r, v.is_optional); break;
    }
  }
}

// Writes the status and the optional flag even when they equal the reader's presets, so the output
// states them outright.
void write(Writer& w, const d::CalendarAttendee& v) {
  auto o = w.object();
  o.key("address"); write(w, v.address);
  o.key("responseStatus"); write(w, v.response_status);
  o.key("isOptional"); write(w, v.is_optional);
  o.end();
}

// Start and end are read as separate fields at positions 7 and 8, and the all-day flag follows at
// 9. The cases store them independently, without adjusting one to suit another.
void read(Reader& r, d::CalendarEvent& v) {
  for (RecordReader rec(r, kEvent); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.account_id); break;
      case 2: read(r, v.calendar_id); break;
      case 3: read(r, v.provider_event_id); break;
      case 4: read(r, v.title); break;
      case 5: read(r, v.description); break;
      case 6: read(r, v.location); break;
      case 7: read(r, v.start); break;
      case 8: read(r, v.end); break;
      case 9: read(r, v.all_day); break;
      case 10: read(r, v.show_as); break;
      case 11: read(r, v.time_zone); break;
      case 12: read(r, v.recurrence_rule); break;
      case 13: read(r, v.recurrence_exceptions); break;
      case 14: read(r, v.calendar_method); break;
      case 15: read(r, v.event_status); break;
      case 16: read(r, v.organizer); break;
      case 17: read(r, v.attendees); break;
      case 18: read(r, v.ical_uid); break;
      case 19: read(r, v.ical_sequence); break;
    }
  }
}

// All twenty keys are written in the order of kEvent, and empty optional members keep their key.
// The event's ids are flat keys here, not a nested CalendarEventId.
void write(Writer& w, const d::CalendarEvent& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("accountId"); write(w, v.account_id);
  o.key("calendarId"); write(w, v.calendar_id);
  o.key("providerEventId"); write(w, v.provider_event_id);
  o.key("title"); write(w, v.title);
  o.key("description"); write(w, v.description);
  o.key("location"); write(w, v.location);
  o.key("start"); write(w, v.start);
  o.key("end"); write(w, v.end);
  o.key("allDay"); write(w, v.all_day);
  o.key("showAs"); write(w, v.show_as);
  o.key("timeZone"); write(w, v.time_zone);
  o.key("recurrenceRule"); write(w, v.recurrence_rule);
  o.key("recurrenceExceptions"); write(w, v.recurrence_exceptions);
  o.key("calendarMethod"); write(w, v.calendar_method);
  o.key("eventStatus"); write(w, v.event_status);
  o.key("organizer"); write(w, v.organizer);
  o.key("attendees"); write(w, v.attendees);
  o.key("icalUid"); write(w, v.ical_uid);
  o.key("icalSequence"); write(w, v.ical_sequence);
  o.end();
}

// ---- contacts, tasks, phishing records ----------------------------------------------------
namespace {
// The display name is a plain entry while given and family name are opt, so a contact known by one
// combined name fits. Emails and phones are plain entries too and expect their keys even when the
// lists are empty.
const RecordShape kContact{"Contact",
                           {{"id"},
                            {"accountId"},
                            {"providerContactId"},
                            {"displayName"},
                            {"givenName", opt},
                            {"familyName", opt},
                            {"emails"},
                            {"phones"},
                            {"organization", opt},
                            {"photoData", opt}}};
// The provider's task id is at position 1 and the list id at 2, the reverse of kReminderTaskId,
// and the keys are in camelCase. Take care when moving values between the two forms.
const RecordShape kTask{"ReminderTask",
                        {{"accountId"},
                         {"providerTaskId"},
                         {"listId"},
                         {"title"},
                         {"notes", opt},
                         {"dueDate", opt},
                         {"startDate", opt},
                         {"completedAt", opt},
                         {"priority", opt},
                         {"recurrenceRule", opt}}};
// The findings entry spells out FieldKind::required because the kind comes before the alternate
// spellings. Three spellings are accepted on input, and all of them arrive as position 3.
const RecordShape kScan{"PhishingScanPersistedRecord",
                        {{"accountId"},
                         {"messageId"},
                         {"bodyHash"},
                         {"findingsJSON", FieldKind::required, "findingsJson", "findings_json"},
                         {"scannedAt"},
                         {"scanEngineVersion"}}};
}  // namespace

// The photo at position 9 goes through the ordinary read overload, not through read_bytes_field,
// because a contact's photo does not use the base64 form of a raw message.
void read(Reader& r, d::Contact& v) {
  for (RecordReader rec(r, kContact); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.account_id); break;
      case 2: read(r, v.provider_contact_id); break;
      case 3: read(r, v.display_name); break;
      case 4: read(r, v.given_name); break;
      case 5: read(r, v.family_name); break;
      case 6: read(r, v.emails); break;
      case 7: read(r, v.phones); break;
      case 8: read(r, v.organization); break;
      case 9: read(r, v.photo_data); break;
    }
  }
}

void write(Writer& w, const d::Contact& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("accountId"); write(w, v.account_id);
  o.key("providerContactId"); write(w, v.provider_contact_id);
  o.key("displayName"); write(w, v.display_name);
  o.key("givenName"); write(w, v.given_name);
  o.key("familyName"); write(w, v.family_name);
  o.key("emails"); write(w, v.emails);
  o.key("phones"); write(w, v.phones);
  o.key("organization"); write(w, v.organization);
  // The key goes out in any case, so one of the two branches below has to supply its value;
  // otherwise the object would have a key with nothing after it.
  o.key("photoData");
  // Uses byte_array where rawRfc822 uses base64. The two byte members have different wire forms,
  // so write_bytes_field is no substitute here. A photo of zero bytes is still written as an
  // array, while a missing one becomes null.
  if (v.photo_data) w.byte_array(v.photo_data->data(), v.photo_data->size());
  else w.null();
  o.end();
}

// Due, start and completion times are optional and independent of one another. Whether a task is
// finished has no key of its own in this record; the completion time is the member that speaks to
// it.
void read(Reader& r, d::ReminderTask& v) {
  for (RecordReader rec(r, kTask); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.account_id); break;
      case 1: read(r, v.provider_task_id); break;
      case 2: read(r, v.list_id); break;
      case 3: read(r, v.title); break;
      case 4: read(r, v.notes); break;
      case 5: read(r, v.due_date); break;
      case 6: read(r, v.start_date); break;
      case 7: read(r, v.completed_at); break;
      case 8: read(r, v.priority); break;
      case 9: read(r, v.recurrence_rule); break;
    }
  }
}

// Keys follow the order of kTask, so the provider's task id precedes the list id.
void write(Writer& w, const d::ReminderTask& v) {
  auto o = w.object();
  o.key("accountId"); write(w, v.account_id);
  o.key("providerTaskId"); write(w, v.provider_task_id);
  o.key("listId"); write(w, v.list_id);
  o.key("title"); write(w, v.title);
  o.key("notes"); write(w, v.notes);
  o.key("dueDate"); write(w, v.due_date);
  o.key("startDate"); write(w, v.start_date);
  o.key("completedAt"); write(w, v.completed_at);
  o.key("priority"); write(w, v.priority);
  o.key("recurrenceRule"); write(w, v.recurrence_rule);
  o.end();
}

// The findings are stored as read, whichever of the three key spellings was used; the record does
// not keep track of the spelling.
void read(Reader& r, d::PhishingScanPersistedRecord& v) {
  for (RecordReader rec(r, kScan); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.account_id); break;
      case 1: read(r, v.message_id); break;
      case 2: read(r, v.body_hash); break;
      case 3: read(r, v.findings_json); break;
      case 4: read(r, v.scanned_at); break;
      case 5: read(r, v.scan_engine_version); break;
    }
  }
}

// Writes the findings under "findingsJSON", the first spelling in kScan. Input that used one of
// the other two spellings therefore comes out under this one after a round trip.
void write(Writer& w, const d::PhishingScanPersistedRecord& v) {
  auto o = w.object();
  o.key("accountId"); write(w, v.account_id);
  o.key("messageId"); write(w, v.message_id);
  o.key("bodyHash"); write(w, v.body_hash);
  o.key("findingsJSON"); write(w, v.findings_json);
  o.key("scannedAt"); write(w, v.scanned_at);
  o.key("scanEngineVersion"); write(w, v.scan_engine_version);
  o.end();
}

// The sender address is written as it is held. No lowercasing happens at this point, so whoever
// fills the member has to supply the form that its name promises.
void write(Writer& w, const d::PhishingNotPhishingRule& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("accountId"); write(w, v.account_id);
  o.key("messageId"); write(w, v.message_id);
  o.key("senderEmailLower"); write(w, v.sender_email_lower);
  o.key("createdAt"); write(w, v.created_at);
  o.end();
}

// ---- out-of-office ------------------------------------------------------------------------
namespace {
// Every key may be missing; the array form needs the first six values.
const RecordShape kOutOfOffice{"OutOfOfficeSettings",
                               {{"isEnabled", dflt},
                                {"internalMessage", dflt},
                                {"externalMessage", dflt},
                                {"audience", dflt},
                                {"startsAt", opt},
                                {"endsAt", opt},
                                {"declineMeetingInvitations", dflt},
                                {"declineMeetingInvitationMessage", dflt}}};
}  // namespace

void read(Reader& r, d::OutOfOfficeSettings& v) {
  // Since any key may be missing, the whole object is first reset to its default-constructed
  // state. An input holding just "isEnabled" thus changes that one member and leaves the rest at
  // their defaults, not at whatever v held before the call.
  v = d::OutOfOfficeSettings{};
  for (RecordReader rec(r, kOutOfOffice); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.is_enabled); break;
      case 1: read(r, v.internal_message); break;
      case 2: read(r, v.external_message); break;
      case 3: read(r, v.audience); break;
      case 4: read(r, v.starts_at); break;
      case 5: read(r, v.ends_at); break;
      case 6: read(r, v.decline_meeting_invitations); break;
      case 7: read(r, v.decline_meeting_invitation_message); break;
    }
  }
}

// Writes all eight keys, including those the reader would accept as missing, so the output does
// not lean on the defaults of OutOfOfficeSettings.
void write(Writer& w, const d::OutOfOfficeSettings& v) {
  auto o = w.object();
  o.key("isEnabled"); write(w, v.is_enabled);
  o.key("internalMessage"); write(w, v.internal_message);
  o.key("externalMessage"); write(w, v.external_message);
  o.key("audience"); write(w, v.audience);
  o.key("startsAt"); write(w, v.starts_at);
  o.key("endsAt"); write(w, v.ends_at);
  o.key("declineMeetingInvitations"); write(w, v.decline_meeting_invitations);
  o.key("declineMeetingInvitationMessage"); write(w, v.decline_meeting_invitation_message);
  o.end();
}

// ---- provider results and drafts ----------------------------------------------------------
namespace {
// The token and the removed ids are opt, so a result may consist of events alone.
const RecordShape kCalendarSyncResult{"CalendarSyncResult",
                                      {{"events"}, {"nextSyncToken", opt}, {"removedProviderEventIds", opt}}};
// In contrast to kMessage, the references are opt here, and so are the two bodies. The recipient
// lists are plain entries, so cc and bcc expect their keys even when nobody is listed.
const RecordShape kDraft{"MessageDraft",
                         {{"accountId"},
                          {"fromEmail"},
                          {"fromDisplayName", opt},
                          {"to"},
                          {"cc"},
                          {"bcc"},
                          {"subject"},
                          {"bodyPlain", opt},
                          {"bodyHtml", opt},
                          {"attachments"},
                          {"calendarInviteIcs", opt},
                          {"serverDraftMessageId", opt},
                          {"internetMessageId", opt},
                          {"inReplyTo", opt},
                          {"references", opt}}};
}  // namespace

// Writes each capability flag under its own key, including those that are false, so a reader can
// tell an unsupported feature from one that was not mentioned.
void write(Writer& w, const d::ProviderCapabilities& v) {
  auto o = w.object();
  o.key("supportsThreading"); write(w, v.supports_threading);
  o.key("supportsServerSearch"); write(w, v.supports_server_search);
  o.key("supportsPush"); write(w, v.supports_push);
  o.key("supportsServerDrafts"); write(w, v.supports_server_drafts);
  o.key("supportsCalendar"); write(w, v.supports_calendar);
  o.key("supportsTasks"); write(w, v.supports_tasks);
  o.key("supportsContacts"); write(w, v.supports_contacts);
  o.key("supportsDirectory"); write(w, v.supports_directory);
  o.key("supportsServerImportance"); write(w, v.supports_server_importance);
  o.key("supportsServerFollowUpDate"); write(w, v.supports_server_follow_up_date);
  o.key("supportsServerCategories"); write(w, v.supports_server_categories);
  o.end();
}

// The token is a bare string on the wire, without an object around it. It is passed through
// unchanged in both directions, so no meaning is attached to its content here.
void read(Reader& r, d::SyncToken& v) { r.read_string(v.value); }
void write(Writer& w, const d::SyncToken& v) { w.string(v.value); }

void read(Reader& r, d::CalendarSyncResult& v) {
  for (RecordReader rec(r, kCalendarSyncResult); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.events); break;
      case 1: read(r, v.next_sync_token); break;
      case 2: read(r, v.removed_provider_event_ids); break;
    }
  }
}

// Uses the camelCase "nextSyncToken", while MailboxSyncResult further down writes
// "next_sync_token". The two results are not interchangeable for a consumer that looks keys up by
// name.
void write(Writer& w, const d::CalendarSyncResult& v) {
  auto o = w.object();
  o.key("events"); write(w, v.events);
  o.key("nextSyncToken"); write(w, v.next_sync_token);
  o.key("removedProviderEventIds"); write(w, v.removed_provider_event_ids);
  o.end();
}

void write(Writer& w, const d::EwsReadFlagChange& v) {
  auto o = w.object();
  o.key("itemId"); write(w, v.item_id);
  o.key("isRead"); write(w, v.is_read);
  o.end();
}

// A page with messages but no removals or flag changes yields three keys: messages,
// provisionalNextToken and isLast. The message list keeps its key even when it is empty.
void write(Writer& w, const d::EwsSyncPage& v) {
  auto o = w.object();
  o.key("messages"); write(w, v.messages);
  // An empty list is left out, and the same applies to the flag changes below. A consumer has to
  // treat the missing key as "nothing removed", not as an error.
  if (!v.removed_item_ids.empty()) { o.key("removedItemIds"); write(w, v.removed_item_ids); }
  if (!v.read_flag_changes.empty()) { o.key("readFlagChanges"); write(w, v.read_flag_changes); }
  o.key("provisionalNextToken"); write(w, v.provisional_next_token);
  o.key("isLast"); write(w, v.is_last);
  o.end();
}

// The folder id is written beside the mailbox and not taken from it, so a change still names its
// folder whatever the mailbox member holds.
void write(Writer& w, const d::EwsFolderHierarchyChange& v) {
  auto o = w.object();
  o.key("changeType"); write(w, v.change_type);
  o.key("folderId"); write(w, v.folder_id);
  o.key("mailbox"); write(w, v.mailbox);
  o.end();
}

// The changes are written in the order in which they are held, followed by the token for the next
// round. The list keeps its key when empty, unlike the removal list of EwsSyncPage.
void write(Writer& w, const d::EwsFolderHierarchySyncResult& v) {
  auto o = w.object();
  o.key("changes"); write(w, v.changes);
  o.key("nextSyncToken"); write(w, v.next_sync_token);
  o.end();
}

// Case numbers follow kDraft, not kMessage, although many keys are the same: the subject is 6 here
// and 10 there, the references 14 and 22. Copying cases from the Message reader would fill the
// wrong members.
void read(Reader& r, d::MessageDraft& v) {
  for (RecordReader rec(r, kDraft); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.account_id); break;
      case 1: read(r, v.from_email); break;
      case 2: read(r, v.from_display_name); break;
      case 3: read(r, v.to); break;
      case 4: read(r, v.cc); break;
      case 5: read(r, v.bcc); break;
      case 6: read(r, v.subject); break;
      case 7: read(r, v.body_plain); break;
      case 8: read(r, v.body_html); break;
      case 9: read(r, v.attachments); break;
      case 10: read(r, v.calendar_invite_ics); break;
      case 11: read(r, v.server_draft_message_id); break;
      case 12: read(r, v.internet_message_id); break;
      case 13: read(r, v.in_reply_to); break;
      case 14: read(r, v.references); break;
    }
  }
}

// Writes the edit right and the primary mark as separate flags, so neither has to be derived from
// the kind or from the owner's details.
void write(Writer& w, const d::CalendarListEntry& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("displayName"); write(w, v.display_name);
  o.key("ownerName"); write(w, v.owner_name);
  o.key("ownerEmail"); write(w, v.owner_email);
  o.key("canEdit"); write(w, v.can_edit);
  o.key("isPrimary"); write(w, v.is_primary);
  o.key("kind"); write(w, v.kind);
  o.end();
}

void write(Writer& w, const d::FreeBusyResult& v) {
  auto o = w.object();
  o.key("email"); write(w, v.email);
  o.key("busyIntervals"); write(w, v.busy_intervals);
  o.end();
}

// Mixes in snake_case keys, unlike the other result writers. The names are part of the wire
// format, so aligning them with "nextSyncToken" would break consumers that look for the present
// spelling.
void write(Writer& w, const d::MailboxSyncResult& v) {
  auto o = w.object();
  o.key("messages"); write(w, v.messages);
  o.key("next_sync_token"); write(w, v.next_sync_token);
  o.key("removed_provider_message_ids"); write(w, v.removed_provider_message_ids);
  o.end();
}

}  // namespace tovrin_wire
