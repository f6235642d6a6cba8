/*
 * Turns the JSON payload of a queued mail operation into calls on a mail provider. The helpers at
 * the top accept several written forms of an id and throw a parse failure when a required value
 * cannot be read, while optional values come back empty. execute_op picks the provider call by
 * operation type; execute_delete_message also asks the store for a trash folder before it chooses
 * between a move and a delete. When a message gets a new id, payload_following_identity rewrites
 * payloads that name the old one, and is_permanent_error sorts failures into lasting and passing
 * ones.
 */
#include "mail_op_payload.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_sync::mail_op {

namespace d = tovrin_domain;
using nlohmann::json;

namespace {

using payload::field;
using payload::read_record;

// The folder a payload says the store places its message in.
std::optional<d::MailboxId> lies_in_field(const json& payload, std::string_view key) {
  // Only a folder record counts here; a bare string id gives nothing. The folder is a hint for
  // finding the message, so its absence is not an error.
  const json* v = field(payload, key);
  return v ? read_record<d::MailboxId>(*v) : std::nullopt;
}

// Accepts a full id record, a bare string, or an object holding "providerMessageId". A full record
// keeps its own account; the two text forms take the account passed in.
d::MessageId message_id_field(const AccountId& account, const json& payload, std::string_view key) {
  if (const json* v = field(payload, key)) {
    if (auto id = read_record<d::MessageId>(*v)) return *id;
    const json* text = v->is_string() ? v : (v->is_object() ? field(*v, "providerMessageId") : nullptr);
    // An empty id names no message, so it ends in the parse failure below and does not reach the
    // provider.
    if (text && text->is_string() && !text->get_ref<const std::string&>().empty())
      return d::MessageId{account, d::normalize(text->get_ref<const std::string&>())};
  }
  throw ProviderError::parse_failed("missing " + std::string(key));
}

// "messageId" wins, and the second key is tried when the first is absent or unreadable. With
// "messageId" set to an empty string and "providerMessageId" set to "42", the result is built from
// "42". If both fail, the error names "providerMessageId".
d::MessageId message_id(const AccountId& account, const json& payload) {
  try {
    return message_id_field(account, payload, "messageId");
  } catch (const ProviderError&) {
    return message_id_field(account, payload, "providerMessageId");
  }
}

// Tries the most complete form first: the payload itself as a folder record, then a record under
// "mailboxId", then plain text, which takes the account passed in.
d::MailboxId mailbox_id(const AccountId& account, const json& payload) {
  if (auto whole = read_record<d::MailboxId>(payload)) return *whole;
  if (const json* v = field(payload, "mailboxId")) {
    if (auto id = read_record<d::MailboxId>(*v)) return *id;
  }
  const json* text = field(payload, "providerMailboxId");
  // "mailboxId" is read as text only when "providerMailboxId" is absent; one that is present but
  // not a string leads to the parse failure.
  if (!text) text = field(payload, "mailboxId");
  if (text && text->is_string()) return d::MailboxId{account, d::normalize(text->get_ref<const std::string&>())};
  throw ProviderError::parse_failed("missing providerMailboxId");
}

// A value of another type counts as absent and is not converted, so a number under the key gives
// nothing. An empty string is still returned as a value.
std::optional<std::string> string_field(const json& payload, std::string_view key) {
  const json* v = field(payload, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// What the change read with its message: where the store placed it (under `folder_key`), its
// Message-ID and the row's version.
tovrin_providers_common::MailProvider::MessageBasis basis_of(const json& payload, std::string_view folder_key) {
  // Each part is optional and none of them throws. The folder key varies because a move names its
  // source as "fromMailboxId", while the other operations use "mailboxId".
  return {lies_in_field(payload, folder_key), string_field(payload, "internetMessageId"),
          string_field(payload, "syncVersion")};
}

std::vector<d::MessageFlag> flags_field(const json& payload, std::string_view key = "flags") {
  const json* v = field(payload, key);
  std::vector<d::MessageFlag> flags;
  if (!v || !v->is_array()) return flags;
  // A name we do not know is passed over: reading the set as empty would clear every flag of
  // the message on the server.
  for (const auto& name : *v) {
    if (!name.is_string()) continue;
    if (auto flag = d::enum_from_wire_name<d::MessageFlag>(name.get_ref<const std::string&>())) flags.push_back(*flag);
  }
  return flags;
}

}  // namespace

// Keeps three answers apart: true, false, and not stated. A value that is not a boolean, such as
// the string "true", counts as not stated.
std::optional<bool> delete_permanent_flag(std::string_view payload_json) {
  const json payload = payload::parse(payload_json);
  const json* v = field(payload, "permanent");
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

// Text that is not valid JSON parses to a null value, in which no field is found, so the caller
// gets a ProviderError and not a JSON library exception.
d::MessageId parse_message_id(const AccountId& account, std::string_view payload_json) {
  return message_id(account, payload::parse(payload_json));
}
// Reads exactly the given key, without the fallback to "providerMessageId" that parse_message_id
// has.
d::MessageId parse_message_id_field(const AccountId& account, std::string_view payload_json, std::string_view key) {
  return message_id_field(account, payload::parse(payload_json), key);
}
d::MailboxId parse_mailbox_id(const AccountId& account, std::string_view payload_json) {
  return mailbox_id(account, payload::parse(payload_json));
}
d::MailboxId parse_mailbox_id_from_payload(const AccountId& account, std::string_view payload_json) {
  return mailbox_id(account, payload::parse(payload_json));
}

// A folder record in the payload wins and the store is then not asked. Otherwise the first folder
// in the store's list with the trash role is taken. An empty result means the account has no such
// folder, which execute_delete_message answers with an outright delete.
std::optional<d::MailboxId> trash_mailbox_id_for_delete_op(tovrin_store::MailStore& store, const AccountId& account,
                                                           std::string_view payload_json) {
  const json payload = payload::parse(payload_json);
  if (const json* v = field(payload, "targetTrashMailboxId")) {
    if (auto id = read_record<d::MailboxId>(*v)) return *id;
  }
  std::vector<d::Mailbox> boxes;
  try {
    boxes = store.list_mailboxes(account);
  } catch (const tovrin_store::StoreError& e) {
    // A failed lookup must not look like "no trash folder", since that answer leads to an outright
    // delete. Throwing stops the operation before the provider is called.
    throw ProviderError::unknown(e.what());
  }
  for (const auto& box : boxes)
    if (box.role == d::MailboxRole::trash) return box.id;
  return std::nullopt;
}

// Tells failures that a retry cannot cure from those that may pass. Markers are matched as
// case-sensitive substrings of the error message, so they depend on the wording used where the
// error is raised: "Graph patch flags 404" matches, "Graph patch flags 500" does not. The short
// marker "NotFound" already covers longer names that contain it.
bool is_permanent_error(const ProviderError& error) {
  static constexpr std::string_view kMarkers[] = {"ErrorItemNotFound",
                                                  "ErrorMessageNotFound",
                                                  "ItemNotFound",
                                                  "NotFound",
                                                  "ErrorFolderNotFound",
                                                  "MailboxNotFound",
                                                  "ErrorDeleteDistinguishedFolder",
                                                  "Distinguished folders cannot be deleted",
                                                  "Graph patch flags 403",
                                                  "Graph patch flags 404",
                                                  "Graph delete 404",
                                                  "Gmail trash failed 404",
                                                  "Gmail trash failed 403",
                                                  "Gmail modify labels failed 404",
                                                  "grommunio nginx error page",
                                                  "already exists",
                                                  "ErrorFolderExists",
                                                  "duplicate",
                                                  // the id names another message now: never retried
                                                  "UIDVALIDITY changed",
                                                  // removed by another program, its copy nowhere
                                                  "This message is no longer on the server."};
  switch (error.kind()) {
    case ProviderError::Kind::CapabilityMismatch:
      return true;
    // The message text is consulted only for this kind; a marker inside a time-out or parse error
    // does not make it permanent.
    case ProviderError::Kind::ServerRejected:
      for (auto marker : kMarkers)
        if (error.message().find(marker) != std::string::npos) return true;
      return false;
    default:  // sign-in, TLS, time-out, parse and unknown failures can pass
      return false;
  }
}

// Only a move can return an id, the one the provider reports for the message in its new folder;
// the other operations return nothing.
std::optional<d::MessageId> DefaultMailOpExecutor::execute_op(const tovrin_providers_common::MailProvider& provider,
                                                              const MailOpRecord& record) const {
  const json payload = payload::parse(record.payload_json);
  const AccountId& account = record.account_id;
  switch (record.type) {
    case d::MailOpType::updateFlags: {
      auto id = message_id(account, payload);
      // The folder the store places it in and its Message-ID find a message the server moved
      // after its id was read; a change of one flag leaves the server's others as they are.
      provider.change_flags_as(id, basis_of(payload, "mailboxId"), flags_field(payload),
                               flags_field(payload, "changedFlags"));
      return std::nullopt;
    }
    case d::MailOpType::deleteMessage:
      // Deletes directly, without looking for a trash folder; execute_delete_message is the path
      // that does.
      provider.delete_message_as(message_id(account, payload), basis_of(payload, "mailboxId"));
      return std::nullopt;
    case d::MailOpType::moveMessage: {
      auto id = message_id(account, payload);
      const auto target = payload::move_target(account, payload);
      // The target is empty when the field is missing or is neither a folder record nor a string.
      // The check comes before the provider call, so nothing has moved when this throws.
      if (!target) throw ProviderError::parse_failed("missing targetMailboxId");
      return provider.move_message_as(id, basis_of(payload, "fromMailboxId"), *target);
    }
    case d::MailOpType::markAllRead:
      provider.mark_all_as_read(mailbox_id(account, payload));
      return std::nullopt;
    case d::MailOpType::emptyMailbox:
      provider.empty_mailbox(mailbox_id(account, payload));
      return std::nullopt;
    case d::MailOpType::createMailbox:
      (void)execute_create_mailbox(provider, record);
      // The created folder is dropped here; a caller that needs it uses execute_create_mailbox
      // itself.
      return std::nullopt;
    case d::MailOpType::renameMailbox: {
      auto id = mailbox_id(account, payload);
      auto name = string_field(payload, "newDisplayName");
      if (!name) throw ProviderError::parse_failed("missing newDisplayName");
      provider.rename_mailbox(id, *name);
      return std::nullopt;
    }
    case d::MailOpType::deleteMailbox:
      provider.delete_mailbox(mailbox_id(account, payload));
      return std::nullopt;
    case d::MailOpType::sendMessage:
      (void)execute_send(provider, record);
      return std::nullopt;
  }
  // Every case above returns or throws, so this is reached only for a type without a case.
  throw ProviderError::parse_failed("unknown operation type");
}

// The draft may sit under "draft" or be the payload itself. The second form is also tried when
// "draft" is present but does not read.
d::Message MailOpExecutor::execute_send(const tovrin_providers_common::MailProvider& provider,
                                       const MailOpRecord& record) const {
  const json payload = payload::parse(record.payload_json);
  std::optional<d::MessageDraft> draft;
  if (const json* v = field(payload, "draft")) draft = read_record<d::MessageDraft>(*v);
  if (!draft) draft = read_record<d::MessageDraft>(payload);
  if (!draft) throw ProviderError::parse_failed("missing draft");
  return provider.send_message(*draft);
}

d::Mailbox execute_create_mailbox(const tovrin_providers_common::MailProvider& provider, const MailOpRecord& record) {
  const json payload = payload::parse(record.payload_json);
  const AccountId& account = record.account_id;
  auto name = string_field(payload, "displayName");
  if (!name) throw ProviderError::parse_failed("missing displayName");
  std::optional<d::MailboxId> parent;
  // The application writes the parent as a mailbox id record; a bare provider id also reads.
  if (const json* v = field(payload, "parentMailboxId")) {
    parent = read_record<d::MailboxId>(*v);
    // A bare id carries no account, so it takes that of the operation.
    if (!parent && v->is_string()) parent = d::MailboxId{account, d::normalize(v->get_ref<const std::string&>())};
  }
  return provider.create_mailbox(account, *name, parent);
}

// Returns the message's new id when it went to the trash, and nothing when it was deleted
// outright.
std::optional<d::MessageId> execute_delete_message(tovrin_store::MailStore& store,
                                                  const tovrin_providers_common::MailProvider& provider,
                                                  const MailOpRecord& record) {
  // Read first, so that a payload without a usable id throws before the store or the provider is
  // touched.
  const auto id = parse_message_id(record.account_id, record.payload_json);
  // The folder the store placed it in and its Message-ID let the provider find a message that
  // moved on the server after its id was read, and the row's version tells a renumbered folder.
  const json payload = payload::parse(record.payload_json);
  const auto basis = basis_of(payload, "mailboxId");
  // Comparing the optional with true sends both "false" and "not stated" on to the trash.
  if (delete_permanent_flag(record.payload_json) == true) {
    provider.delete_message_as(id, basis);
    return std::nullopt;
  }
  auto trash = trash_mailbox_id_for_delete_op(store, record.account_id, record.payload_json);
  if (!trash) {
    provider.delete_message_as(id, basis);
    return std::nullopt;
  }
  // Any failure of the move is the result (retried or dead-lettered): falling back to a
  // delete would destroy a message the user only meant to put in the trash.
  return provider.move_message_as(id, basis, *trash);
}

// Returns the rewritten payload, or nothing when the text is not a JSON object or names a
// different message. For a change from "17" to "42", a payload with "messageId" "17", "uid" 17 and
// a "syncVersion" comes back with "messageId" "42", "uid" 42 and no "syncVersion".
std::optional<std::string> payload_following_identity(std::string_view payload_json, const MessageIdentityChange& change) {
  json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
  const AccountId& account = change.previous.account_id;
  bool named = false;
  for (const char* key : {"messageId", "providerMessageId"}) {
    auto it = payload.find(key);
    if (it == payload.end()) continue;
    try {
      // The two keys are judged separately, so one that names another message stays as it is even
      // if the other is rewritten.
      if (message_id_field(account, payload, key) != change.previous) continue;
    } catch (const ProviderError&) {
      continue;
    }
    named = true;
    // The new id is written in the form the old one had: string, full record, or object with just
    // the provider id. A value that passed message_id_field is a string or an object, so the last
    // branch can index it.
    if (it->is_string())
      *it = change.current.provider_message_id;
    else if (it->is_object() && it->contains("accountId"))
      *it = json::parse(tovrin_wire::to_json(change.current));
    else
      (*it)["providerMessageId"] = change.current.provider_message_id;
  }
  if (!named) return std::nullopt;
  // The version belonged to the old id; kept, it would make the new one look renumbered.
  payload.erase("syncVersion");
  // A numeric id also travels as "uid"; an id that is not a number has none.
  if (payload.contains("uid")) {
    const auto& text = change.current.provider_message_id;
    // At most 18 digits are converted. The largest signed 64-bit number has 19, so std::stoll
    // cannot overflow here; a longer id loses its "uid".
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 19)
      payload["uid"] = std::stoll(text);
    else
      payload.erase("uid");
  }
  // The JSON library writes keys in sorted order and without spacing, so the text can differ from
  // the input beyond the changed fields.
  return payload.dump();
}

}  // namespace tovrin_sync::mail_op
