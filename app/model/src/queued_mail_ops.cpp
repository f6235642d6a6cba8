// Queued mail-operation payloads: writing and reading their JSON, the keys they carry.
#include "tovrin_app_model/queued_mail_ops.hpp"

#include <QString>
#include <charconv>
#include <nlohmann/json.hpp>

#include "tovrin_app/json.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

using Json = nlohmann::ordered_json;
using Kind = JsonDecodeError::Kind;

// Turns queued mail changes into JSON text and back, and builds some of those changes from a
// Message. Each toPayloadJson() fills an object through the put and encode helpers and hands it to
// dumped(); the matching payloadFromJson() parses the text and picks out the same keys through
// need() and the opt helpers, so a writer and its reader must agree on key names. Text that cannot
// be written ends in QueuedPayloadError, a missing or mistyped value in JsonDecodeError.
// queuedMailOp() wraps a finished payload in a record, and readQueuedSend() takes a send payload
// back out of one.
Json idObject(const AccountID& account, const char* key, const std::string& providerId) {
  Json o = Json::object();
  o["accountId"] = account.rawValue.lowerText();
  o[key] = providerId;
  return o;
}
Json encode(const MessageID& id) { return idObject(id.accountId, "providerMessageId", id.providerMessageId); }
Json encode(const MailboxID& id) { return idObject(id.accountId, "providerMailboxId", id.providerMailboxId); }

// The set gives the flags in its own order without repeats, so equal sets give the same text. An
// empty set is written as [], not left out.
Json encodeFlags(const std::set<MessageFlag>& flags) {
  Json a = Json::array();
  for (const auto f : flags) a.push_back(std::string(rawValue(f)));
  return a;
}

// An empty optional leaves its key out instead of writing null. This template serves the id types,
// which have an encode() above; the plain overloads below take text, numbers and Booleans, which
// have none.
template <class T>
void putOpt(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = encode(*v);
}
void putOpt(Json& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = *v;
}
void putOpt(Json& o, const char* key, const std::optional<std::int64_t>& v) {
  if (v) o[key] = *v;
}
void putOpt(Json& o, const char* key, const std::optional<bool>& v) {
  if (v) o[key] = *v;
}
// An id another message gave (a Message-ID, its References) is written valid, by the rule it is
// read by where it enters, so that a row stored before that never makes a change impossible.
void putOutsideId(Json& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = tovrin_app::text::utf8OrLatin1(*v);
}

// dump() throws type_error when a string is not valid UTF-8. The caller gets QueuedPayloadError
// instead, so one bad name or id refuses the whole payload.
std::string dumped(const Json& o) {
  try {
    return o.dump();
  } catch (const nlohmann::json::type_error&) {
    throw QueuedPayloadError();
  }
}

// ---- reading ----

const nlohmann::json* find(const nlohmann::json& o, const char* key) {
  // An absent key and one set to null both give nullptr, so the optional readers treat them alike
  // and need() refuses both. The pointer points into o, which must outlive it.
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}
const nlohmann::json& need(const nlohmann::json& o, const char* key) {
  const auto* v = find(o, key);
  if (!v) throw JsonDecodeError(Kind::keyNotFound, key, "required key missing");
  return *v;
}
std::string stringValue(const nlohmann::json& v, const std::string& path) {
  if (!v.is_string()) throw JsonDecodeError(Kind::typeMismatch, path, "expected a string");
  return v.get<std::string>();
}
AccountID accountOf(const nlohmann::json& o, const std::string& path) {
  const auto raw = stringValue(need(o, "accountId"), path + ".accountId");
  const auto uuid = Uuid::parse(raw);
  if (!uuid) throw JsonDecodeError(Kind::dataCorrupted, path + ".accountId", "not a UUID");
  return AccountID(*uuid);
}
MessageID messageId(const nlohmann::json& v, const std::string& path) {
  if (!v.is_object()) throw JsonDecodeError(Kind::typeMismatch, path, "expected an object");
  return MessageID::verbatim(accountOf(v, path), stringValue(need(v, "providerMessageId"), path + ".providerMessageId"));
}
MailboxID mailboxId(const nlohmann::json& v, const std::string& path) {
  if (!v.is_object()) throw JsonDecodeError(Kind::typeMismatch, path, "expected an object");
  return MailboxID::verbatim(accountOf(v, path), stringValue(need(v, "providerMailboxId"), path + ".providerMailboxId"));
}
std::optional<MailboxID> optMailbox(const nlohmann::json& o, const char* key) {
  if (const auto* v = find(o, key)) return mailboxId(*v, key);
  return std::nullopt;
}
std::optional<std::string> optText(const nlohmann::json& o, const char* key) {
  if (const auto* v = find(o, key)) return stringValue(*v, key);
  return std::nullopt;
}
std::optional<std::int64_t> optInt(const nlohmann::json& o, const char* key) {
  const auto* v = find(o, key);
  if (!v) return std::nullopt;
  // A number written as 5.0 parses as floating point, so it is refused here and not turned into 5.
  if (!v->is_number_integer()) throw JsonDecodeError(Kind::typeMismatch, key, "expected an integer");
  return v->get<std::int64_t>();
}
std::optional<bool> optBool(const nlohmann::json& o, const char* key) {
  const auto* v = find(o, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw JsonDecodeError(Kind::typeMismatch, key, "expected a Boolean");
  return v->get<bool>();
}
// One unknown flag refuses the whole array, so a change is never read with part of its flags
// missing. Repeated flags merge in the set, and an empty array is accepted.
std::set<MessageFlag> flags(const nlohmann::json& v) {
  if (!v.is_array()) throw JsonDecodeError(Kind::typeMismatch, "flags", "expected an array");
  std::set<MessageFlag> out;
  for (const auto& e : v) {
    const auto f = fromRawValue<MessageFlag>(stringValue(e, "flags"));
    if (!f) throw JsonDecodeError(Kind::dataCorrupted, "flags", "unknown flag");
    out.insert(*f);
  }
  return out;
}

nlohmann::json parseObject(std::string_view json) {
  // With exceptions switched off, bad text comes back as a discarded value, which the next line
  // turns into a JsonDecodeError. Text such as [] is valid JSON and fails only at the object
  // check.
  nlohmann::json o = nlohmann::json::parse(json, nullptr, false);
  if (o.is_discarded()) throw JsonDecodeError(Kind::dataCorrupted, "", "not JSON");
  if (!o.is_object()) throw JsonDecodeError(Kind::typeMismatch, "", "expected an object");
  return o;
}

}  // namespace

// Joins the parent's provider id, or "root" when there is no parent, with the trimmed, lower-cased
// name. With no parent, "  Work " and "work" both give "create:root:work", so names that differ
// only in case or outer spaces share a key.
std::string QueuedCreateMailbox::mailOpDedupKey() const {
  const std::string parent = parentMailboxId ? parentMailboxId->providerMailboxId : std::string("root");
  // QString's lower-casing is the full Unicode mapping and ignores the locale.
  const std::string name = QString::fromStdString(displayName).trimmed().toLower().toStdString();
  return "create:" + parent + ":" + name;
}

std::string toPayloadJson(const QueuedUpdateFlags& v) {
  Json o = Json::object();
  o["messageId"] = encode(v.messageId);
  putOpt(o, "mailboxId", v.mailboxId);
  putOpt(o, "uid", v.uid);
  o["flags"] = encodeFlags(v.flags);
  putOpt(o, "syncVersion", v.syncVersion);
  putOutsideId(o, "internetMessageId", v.internetMessageId);
  // An empty set is left out here, and the reader turns the missing key back into an empty set.
  // The flags key is written even when empty because its reader requires it.
  if (!v.changedFlags.empty()) o["changedFlags"] = encodeFlags(v.changedFlags);
  return dumped(o);
}

std::string toPayloadJson(const QueuedDelete& v) {
  Json o = Json::object();
  o["messageId"] = encode(v.messageId);
  putOpt(o, "mailboxId", v.mailboxId);
  putOpt(o, "uid", v.uid);
  putOpt(o, "syncVersion", v.syncVersion);
  putOpt(o, "permanent", v.permanent);
  putOpt(o, "targetTrashMailboxId", v.targetTrashMailboxId);
  putOutsideId(o, "internetMessageId", v.internetMessageId);
  return dumped(o);
}

std::string toPayloadJson(const QueuedMove& v) {
  Json o = Json::object();
  o["messageId"] = encode(v.messageId);
  putOpt(o, "fromMailboxId", v.fromMailboxId);
  putOpt(o, "uid", v.uid);
  o["targetMailboxId"] = encode(v.targetMailboxId);
  putOpt(o, "syncVersion", v.syncVersion);
  putOutsideId(o, "internetMessageId", v.internetMessageId);
  return dumped(o);
}

// The inner pair starts with a string, so the library builds an object with one key from this
// list, not an array.
std::string toPayloadJson(const QueuedMarkAllRead& v) { return dumped(Json{{"mailboxId", encode(v.mailboxId)}}); }
std::string toPayloadJson(const QueuedEmptyMailbox& v) { return dumped(Json{{"mailboxId", encode(v.mailboxId)}}); }

std::string toPayloadJson(const QueuedCreateMailbox& v) {
  Json o = Json::object();
  o["displayName"] = v.displayName;
  putOpt(o, "parentMailboxId", v.parentMailboxId);
  o["provisionalProviderMailboxId"] = v.provisionalProviderMailboxId;
  return dumped(o);
}

std::string toPayloadJson(const QueuedRenameMailbox& v) {
  Json o = Json::object();
  o["mailboxId"] = encode(v.mailboxId);
  o["newDisplayName"] = v.newDisplayName;
  o["previousDisplayName"] = v.previousDisplayName;
  return dumped(o);
}

std::string toPayloadJson(const QueuedDeleteMailbox& v) {
  Json o = Json::object();
  o["mailboxId"] = encode(v.mailboxId);
  o["providerMailboxId"] = v.providerMailboxId;
  if (v.role) o["role"] = std::string(rawValue(*v.role));
  return dumped(o);
}

std::string toPayloadJson(const QueuedSendMessage& v) {
  Json o = Json::object();
  // The thread's ids come from other mail; the person's own text is refused whole if not valid.
  MessageDraft draft = v.draft;
  if (draft.inReplyTo) draft.inReplyTo = tovrin_app::text::utf8OrLatin1(*draft.inReplyTo);
  for (auto& id : draft.references) id = tovrin_app::text::utf8OrLatin1(id);
  try {
    // Parsing the draft's text again nests it as an object under its key. Assigning the text
    // itself would store a quoted string, and the reader would then pass that quoted string to
    // fromJson().
    o["draft"] = Json::parse(toStrictJson(draft));
  } catch (const std::invalid_argument&) {
    throw QueuedPayloadError();
  }
  o["outboxMessageId"] = encode(v.outboxMessageId);
  return dumped(o);
}

template <>
QueuedUpdateFlags payloadFromJson<QueuedUpdateFlags>(std::string_view json) {
  const auto o = parseObject(json);
  std::set<MessageFlag> changed;
  if (const auto* v = find(o, "changedFlags")) changed = flags(*v);
  return {messageId(need(o, "messageId"), "messageId"), optMailbox(o, "mailboxId"), optInt(o, "uid"),
          flags(need(o, "flags")), optText(o, "syncVersion"), optText(o, "internetMessageId"), std::move(changed)};
}

template <>
QueuedDelete payloadFromJson<QueuedDelete>(std::string_view json) {
  const auto o = parseObject(json);
  return {messageId(need(o, "messageId"), "messageId"), optMailbox(o, "mailboxId"),
          optInt(o, "uid"),                              optText(o, "syncVersion"),
          optBool(o, "permanent"),                       optMailbox(o, "targetTrashMailboxId"),
          optText(o, "internetMessageId")};
}

template <>
QueuedMove payloadFromJson<QueuedMove>(std::string_view json) {
  const auto o = parseObject(json);
  return {messageId(need(o, "messageId"), "messageId"), optMailbox(o, "fromMailboxId"), optInt(o, "uid"),
          mailboxId(need(o, "targetMailboxId"), "targetMailboxId"), optText(o, "syncVersion"),
          optText(o, "internetMessageId")};
}

template <>
QueuedMarkAllRead payloadFromJson<QueuedMarkAllRead>(std::string_view json) {
  const auto o = parseObject(json);
  return {mailboxId(need(o, "mailboxId"), "mailboxId")};
}

template <>
QueuedEmptyMailbox payloadFromJson<QueuedEmptyMailbox>(std::string_view json) {
  const auto o = parseObject(json);
  return {mailboxId(need(o, "mailboxId"), "mailboxId")};
}

template <>
QueuedCreateMailbox payloadFromJson<QueuedCreateMailbox>(std::string_view json) {
  const auto o = parseObject(json);
  return {stringValue(need(o, "displayName"), "displayName"), optMailbox(o, "parentMailboxId"),
          stringValue(need(o, "provisionalProviderMailboxId"), "provisionalProviderMailboxId")};
}

template <>
QueuedRenameMailbox payloadFromJson<QueuedRenameMailbox>(std::string_view json) {
  const auto o = parseObject(json);
  return {mailboxId(need(o, "mailboxId"), "mailboxId"), stringValue(need(o, "newDisplayName"), "newDisplayName"),
          stringValue(need(o, "previousDisplayName"), "previousDisplayName")};
}

template <>
QueuedDeleteMailbox payloadFromJson<QueuedDeleteMailbox>(std::string_view json) {
  const auto o = parseObject(json);
  std::optional<MailboxRole> role;
  if (const auto raw = optText(o, "role")) {
    role = fromRawValue<MailboxRole>(*raw);
    // A missing role is accepted and stays empty, but text that names no known role is refused, so
    // it is not mistaken for a folder without a role.
    if (!role) throw JsonDecodeError(Kind::dataCorrupted, "role", "unknown role");
  }
  return {mailboxId(need(o, "mailboxId"), "mailboxId"), stringValue(need(o, "providerMailboxId"), "providerMailboxId"), role};
}

template <>
QueuedSendMessage payloadFromJson<QueuedSendMessage>(std::string_view json) {
  const auto o = parseObject(json);
  // fromJson() takes text, so the nested draft is written out again and decoded from that. Its
  // errors pass on to the caller.
  return {fromJson<MessageDraft>(need(o, "draft").dump()), messageId(need(o, "outboxMessageId"), "outboxMessageId")};
}

// Reads a provider message id as a signed 64-bit number, and gives nothing unless the entire text
// is an optional sign and decimal digits. "42" and "+42" give 42 and "-7" gives -7, while "", "+",
// "12a" and "+-5" give nothing.
std::optional<std::int64_t> providerMessageUid(std::string_view id) {
  std::string_view digits = id;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view parse = id.front() == '+' ? id.substr(1) : id;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
  // The characters were checked above, so what fails here is a number out of range:
  // "9223372036854775808" is one above the largest value and gives nothing.
  if (ec != std::errc() || end != parse.data() + parse.size()) return std::nullopt;
  return value;
}

// Picks the first folder, in the message's order, that is listed in accountFolders and is not the
// trash; a message in Trash and then INBOX gives INBOX. If none qualifies, the message's first
// folder is returned even when it is the trash or not listed, and only a message with no folders
// gives nothing.
std::optional<MailboxID> folderOfDeletedMessage(const Message& message, const std::vector<Mailbox>& accountFolders) {
  for (const auto& id : message.mailboxIds) {
    for (const auto& folder : accountFolders) {
      if (folder.id == id) {
        if (folder.role != MailboxRole::trash) return id;
        break;
      }
    }
  }
  if (!message.mailboxIds.empty()) return message.mailboxIds.front();
  return std::nullopt;
}

QueuedUpdateFlags queuedUpdateFlags(const Message& message, std::set<MessageFlag> changed) {
  QueuedUpdateFlags v;
  v.messageId = message.id;
  // Unlike queuedDelete(), this takes the first folder whatever its role.
  if (!message.mailboxIds.empty()) v.mailboxId = message.mailboxIds.front();
  v.uid = providerMessageUid(message.providerMessageId);
  v.flags = message.flags;
  v.syncVersion = message.syncVersion;
  v.internetMessageId = message.internetMessageId;
  v.changedFlags = std::move(changed);
  return v;
}

QueuedDelete queuedDelete(const Message& message, bool permanent, const std::optional<MailboxID>& trash,
                          const std::vector<Mailbox>& accountFolders) {
  QueuedDelete v;
  v.messageId = message.id;
  v.mailboxId = folderOfDeletedMessage(message, accountFolders);
  v.uid = providerMessageUid(message.providerMessageId);
  v.syncVersion = message.syncVersion;
  // Just one of the two fields is touched. A permanent delete carries no target, and a move to the
  // trash leaves permanent unset instead of false; if trash is empty too, neither key is written.
  if (permanent)
    v.permanent = true;
  else
    v.targetTrashMailboxId = trash;
  v.internetMessageId = message.internetMessageId;
  return v;
}

QueuedMove queuedMove(const Message& message, const std::optional<MailboxID>& from, const MailboxID& target) {
  return {message.id, from, providerMessageUid(message.providerMessageId), target, message.syncVersion,
          message.internetMessageId};
}

// Starts a record with a new random id, no attempts and no error. nextRunAt and createdAt get the
// same instant, so no delay is set before the first run. The payload is stored as given, without
// being parsed here.
MailOpRecord queuedMailOp(const AccountID& accountId, MailOpType type, std::string payloadJSON,
                          std::optional<std::string> dedupKey, Instant now) {
  MailOpRecord op;
  op.id = Uuid::random();
  op.accountId = accountId;
  op.type = type;
  op.payloadJSON = std::move(payloadJSON);
  op.attempts = 0;
  op.nextRunAt = now;
  op.createdAt = now;
  op.lastError.reset();
  op.dedupKey = std::move(dedupKey);
  return op;
}

// An op of another type and a send payload that cannot be read both give nothing, so the caller
// cannot tell the two apart from the result.
std::optional<QueuedSendMessage> readQueuedSend(const MailOpRecord& op) {
  if (op.type != MailOpType::sendMessage) return std::nullopt;
  try {
    return payloadFromJson<QueuedSendMessage>(op.payloadJSON);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tovrin_app
