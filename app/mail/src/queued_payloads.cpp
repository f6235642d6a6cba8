/*
 * Builds the compact JSON text and the queue records for delete, move and flag operations on a
 * message. The payload functions turn a message into text; queuedOp wraps such text in a record
 * that is due at the given time, and queuedFlagOp narrows the record's key for most flags.
 */
#include "queued_payloads.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

#include "tovrin_app/json.hpp"

namespace tovrin_app::mail_payloads {

namespace {

using Json = nlohmann::ordered_json;

// Parsing the text that toJson gives nests the value as JSON instead of storing it as an escaped
// string.
template <class T>
Json record(const T& value) {
  return Json::parse(toJson(value));
}

}  // namespace

std::optional<std::int64_t> uidOf(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Catches both an empty text and a lone sign, which also makes text.front() below valid.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars accepts a minus but no plus, so only the plus is cut: "+42" is parsed as "42",
  // while "-7" goes in whole.
  std::string_view parse = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
  // A number beyond 64 bits, such as 9223372036854775808, passes the digit check and is refused
  // here.
  if (ec != std::errc() || end != parse.data() + parse.size()) return std::nullopt;
  return value;
}

std::string deletePayload(const Message& m, const std::optional<MailboxID>& from, bool permanent,
                          const std::optional<MailboxID>& trash) {
  Json o{{"messageId", record(m.id)}};
  if (from) o["mailboxId"] = record(*from);
  if (auto uid = uidOf(m.providerMessageId)) o["uid"] = *uid;
  if (m.syncVersion) o["syncVersion"] = *m.syncVersion;
  // A message moved on the server since its id was read is found by it when deleted for good.
  if (m.internetMessageId) o["internetMessageId"] = *m.internetMessageId;
  // A permanent delete leaves out the trash folder even if one was given.
  if (permanent) o["permanent"] = true;
  else if (trash) o["targetTrashMailboxId"] = record(*trash);
  // The replace handler substitutes invalid UTF-8 in a header value; the default handler would
  // throw.
  return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string movePayload(const Message& m, const MailboxID& target) {
  Json o{{"messageId", record(m.id)}};
  // The first listed mailbox is taken as the source; a message without mailboxes gets no such key.
  if (!m.mailboxIds.empty()) o["fromMailboxId"] = record(m.mailboxIds.front());
  if (auto uid = uidOf(m.providerMessageId)) o["uid"] = *uid;
  o["targetMailboxId"] = record(target);
  if (m.syncVersion) o["syncVersion"] = *m.syncVersion;
  if (m.internetMessageId) o["internetMessageId"] = *m.internetMessageId;
  return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string updateFlagsPayload(const Message& m, const std::set<MessageFlag>& flags, MessageFlag changed) {
  Json o{{"messageId", record(m.id)}};
  if (!m.mailboxIds.empty()) o["mailboxId"] = record(m.mailboxIds.front());
  if (auto uid = uidOf(m.providerMessageId)) o["uid"] = *uid;
  Json list = Json::array();
  for (auto f : flags) list.push_back(std::string(rawValue(f)));
  o["flags"] = std::move(list);
  o["changedFlags"] = Json::array({std::string(rawValue(changed))});
  if (m.syncVersion) o["syncVersion"] = *m.syncVersion;
  if (m.internetMessageId) o["internetMessageId"] = *m.internetMessageId;
  return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

MailOpRecord queuedOp(const Message& m, MailOpType type, std::string payload, Instant now) {
  MailOpRecord op;
  op.id = Uuid::random();
  op.accountId = m.accountId;
  op.type = type;
  op.payloadJSON = std::move(payload);
  op.nextRunAt = now;
  op.createdAt = now;
  op.dedupKey = m.id.providerMessageId;
  return op;
}

MailOpRecord queuedFlagOp(const Message& m, MessageFlag changed, std::string payload, Instant now) {
  MailOpRecord op = queuedOp(m, MailOpType::updateFlags, std::move(payload), now);
  // A read change keeps the bare message id, the same key queuedOp gives a move or delete of that
  // message.
  if (changed != MessageFlag::read) op.dedupKey = m.id.providerMessageId + "|" + std::string(rawValue(changed));
  return op;
}

}  // namespace tovrin_app::mail_payloads
