/*
 * Implements the application's mail store by sending named operations with JSON payloads to the
 * core's store handle and decoding the text answers. Most methods follow one path: build a payload
 * from records, call invoke, then read the answer through the codec or by hand where no record
 * codec fits. Account secrets take another path, to the secret store given at construction, and do
 * not enter a payload. Nothing is cached here, and errors of the handle, the codec and the
 * keychain reach the caller. Where absence is a normal answer, "null" becomes an empty optional;
 * elsewhere it is an error.
 */
#include "tovrin_app_adapters/core_mail_store.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

#include "json_support.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_adapters/calendar_bridge_event.hpp"
#include "tovrin_app_adapters/folder_rules.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_platform/app_log.hpp"
#include "tovrin_bindings/functions.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"

namespace tovrin_app {

namespace j = adapters_json;
namespace codec = CoreStoreCodec;
using j::Json;

namespace {

// Checks the library before touching the path, so an unusable core fails with a plain sentence and
// not in the middle of opening the database.
std::shared_ptr<tovrin_bindings::CoreMailStoreHandleProtocol> openHandle(const std::string& path) {
  // The core is linked at build time here; a library that answers no version is not usable.
  if (tovrin_bindings::coreVersion().empty()) throw PersistenceError::unknown("The core store is not linked.");
  return tovrin_bindings::CoreMailStoreHandle::open(path);
}

// The double braces matter: nlohmann reads a list of pairs that each start with a string as an
// object, so this gives an object with the one key accountId and not an array.
Json accountIdPayload(const AccountID& id) { return Json{{"accountId", j::record(id)}}; }
Json mailboxIdPayload(const MailboxID& id) { return Json{{"mailboxId", j::record(id)}}; }
Json messageIdPayload(const MessageID& id) { return Json{{"messageId", j::record(id)}}; }
// Shared by the task list and the calendar sync tokens. A calendar id therefore also travels under
// the key "listId"; the operation name alone tells the core which kind is meant.
Json tokenPayload(const AccountID& id, const std::string& listId, const std::string& token) {
  return Json{{"accountId", j::record(id)}, {"listId", listId}, {"token", token}};
}

// All six keys are required, so a record without its hash or engine version throws and is not
// taken for a valid scan. The findings stay text: their JSON is not parsed here.
PhishingScanPersistedRecord readScanRecord(const nlohmann::json& o) {
  PhishingScanPersistedRecord r;
  r.accountId = fromJson<AccountID>(j::text(j::requiredKey(o, "accountId")));
  r.messageId = fromJson<MessageID>(j::text(j::requiredKey(o, "messageId")));
  r.bodyHash = j::requiredString(o, "bodyHash");
  r.findingsJSON = j::requiredString(o, "findingsJSON");
  r.scannedAt = j::requiredInstant(o, "scannedAt");
  r.scanEngineVersion = j::requiredInteger(o, "scanEngineVersion");
  return r;
}

PhishingNotPhishingRule readNotPhishingRule(const nlohmann::json& o) {
  PhishingNotPhishingRule r;
  const auto idText = j::requiredString(o, "id");
  // The id is parsed here because deletePhishingNotPhishingRule later needs it as a Uuid; a text
  // that is not one fails the read.
  auto id = Uuid::parse(idText);
  if (!id) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "id", "not a UUID: " + idText);
  r.id = *id;
  r.accountId = fromJson<AccountID>(j::text(j::requiredKey(o, "accountId")));
  // A mark on a message carries messageId and a mark on a sender carries senderEmailLower, so each
  // is read as optional.
  if (const auto* m = j::optionalKey(o, "messageId")) r.messageId = fromJson<MessageID>(j::text(*m));
  r.senderEmailLower = j::optionalString(o, "senderEmailLower");
  r.createdAt = j::requiredInstant(o, "createdAt");
  return r;
}

// The log entry type reads Qt JSON, so the row is written out as text and parsed again by Qt. A
// row that is not an object and an entry that the type rejects end in the same error, which names
// the row by its place: the second row is "[1]".
AppLogEntry readLogEntry(const nlohmann::json& o, std::size_t index) {
  const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(o.dump()));
  std::optional<AppLogEntry> entry;
  if (doc.isObject()) entry = AppLogEntry::fromJson(doc.object());
  if (!entry)
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "[" + std::to_string(index) + "]",
                          "a log entry that does not read");
  return *entry;
}

}  // namespace

CoreMailStore::CoreMailStore(const std::string& path, std::shared_ptr<AccountSecretStore> secrets)
    : CoreMailStore(openHandle(path), std::move(secrets)) {
  // A constructor that delegates cannot initialise members itself, so the path is set in the body.
  // A store built from a ready handle does not set it.
  path_ = path;
}

CoreMailStore::CoreMailStore(std::shared_ptr<tovrin_bindings::CoreMailStoreHandleProtocol> handle,
                             std::shared_ptr<AccountSecretStore> secrets)
    : handle_(std::move(handle)), secrets_(std::move(secrets)) {}

// Returns the core's answer as raw text and interprets nothing. Methods that only change data drop
// that text and rely on an exception to report failure.
std::string CoreMailStore::invoke(const char* operation, const std::optional<std::string>& payload) const {
  return handle_->invokeJson(operation, payload);
}

// ---- whole database

void CoreMailStore::migrate() {}  // the core migrates whenever a handle opens

void CoreMailStore::releasePageCache() { invoke("releasePageCache", std::nullopt); }

bool CoreMailStore::isSeeded() { return codec::decodeBool(invoke("isSeeded", std::nullopt)); }

void CoreMailStore::seed(const std::vector<Account>& accounts, const std::vector<Mailbox>& mailboxes,
                         const std::vector<Message>& messages) {
  // All three lists go in a single call, so the core gets accounts, folders and messages together
  // and no order of calls is needed from the caller.
  Json p{{"accounts", j::records(accounts)}, {"mailboxes", j::records(mailboxes)}, {"messages", j::records(messages)}};
  invoke("seed", j::dump(p));
}

// ---- accounts, configuration, sync tokens

std::vector<Account> CoreMailStore::listAccounts() {
  return codec::decodeArray<Account>(invoke("listAccounts", std::nullopt));
}

void CoreMailStore::upsertAccount(const Account& account) { invoke("upsertAccount", codec::encode(account)); }

// The position in the list is the order: only the ids are sent, with no numbers beside them.
void CoreMailStore::updateAccountSortOrders(const std::vector<AccountID>& orderedIds) {
  invoke("updateAccountSortOrders", j::dump(Json{{"orderedIds", j::records(orderedIds)}}));
}

// Sends only the store operation. The account's keychain entries are not touched;
// deleteAccountSecrets removes those and has to be called as well.
void CoreMailStore::deleteAccount(const AccountID& accountId) {
  invoke("deleteAccount", j::dump(accountIdPayload(accountId)));
}

void CoreMailStore::deleteAccountConfigs(const AccountID& accountId) {
  invoke("deleteAccountConfigs", j::dump(accountIdPayload(accountId)));
}

void CoreMailStore::upsertAccountConfig(const AccountID& accountId, const std::string& key, ProviderType providerType,
                                        const std::string& configJSON) {
  // configJSON goes in as a string value, not as a nested object, so the core receives the
  // caller's text and loadAccountConfig can hand it back as text. The provider is written by its
  // raw value, the form that the load turns back into a ProviderType.
  Json p{{"accountId", j::record(accountId)},
         {"key", key},
         {"providerType", std::string(rawValue(providerType))},
         {"configJSON", configJSON}};
  invoke("upsertAccountConfig", j::dump(p));
}

std::optional<StoredAccountConfig> CoreMailStore::loadAccountConfig(const AccountID& accountId,
                                                                    const std::string& key) {
  const auto answer = invoke("loadAccountConfig", j::dump(Json{{"accountId", j::record(accountId)}, {"key", key}}));
  // No stored configuration is a normal answer and gives nothing. A stored one with a provider
  // text this code does not know throws below, so the caller does not mistake it for an account
  // without configuration.
  if (codec::isNoValue(answer)) return std::nullopt;
  const auto o = j::parseAnswer(answer);
  const auto typeText = j::requiredString(o, "providerType");
  auto type = fromRawValue<ProviderType>(typeText);
  if (!type) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "providerType", "unknown provider " + typeText);
  return StoredAccountConfig{*type, j::requiredString(o, "configJSON")};
}

void CoreMailStore::saveSyncToken(const MailboxID& mailboxId, const std::string& token) {
  invoke("saveSyncToken", j::dump(Json{{"mailboxId", j::record(mailboxId)}, {"token", token}}));
}

std::optional<std::string> CoreMailStore::loadSyncToken(const MailboxID& mailboxId) {
  // An answer without a value means that no token was saved for this folder, and comes back as an
  // empty optional.
  return codec::decodeOptionalString(invoke("loadSyncToken", j::dump(mailboxIdPayload(mailboxId))));
}

// ---- secrets: the keychain, never the database

void CoreMailStore::saveAccountSecret(const AccountID& accountId, const std::string& secretKey,
                                      const std::string& secret) {
  // An empty secret means removal, so the keychain does not get an entry with an empty password
  // that a later load would return as if it were a real one. If the keychain throws on either
  // branch, the refusal below is not cleared and the login stays blocked.
  if (secret.empty())
    secrets_->remove(accountId, secretKey);
  else
    secrets_->save(accountId, secretKey, secret);
  // Saved again (the person signed in again): a refused login may be tried once more.
  LoginRefusals::cleared(accountId, secretKey);
}

std::optional<std::string> CoreMailStore::loadAccountSecret(const AccountID& accountId,
                                                            const std::string& secretKey) {
  return secrets_->load(accountId, secretKey);
}

void CoreMailStore::deleteAccountSecrets(const AccountID& accountId) {
  // The secrets go first: if the keychain throws, the remembered refusals for the account stay in
  // place.
  secrets_->removeAll(accountId);
  LoginRefusals::clearedAll(accountId);
}

// ---- mailboxes and messages

std::vector<Mailbox> CoreMailStore::listMailboxes(const AccountID& accountId) {
  // The decoded folders pass through the folder rules before they are returned, so callers of this
  // store do not see the core's bare list.
  return CoreFolderRulesOf::filled(
      codec::decodeArray<Mailbox>(invoke("listMailboxes", j::dump(accountIdPayload(accountId)))));
}

std::vector<Message> CoreMailStore::listMessages(const MailboxID& mailboxId) {
  return codec::decodeArray<Message>(invoke("listMessages", j::dump(mailboxIdPayload(mailboxId))));
}

std::vector<Message> CoreMailStore::listMessagesForDisplay(const MailboxID& mailboxId) {
  return codec::decodeArray<Message>(invoke("listMessagesForDisplay", j::dump(mailboxIdPayload(mailboxId))));
}

std::vector<Message> CoreMailStore::listMessagesForDisplayPage(const MailboxID& mailboxId, std::int64_t limit,
                                                               const std::optional<DisplayListCursor>& after) {
  Json p = mailboxIdPayload(mailboxId);
  p["limit"] = limit;
  // Both halves of the cursor are sent together, because the instant alone could not tell apart
  // two messages received at the same moment. Without a cursor neither key is sent, which asks for
  // the first page.
  if (after) {
    p["afterReceivedAt"] = j::instant(after->receivedAt);
    p["afterProviderMessageId"] = after->providerMessageId;
  }
  return codec::decodeArray<Message>(invoke("listMessagesForDisplayPage", j::dump(p)));
}

std::vector<Message> CoreMailStore::listMessagesPendingListDisplay(const MailboxID& mailboxId, std::int64_t limit) {
  Json p{{"mailboxId", j::record(mailboxId)}, {"limit", limit}};
  return codec::decodeArray<Message>(invoke("listMessagesPendingListDisplay", j::dump(p)));
}

std::optional<Message> CoreMailStore::loadMessage(const MessageID& messageId) {
  // Read as a whole message answer: a large source is not held as text, tree and bytes at once.
  std::string answer = invoke("loadMessage", j::dump(messageIdPayload(messageId)));
  if (codec::isNoValue(answer)) return std::nullopt;
  return messageFromJson(answer);
}

std::optional<Message> CoreMailStore::loadMessageText(const MessageID& messageId) {
  return codec::decodeOptional<Message>(invoke("loadMessageText", j::dump(messageIdPayload(messageId))));
}

std::optional<std::int64_t> CoreMailStore::writeSourcePart(const MessageID& messageId, std::int64_t partIndex, int fd) {
  // The part index must fit a signed 32-bit number: 0 to 2147483647 pass, while -1 and 2147483648
  // return nothing without a call. The caller sees the same empty result as when the core answers
  // with no value.
  if (partIndex < 0 || partIndex > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  Json p = messageIdPayload(messageId);
  p["partIndex"] = partIndex;
  // The descriptor is passed as a plain number. This method neither opens nor closes it, so it
  // must stay open until the call returns, and closing it is left to the caller.
  p["fd"] = fd;
  const std::string answer = invoke("writeSourcePart", j::dump(p));
  if (codec::isNoValue(answer)) return std::nullopt;
  // The answer is a bare decimal number, not an object: the text 5120 gives 5120. A text that does
  // not start with a number makes stoll throw.
  return std::stoll(answer);
}

std::unordered_map<MessageID, Message> CoreMailStore::loadMessages(const std::vector<MessageID>& messageIds) {
  return loadMessageMap("loadMessages", messageIds);
}

std::unordered_map<MessageID, Message> CoreMailStore::loadMessagesText(const std::vector<MessageID>& messageIds) {
  return loadMessageMap("loadMessagesText", messageIds);
}

std::unordered_map<MessageID, Message> CoreMailStore::loadMessagesCalendarMaterial(
    const std::vector<MessageID>& messageIds) {
  return loadMessageMap("loadMessagesCalendarMaterial", messageIds);
}

// Shared by the three bulk loads, which differ only in the operation name. A message missing from
// the core's answer is simply missing from the map, so callers must look up each id and not count
// on finding it.
std::unordered_map<MessageID, Message> CoreMailStore::loadMessageMap(const char* operation,
                                                                     const std::vector<MessageID>& messageIds) {
  const auto answer = invoke(operation, j::dump(Json{{"messageIds", j::records(messageIds)}}));
  // A "null" answer is a failure here and is not read as an empty map; a lookup that found nothing
  // must come as an empty object.
  codec::requireValue(answer);
  const auto map = j::parseAnswer(answer);
  if (!map.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an object");
  std::unordered_map<MessageID, Message> out;
  for (const auto& [key, value] : map.items()) {
    auto message = fromJson<Message>(j::text(value));
    // The map is keyed by the id inside the message, not by the JSON key. The id is copied out
    // first because the message is moved from in the next statement. If two values carry the same
    // id, the later one wins.
    auto id = message.id;
    out.insert_or_assign(std::move(id), std::move(message));
  }
  return out;
}

void CoreMailStore::upsertMailbox(const Mailbox& mailbox) { invoke("upsertMailbox", codec::encode(mailbox)); }

MessageCounts CoreMailStore::messageCounts(const MailboxID& mailboxId, std::optional<Instant> receivedOnOrAfter) {
  Json p = mailboxIdPayload(mailboxId);
  // Without a date the key is left out altogether and not sent as null. The same holds for
  // messageCountsTogether.
  if (receivedOnOrAfter) p["receivedOnOrAfter"] = j::instant(*receivedOnOrAfter);
  const auto answer = invoke("messageCounts", j::dump(p));
  codec::requireValue(answer);
  const auto o = j::parseAnswer(answer);
  return MessageCounts{j::requiredInteger(o, "unread"), j::requiredInteger(o, "total")};
}

// Returns one pair of numbers for all the given folders together. The request goes to the core as
// one list, and the counts are not added up here.
MessageCounts CoreMailStore::messageCountsTogether(const std::vector<MailboxID>& mailboxIds,
                                                   std::optional<Instant> receivedOnOrAfter) {
  Json p{{"mailboxIds", j::records(mailboxIds)}};
  if (receivedOnOrAfter) p["receivedOnOrAfter"] = j::instant(*receivedOnOrAfter);
  const auto answer = invoke("messageCountsTogether", j::dump(p));
  codec::requireValue(answer);
  const auto o = j::parseAnswer(answer);
  return MessageCounts{j::requiredInteger(o, "unread"), j::requiredInteger(o, "total")};
}

void CoreMailStore::upsertMessage(const Message& message) { invoke("upsertMessage", messageToJson(message)); }

void CoreMailStore::upsertMessages(const std::vector<Message>& messages) {
  invoke("upsertMessages", j::dump(Json{{"messages", j::records(messages)}}));
}

void CoreMailStore::deleteMessage(const MessageID& messageId) {
  invoke("deleteMessage", j::dump(messageIdPayload(messageId)));
}

void CoreMailStore::deleteMessages(const std::vector<MessageID>& messageIds) {
  invoke("deleteMessages", j::dump(Json{{"messageIds", j::records(messageIds)}}));
}

void CoreMailStore::deleteMessages(const AccountID& accountId, Instant receivedBefore) {
  Json p{{"accountId", j::record(accountId)}, {"receivedBefore", j::instant(receivedBefore)}};
  // Both C++ overloads are called deleteMessages, but the core tells them apart by operation name,
  // so this one must keep the longer name.
  invoke("deleteMessagesReceivedBefore", j::dump(p));
}

void CoreMailStore::deleteMailboxes(const AccountID& accountId) {
  invoke("deleteMailboxes", j::dump(accountIdPayload(accountId)));
}

void CoreMailStore::deleteMailbox(const MailboxID& mailboxId) {
  invoke("deleteMailbox", j::dump(mailboxIdPayload(mailboxId)));
}

void CoreMailStore::purgeMessagesInMailbox(const MailboxID& mailboxId) {
  invoke("purgeMessagesInMailbox", j::dump(mailboxIdPayload(mailboxId)));
}

void CoreMailStore::replaceMailboxes(const AccountID& accountId, const std::vector<Mailbox>& mailboxes) {
  invoke("replaceMailboxes", j::dump(Json{{"accountId", j::record(accountId)}, {"mailboxes", j::records(mailboxes)}}));
}

std::vector<Message> CoreMailStore::searchMessages(const AccountID& accountId,
                                                   const std::optional<MailboxID>& mailboxId,
                                                   const std::string& query, std::int64_t limit) {
  // Plain text is wrapped in a query over all fields and handed to the other overload, so both
  // kinds of search share one path and one core operation.
  MailSearchQuery search;
  search.freeText = query;
  search.fieldScope = MailSearchFieldScope::all;
  return searchMessages(accountId, mailboxId, search, limit);
}

std::vector<Message> CoreMailStore::searchMessages(const AccountID& accountId,
                                                   const std::optional<MailboxID>& mailboxId,
                                                   const MailSearchQuery& search, std::int64_t limit) {
  // The query builds the full-text expression itself. When it has none, the result is empty and
  // the core is not asked.
  auto match = search.ftsMatchExpression();
  if (!match) return {};  // nothing to search for
  Json p{{"accountId", j::record(accountId)}, {"ftsMatch", *match}};
  // Without a folder the key is left out, and the request is bound to the account only.
  if (mailboxId) p["mailboxId"] = j::record(*mailboxId);
  p["limit"] = limit;
  return codec::decodeArray<Message>(invoke("searchMessagesAdvanced", j::dump(p)));
}

SearchIndexProgress CoreMailStore::rebuildSearchIndex(std::int64_t maxMessages) {
  // Keeps the batch size between 1 and 2147483647: a caller passing 0 or -5 asks for one message,
  // and a larger number than a signed 32-bit value can hold is cut to that limit.
  const Json p{{"maxMessages", std::clamp<std::int64_t>(maxMessages, 1, std::numeric_limits<std::int32_t>::max())}};
  const auto answer = invoke("rebuildSearchIndex", j::dump(p));
  codec::requireValue(answer);
  const auto o = j::parseAnswer(answer);
  // Whether the work is over comes from the core's own flag, not from comparing done with total.
  // The type is checked by hand so that a wrong one raises the same decode error as the other
  // fields.
  const auto& finished = j::requiredKey(o, "finished");
  if (!finished.is_boolean()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "finished", "expected a Boolean");
  return SearchIndexProgress{j::requiredInteger(o, "done"), j::requiredInteger(o, "total"), finished.get<bool>()};
}

bool CoreMailStore::clearMessageMetadata(const MessageID& messageId, bool followUpDate, bool colorCategory) {
  Json p{{"messageId", j::record(messageId)}, {"followUpDate", followUpDate}, {"colorCategory", colorCategory}};
  return codec::decodeBool(invoke("clearMessageMetadata", j::dump(p)));
}

bool CoreMailStore::commitMessageBody(const Message& message) {
  // Goes straight to the handle and not through invoke: the serialised message, which can be
  // large, is a temporary that the handle can take over, and no copy is made here.
  return codec::decodeBool(handle_->invokeJsonTaking("commitMessageBody", messageToJson(message)));
}

// ---- mail-operation queue and recent recipients

void CoreMailStore::enqueueMailOp(const MailOpRecord& op) { invoke("enqueueMailOp", codec::encode(op)); }

// Puts the message patches, the deletions and the queued operations of one change into a single
// call, so the core receives them as a unit. Splitting them into separate calls could leave the
// local change stored without the operation that carries it to the server.
void CoreMailStore::commitMailChange(const MailChange& change) {
  // Writes flags by their raw values. An empty list becomes an empty array, so setFlags and
  // clearFlags are present in each patch.
  const auto flags = [](const std::vector<MessageFlag>& list) {
    Json out = Json::array();
    for (auto f : list) out.push_back(std::string(rawValue(f)));
    return out;
  };
  Json patches = Json::array();
  for (const auto& p : change.patches) {
    Json o{{"messageId", j::record(p.messageId)}};
    // An absent folder list and an empty one differ: the first leaves the key out, the second is
    // sent as an empty array. Sending an empty array for an absent list would turn "not given"
    // into "no folders".
    if (p.mailboxIds) o["mailboxIds"] = j::records(*p.mailboxIds);
    o["setFlags"] = flags(p.setFlags);
    o["clearFlags"] = flags(p.clearFlags);
    patches.push_back(std::move(o));
  }
  Json ops = Json::array();
  // The codec gives an operation as text. It is parsed again so that it nests as an object; added
  // directly it would be one quoted string.
  for (const auto& op : change.ops) ops.push_back(Json::parse(codec::encode(op)));
  Json payload{{"patches", std::move(patches)}, {"deleteIds", j::records(change.deleteIds)}, {"ops", std::move(ops)}};
  invoke("commitMailChange", j::dump(payload));
}

MailOpBatch CoreMailStore::fetchDueMailOps(std::int64_t limit, Instant now) {
  const auto answer = invoke("fetchDueMailOps", j::dump(Json{{"limit", limit}, {"now", j::instant(now)}}));
  // A missing value is an error, so a failed answer cannot pass for an empty queue. An empty queue
  // has to come as a document that decodeMailOpRecords can read.
  codec::requireValue(answer);
  return decodeMailOpRecords(answer);
}

MailOpBatch CoreMailStore::fetchAllPendingMailOps(const AccountID& accountId) {
  const auto answer = invoke("fetchAllPendingMailOps", j::dump(accountIdPayload(accountId)));
  codec::requireValue(answer);
  return decodeMailOpRecords(answer);
}

void CoreMailStore::markMailOpCompleted(const Uuid& id) {
  // The payload is a bare JSON string holding the id in upper case, with no object around it.
  // markMailOpFailed sends the id in the same case, but inside an object.
  invoke("markMailOpCompleted", codec::encodeString(id.upperText()));
}

// The time of the next attempt is chosen by the caller and only passed on; no delay is worked out
// here.
void CoreMailStore::markMailOpFailed(const Uuid& id, const std::string& error, Instant nextRunAt) {
  Json p{{"id", id.upperText()}, {"error", error}, {"nextRunAt", j::instant(nextRunAt)}};
  invoke("markMailOpFailed", j::dump(p));
}

CoreMailStore::WithdrawOutcome CoreMailStore::withdrawMailOp(const MailOpRecord& op, Instant now) {
  // The number of attempts is sent as the caller's record has it, next to the id and the time, so
  // the core can judge the request against more than the id.
  Json p{{"id", op.id.upperText()}, {"attempts", op.attempts}, {"now", j::instant(now)}};
  const auto outcome = codec::decodeString(invoke("withdrawMailOp", j::dump(p)));
  if (outcome == "withdrawn") return WithdrawOutcome::withdrawn;
  // The core's word "held" is the one that maps to alreadySending. An outcome outside these three
  // throws and is not mapped to a default, because a wrong guess could tell the person that a
  // message was withdrawn when it still goes out.
  if (outcome == "held") return WithdrawOutcome::alreadySending;
  if (outcome == "notQueued") return WithdrawOutcome::notQueued;
  throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(), "unknown withdraw outcome " + outcome);
}

void CoreMailStore::recordRecentRecipient(const std::string& email, const std::string& displayName,
                                          const AccountID& accountId) {
  Json p{{"email", email}, {"displayName", displayName}, {"accountId", j::record(accountId)}};
  invoke("recordRecentRecipient", j::dump(p));
}

std::vector<RecentRecipient> CoreMailStore::searchRecentRecipients(const std::string& query,
                                                                   const std::optional<AccountID>& accountId,
                                                                   std::int64_t limit) {
  Json p{{"query", query}};
  // Without an account the key is left out, and the request is not bound to one account.
  if (accountId) p["accountId"] = j::record(*accountId);
  p["limit"] = limit;
  const auto answer = invoke("searchRecentRecipients", j::dump(p));
  codec::requireValue(answer);
  const auto rows = j::parseAnswer(answer);
  if (!rows.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an array");
  std::vector<RecentRecipient> out;
  for (const auto& row : rows) {
    // The rows are read field by field. All four fields are required, so one incomplete row fails
    // the whole search and is not returned with blanks.
    RecentRecipient r;
    r.email = j::requiredString(row, "email");
    r.displayName = j::requiredString(row, "displayName");
    r.accountId = fromJson<AccountID>(j::text(j::requiredKey(row, "accountId")));
    r.lastUsedAt = j::requiredInstant(row, "lastUsedAt");
    out.push_back(std::move(r));
  }
  return out;
}

// ---- tasks, calendar events, contacts

void CoreMailStore::upsertTask(const ReminderTask& task) { invoke("upsertTask", codec::encode(task)); }

void CoreMailStore::upsertTasks(const std::vector<ReminderTask>& tasks) {
  // The payload is the array itself, not an object with a "tasks" key as the bulk message call has
  // for its messages.
  invoke("upsertTasks", j::dump(j::records(tasks)));
}

std::vector<ReminderTask> CoreMailStore::listTasks(const AccountID& accountId) {
  return codec::decodeArray<ReminderTask>(invoke("listTasks", j::dump(accountIdPayload(accountId))));
}

// The encoded id is the whole payload, without the wrapping object that the message and folder
// calls use.
void CoreMailStore::deleteTask(const ReminderTaskID& taskId) { invoke("deleteTask", codec::encode(taskId)); }

void CoreMailStore::saveTaskListSyncToken(const AccountID& accountId, const std::string& listId,
                                          const std::string& token) {
  invoke("saveTaskListSyncToken", j::dump(tokenPayload(accountId, listId, token)));
}

std::optional<std::string> CoreMailStore::loadTaskListSyncToken(const AccountID& accountId,
                                                                const std::string& listId) {
  // A load uses the same payload shape as a save. It has no token to give; the stored one comes
  // from the answer, and no value there means that none was saved.
  return codec::decodeOptionalString(invoke("loadTaskListSyncToken", j::dump(tokenPayload(accountId, listId, ""))));
}

void CoreMailStore::saveCalendarSyncToken(const AccountID& accountId, const std::string& calendarId,
                                          const std::string& token) {
  invoke("saveCalendarSyncToken", j::dump(tokenPayload(accountId, calendarId, token)));
}

std::optional<std::string> CoreMailStore::loadCalendarSyncToken(const AccountID& accountId,
                                                                const std::string& calendarId) {
  return codec::decodeOptionalString(
      invoke("loadCalendarSyncToken", j::dump(tokenPayload(accountId, calendarId, ""))));
}

void CoreMailStore::deleteCalendarSyncToken(const AccountID& accountId, const std::string& calendarId) {
  // Removes the saved position, so that a later loadCalendarSyncToken can report that there is
  // none. The events of the calendar are not part of this call.
  invoke("deleteCalendarSyncToken", j::dump(tokenPayload(accountId, calendarId, "")));
}

void CoreMailStore::upsertCalendarEvent(const CalendarEvent& event) {
  invoke("upsertCalendarEvent", codec::encode(event));
}

std::vector<CalendarEvent> CoreMailStore::listCalendarEvents(const AccountID& accountId) {
  const auto answer = invoke("listCalendarEvents", j::dump(accountIdPayload(accountId)));
  codec::requireValue(answer);
  std::vector<CalendarEvent> out;
  // Events are read through the bridge record and not by the plain codec, because the bridge
  // accepts attendees given as bare addresses and any showAs text. One event that does not read
  // fails the whole list.
  for (const auto& e : CoreBridgeCalendarEvent::fromJsonArray(answer)) out.push_back(e.toDomain());
  return out;
}

void CoreMailStore::deleteCalendarEvent(const CalendarEventID& eventId) {
  invoke("deleteCalendarEvent", codec::encode(eventId));
}

void CoreMailStore::deleteCalendarEvents(const AccountID& accountId, const std::string& calendarId) {
  invoke("deleteCalendarEvents", j::dump(Json{{"accountId", j::record(accountId)}, {"calendarId", calendarId}}));
}

// One transaction in the core: a failure leaves the calendar as it was.
void CoreMailStore::replaceCalendarEvents(const AccountID& accountId, const std::string& calendarId,
                                          const std::vector<CalendarEvent>& events) {
  // An empty list is sent like any other, so replacing with no events asks the core to leave the
  // calendar empty. Callers must not pass an empty list to mean "nothing fetched".
  Json p{{"accountId", j::record(accountId)}, {"calendarId", calendarId}, {"events", j::records(events)}};
  invoke("replaceCalendarEvents", j::dump(p));
}

void CoreMailStore::upsertContact(const Contact& contact) { invoke("upsertContact", codec::encode(contact)); }

// One transaction in the core: a failure leaves the account's contacts as they were.
void CoreMailStore::replaceContacts(const AccountID& accountId, const std::vector<Contact>& contacts) {
  // As with calendar events, an empty list still goes out as a replacement and is not skipped.
  invoke("replaceContacts", j::dump(Json{{"accountId", j::record(accountId)}, {"contacts", j::records(contacts)}}));
}

std::vector<Contact> CoreMailStore::listContacts(const AccountID& accountId) {
  return codec::decodeArray<Contact>(invoke("listContacts", j::dump(accountIdPayload(accountId))));
}

std::vector<Contact> CoreMailStore::searchContacts(const AccountID& accountId, const std::string& query,
                                                   std::int64_t limit) {
  Json p{{"accountId", j::record(accountId)}, {"query", query}, {"limit", limit}};
  return codec::decodeArray<Contact>(invoke("searchContacts", j::dump(p)));
}

// ---- logs and phishing records

void CoreMailStore::appendLog(const AppLogEntry& entry) {
  Json p{{"id", entry.id},
         {"level", rawValue(entry.level).toStdString()},
         {"source", entry.source.toStdString()},
         {"message", entry.message.toStdString()},
         {"created_at", j::instant(instantFromUnixMillis(entry.createdAt.toMSecsSinceEpoch()))}};
  // An entry without context leaves the key out. When there is one, it is sent as text and not
  // parsed into the payload.
  if (entry.contextJSON) p["context_json"] = entry.contextJSON->toStdString();
  invoke("appendLog", j::dump(p));
}

std::vector<AppLogEntry> CoreMailStore::listLogs(std::optional<Instant> since, std::int64_t limit) {
  Json p = Json::object();
  // Without a starting time the key is left out, and only the limit bounds the list.
  if (since) p["since"] = j::instant(*since);
  p["limit"] = limit;
  const auto answer = invoke("listLogs", j::dump(p));
  codec::requireValue(answer);
  const auto rows = j::parseAnswer(answer);
  if (!rows.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an array");
  std::vector<AppLogEntry> out;
  // The row's place is passed along for the error text only. One entry that does not read throws
  // and ends the listing, so the caller gets all rows or none.
  for (std::size_t k = 0; k < rows.size(); ++k) out.push_back(readLogEntry(rows[k], k));
  return out;
}

void CoreMailStore::purgeLogs(Instant olderThan) {
  invoke("purgeLogs", j::dump(Json{{"olderThan", j::instant(olderThan)}}));
}

void CoreMailStore::deleteAllLogs() { invoke("deleteAllLogs", std::nullopt); }

namespace {
// Used for the single and the batch save, so both write the same six keys that readScanRecord
// requires when a record is loaded.
Json scanRecordPayload(const PhishingScanPersistedRecord& r) {
  return Json{{"accountId", j::record(r.accountId)},  {"messageId", j::record(r.messageId)},
              {"bodyHash", r.bodyHash},               {"findingsJSON", r.findingsJSON},
              {"scannedAt", j::instant(r.scannedAt)}, {"scanEngineVersion", r.scanEngineVersion}};
}
}  // namespace

void CoreMailStore::upsertPhishingScanResult(const PhishingScanPersistedRecord& r) {
  invoke("upsertPhishingScanResult", j::dump(scanRecordPayload(r)));
}

void CoreMailStore::upsertPhishingScanResults(const std::vector<PhishingScanPersistedRecord>& records) {
  // No records means no work, and the core is not called. For any other list the whole batch goes
  // out in one call as a plain array.
  if (records.empty()) return;
  Json p = Json::array();
  for (const auto& r : records) p.push_back(scanRecordPayload(r));
  invoke("upsertPhishingScanResults", j::dump(p));
}

std::optional<PhishingScanPersistedRecord> CoreMailStore::loadPhishingScanResult(const AccountID&,
                                                                                 const MessageID& messageId) {
  // The message id carries its own account; that is the one the core uses.
  const auto answer = invoke("loadPhishingScanResult", j::dump(messageIdPayload(messageId)));
  // No value means that no scan is stored for this message, which the caller can tell apart from a
  // stored scan without findings.
  if (codec::isNoValue(answer)) return std::nullopt;
  return readScanRecord(j::parseAnswer(answer));
}

// The account parameter has no name because it is not sent: the message id in the payload already
// tells whose message it is.
void CoreMailStore::insertPhishingNotPhishingRule(const AccountID&, const MessageID& messageId) {
  invoke("insertPhishingNotPhishingRule", j::dump(messageIdPayload(messageId)));
}

// A sender address carries no account, so unlike the mark on a message this call has to send it.
// The address goes out as given; putting it in lower case is up to the caller.
void CoreMailStore::insertPhishingNotPhishingSender(const AccountID& accountId, const std::string& senderEmailLower) {
  Json p{{"accountId", j::record(accountId)}, {"senderEmailLower", senderEmailLower}};
  invoke("insertPhishingNotPhishingSender", j::dump(p));
}

std::vector<PhishingNotPhishingRule> CoreMailStore::listPhishingNotPhishingRules(const AccountID& accountId) {
  const auto answer = invoke("listPhishingNotPhishingRules", j::dump(accountIdPayload(accountId)));
  codec::requireValue(answer);
  const auto rows = j::parseAnswer(answer);
  if (!rows.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an array");
  std::vector<PhishingNotPhishingRule> out;
  // Marks on messages and marks on senders come in one list. The caller tells them apart by which
  // of the two optional fields is filled.
  for (const auto& row : rows) out.push_back(readNotPhishingRule(row));
  return out;
}

void CoreMailStore::deletePhishingNotPhishingRule(const Uuid& id) {
  invoke("deletePhishingNotPhishingRule", codec::encodeString(id.upperText()));
}

bool CoreMailStore::isMessageMarkedNotPhishing(const AccountID&, const MessageID& messageId) {
  return codec::decodeBool(invoke("isMessageMarkedNotPhishing", j::dump(messageIdPayload(messageId))));
}

bool CoreMailStore::isSenderMarkedNotPhishing(const AccountID& accountId, const std::string& fromEmail) {
  Json p{{"accountId", j::record(accountId)}, {"senderEmailLower", fromEmail}};
  return codec::decodeBool(invoke("isSenderMarkedNotPhishing", j::dump(p)));
}

std::optional<MailStore::MessagesToJudge> CoreMailStore::messagesWithoutPhishingScan(
    const AccountID& accountId, const std::optional<std::string>& after, int limit) {
  Json p{{"accountId", j::record(accountId)}, {"limit", limit}};
  if (after) p["afterProviderMessageId"] = *after;
  // The answer is parsed without a check for "null" first; the array test below turns that answer
  // into a decode error, so it does not look like the end of the list.
  const auto rows = j::parseAnswer(invoke("listMessagesWithoutPhishingScan", j::dump(p)));
  if (!rows.is_array())
    throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected a list of message ids");
  // The ids as the store keeps them order the list; the next page goes on from the last of them.
  MessagesToJudge out;
  out.ids.reserve(rows.size());
  for (const auto& row : rows) {
    // Overwritten on each pass, so it ends as the last id of the page. With the answer ["a","b"]
    // the ids are a and b and after is "b"; passing "b" to the next call continues behind it.
    out.after = row.get<std::string>();
    out.ids.emplace_back(accountId, out.after);
  }
  return out;
}

std::optional<std::vector<MailStore::StoredPhishingScan>> CoreMailStore::scanStoredMessagesForPhishing(
    const std::vector<MessageID>& messageIds, const std::vector<std::string>& configs) {
  Json ids = Json::array();
  for (const auto& id : messageIds) ids.push_back(j::record(id));
  // Each configuration is sent as one string in an array, so its content is not checked or parsed
  // on this side.
  const Json p{{"messageIds", std::move(ids)}, {"configs", configs}};
  const auto rows = j::parseAnswer(invoke("scanStoredMessagesForPhishing", j::dump(p)));
  // Rows carry no message id and are matched to the request by position. Three ids answered by two
  // rows would leave open which one is missing, so a different count fails the call before any row
  // is read.
  if (!rows.is_array() || rows.size() != messageIds.size())
    throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected one scan a message");
  std::vector<StoredPhishingScan> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    StoredPhishingScan scan;
    scan.found = j::requiredKey(row, "found").get<bool>();
    // A key the row leaves out keeps the field's default. The later optional fields follow the
    // same rule.
    if (const auto* scanned = j::optionalKey(row, "scanned")) scan.scanned = scanned->get<bool>();
    // What a row must hold depends on how far the scan got. Without a scan only "found" is needed;
    // a scanned message needs the sender and the mark as well; one that is not marked also needs
    // the body hash. Reading the later fields without these conditions would throw on rows that
    // rightly lack them.
    if (scan.scanned) {
      scan.fromEmail = j::requiredString(row, "fromEmail");
      scan.markedNotPhishing = j::requiredKey(row, "markedNotPhishing").get<bool>();
      if (const auto* stored = j::optionalKey(row, "bodyStored")) scan.bodyStored = stored->get<bool>();
      if (!scan.markedNotPhishing) {
        scan.bodyHash = j::requiredString(row, "bodyHash");
        // Stored findings and a fresh scanner answer are separate and each may be absent. Both
        // stay text for the caller to interpret.
        if (const auto* f = j::optionalKey(row, "storedFindingsJSON")) scan.storedFindingsJSON = f->get<std::string>();
        if (const auto* a = j::optionalKey(row, "scannerAnswer")) scan.scannerAnswer = a->get<std::string>();
      }
    }
    out.push_back(std::move(scan));
  }
  // This store returns a list whenever it does not throw, so the optional is not empty here. An
  // empty request gives an empty list, provided the core answers with an empty array.
  return out;
}

}  // namespace tovrin_app
