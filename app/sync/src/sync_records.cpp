/*
 * Translates between the application's sync records and the JSON text exchanged with the core, for
 * mail, Exchange, calendar and contact work. Encoders build key-ordered objects and pass them
 * through dump; decoders check presence, type and range field by field and throw a JsonDecodeError
 * that carries the path of the bad value. Work answers take a separate road, because their message
 * lists can be very large: the list is read row by row, and ExecuteWorkResultReader shares message
 * objects with the folder's previous answer wherever a row's text is unchanged. The tables needed
 * for that are kept per mailbox behind a lock.
 */
#include "tovrin_app_sync/sync_records.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <unordered_map>

#include "answer_reader.hpp"
#include "open_table.hpp"

#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/store_codec.hpp"

namespace tovrin_app {

namespace {

using Out = nlohmann::ordered_json;
using In = nlohmann::json;

// Goes through the record's own JSON text, so nested records have the same form here as everywhere
// else toJson is used. The ordered parse keeps their keys in the order toJson wrote them.
template <class T>
Out record(const T& value) {
  return Out::parse(toJson(value));
}

// The JSON library throws when a string is not valid UTF-8. Callers of the encoders get that as a
// PersistenceError, not as a library exception.
std::string dump(const Out& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    throw PersistenceError::unknown(CoreStoreCodec::kEncodeFailed);
  }
}

[[noreturn]] void mismatch(const std::string& path, const std::string& expected) {
  throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, path, "expected " + expected);
}

// Syntax errors become dataCorrupted and a wrong top-level type becomes typeMismatch, both with an
// empty path because they concern the whole text.
In parseObject(std::string_view text) {
  CoreStoreCodec::requireValue(text);
  In value;
  try {
    value = In::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(), e.what());
  }
  if (!value.is_object()) mismatch(std::string(), "an object");
  return value;
}

In parseArray(std::string_view text) {
  CoreStoreCodec::requireValue(text);
  In value;
  try {
    value = In::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(), e.what());
  }
  if (!value.is_array()) mismatch(std::string(), "an array");
  return value;
}

// Tells an absent key from a null one by the error's kind. The path is a prefix that already ends
// in a dot, so "outcome." and "upserts" give "outcome.upserts". The result refers into the object
// passed in, which must outlive it.
const In& required(const In& o, const char* key, const std::string& path) {
  auto it = o.find(key);
  if (it == o.end()) throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, path + key, "key not found");
  if (it->is_null()) throw JsonDecodeError(JsonDecodeError::Kind::valueNotFound, path + key, "value is null");
  return *it;
}

// Treats null like an absent key. The pointer leads into the object, so it must not be kept longer
// than that object.
const In* optional(const In& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

bool boolean(const In& o, const char* key, const std::string& path) {
  const auto& v = required(o, key, path);
  if (!v.is_boolean()) mismatch(path + key, "a boolean");
  return v.get<bool>();
}

template <class U>
U unsignedNumber(const In& o, const char* key, const std::string& path) {
  const auto& v = required(o, key, path);
  // Whole numbers only: 3.0 is refused, as the library holds it as a floating-point value. A
  // signed value passes if it is not negative.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) mismatch(path + key, "an unsigned integer");
  const auto n = v.get<std::uint64_t>();
  // Checked before the cast, which would otherwise wrap: for a 32-bit field 4294967296 would turn
  // into 0.
  if (n > std::numeric_limits<U>::max()) mismatch(path + key, "a smaller number");
  return static_cast<U>(n);
}

std::int64_t signedNumber(const In& o, const char* key, const std::string& path) {
  const auto& v = required(o, key, path);
  if (!v.is_number_integer()) mismatch(path + key, "an integer");
  // Numbers above the signed maximum are held as unsigned, and reading 9223372036854775808 as
  // signed would give a negative value.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    mismatch(path + key, "a smaller number");
  return v.get<std::int64_t>();
}

std::string text(const In& o, const char* key, const std::string& path) {
  const auto& v = required(o, key, path);
  if (!v.is_string()) mismatch(path + key, "a string");
  return v.get<std::string>();
}

std::optional<std::string> optionalText(const In& o, const char* key, const std::string& path) {
  const auto* v = optional(o, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mismatch(path + key, "a string");
  return v->get<std::string>();
}

const In& array(const In& o, const char* key, const std::string& path) {
  const auto& v = required(o, key, path);
  if (!v.is_array()) mismatch(path + key, "an array");
  return v;
}

// The record decoders take text, so the parsed value is written out and parsed again. That cost is
// acceptable for small values; the message list of a work answer avoids it.
template <class T>
T decodeRecordValue(const In& v) {
  return fromJson<T>(v.dump());
}

template <class T>
std::vector<T> decodeRecordArray(const In& v) {
  return fromJsonArray<T>(v.dump());
}

// Expects a path such as "work[2].", so that an error names the item as well as the field, for
// example "work[2].trigger".
SyncWorkItem readWorkItem(const In& v, const std::string& path) {
  if (!v.is_object()) mismatch(path, "an object");
  SyncWorkItem item;
  item.accountId = decodeRecordValue<AccountID>(required(v, "accountId", path));
  item.mailboxId = decodeRecordValue<MailboxID>(required(v, "mailboxId", path));
  item.refreshFolders = boolean(v, "refreshFolders", path);
  item.trigger = text(v, "trigger", path);
  return item;
}

Out workItem(const SyncWorkItem& item) {
  Out o = Out::object();
  o["accountId"] = record(item.accountId);
  o["mailboxId"] = record(item.mailboxId);
  o["refreshFolders"] = item.refreshFolders;
  o["trigger"] = item.trigger;
  return o;
}

Out accountIds(const std::vector<AccountID>& ids) {
  Out a = Out::array();
  for (const auto& id : ids) a.push_back(record(id));
  return a;
}

// Whole-second internet date-time ("2026-12-16T10:00:00Z").
bool isWholeSecondDate(std::string_view text) {
  // The fixed length is what rules out fractions and offsets: "2026-12-16T10:00:00Z" has 20
  // characters, while "2026-12-16T10:00:00.5Z" has 22. parseInstant then checks the digits
  // themselves.
  return text.size() == 20 && text[10] == 'T' && text[19] == 'Z' && parseInstant(text).has_value();
}

std::map<std::string, Instant> readMutations(const In& v, const std::string& path) {
  if (!v.is_object()) mismatch(path, "an object");
  std::map<std::string, Instant> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_string()) mismatch(path + "." + it.key(), "a date text");
    const auto date = it->get<std::string>();
    if (!isWholeSecondDate(date))
      throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, path + "." + it.key(),
                            "expected a date with whole seconds");
    // The date can be dereferenced directly, since isWholeSecondDate has just parsed the same text
    // with success.
    out.emplace(it.key(), *parseInstant(date));
  }
  return out;
}

}  // namespace

std::string corePowerProfileText(MailSyncPowerProfile profile) {
  return profile == MailSyncPowerProfile::onBattery ? "onBattery" : "pluggedIn";
}

// Folder work is marked in either of two ways, by the flag or by the reserved mailbox id. The two
// filters below both rest on this test, so an item lands in exactly one of their lists, in its
// original order.
bool isFolderWork(const SyncWorkItem& item) {
  return item.refreshFolders || item.mailboxId.providerMailboxId == kFolderRefreshMailboxId;
}

std::vector<SyncWorkItem> orchestratorFolderWork(const std::vector<SyncWorkItem>& work) {
  std::vector<SyncWorkItem> out;
  for (const auto& item : work)
    if (isFolderWork(item)) out.push_back(item);
  return out;
}

std::vector<SyncWorkItem> orchestratorMessageWork(const std::vector<SyncWorkItem>& work) {
  std::vector<SyncWorkItem> out;
  for (const auto& item : work)
    if (!isFolderWork(item)) out.push_back(item);
  return out;
}

// Optional values that are not set are left out of the object instead of being written as null,
// whereas empty lists are still written as empty arrays.
std::string encodeConfigureSnapshot(const OrchestratorConfigureSnapshot& s) {
  Out o = Out::object();
  Out accounts = Out::array();
  for (const auto& a : s.accounts) {
    Out e = Out::object();
    e["accountId"] = record(a.accountId);
    e["providerType"] = std::string(rawValue(a.providerType));
    e["includedInUnified"] = a.includedInUnified;
    if (a.ewsHostKey) e["ewsHostKey"] = *a.ewsHostKey;
    accounts.push_back(std::move(e));
  }
  o["accounts"] = std::move(accounts);
  o["mailboxes"] = Out::parse(toJsonArray(s.mailboxes));
  if (s.unifiedRole) o["unifiedRole"] = std::string(rawValue(*s.unifiedRole));
  o["powerProfile"] = corePowerProfileText(s.powerProfile);
  o["platform"] = kCorePlatformPolicy;
  o["streamingActiveAccountIds"] = accountIds(s.streamingActiveAccountIds);
  o["streamingCapableAccountIds"] = accountIds(s.streamingCapableAccountIds);
  o["directPushActiveAccountIds"] = accountIds(s.directPushActiveAccountIds);
  if (s.selectedAccountId) o["selectedAccountId"] = record(*s.selectedAccountId);
  if (s.selectedMailboxId) o["selectedMailboxId"] = record(*s.selectedMailboxId);
  Out launch = Out::array();
  for (const auto& m : s.mailboxLaunchSnapshots) {
    Out e = Out::object();
    e["mailboxId"] = record(m.mailboxId);
    e["localMessageCount"] = m.localMessageCount;
    e["hasSyncToken"] = m.hasSyncToken;
    launch.push_back(std::move(e));
  }
  o["mailboxLaunchSnapshots"] = std::move(launch);
  return dump(o);
}

std::string encodeWorkItem(const SyncWorkItem& item) { return dump(workItem(item)); }

std::string encodeRoles(const std::vector<MailboxRole>& roles) {
  Out a = Out::array();
  for (auto role : roles) a.push_back(std::string(rawValue(role)));
  return dump(a);
}

SyncTickResult decodeTickResult(std::string_view json) {
  const auto o = parseObject(json);
  SyncTickResult out;
  const auto& work = array(o, "work", "");
  // The index goes into the path so that a bad item can be found in the answer.
  for (std::size_t k = 0; k < work.size(); ++k) out.work.push_back(readWorkItem(work[k], "work[" + std::to_string(k) + "]."));
  out.nextIntervalSecs = unsignedNumber<std::uint64_t>(o, "nextIntervalSecs", "");
  out.skippedReason = optionalText(o, "skippedReason", "");
  return out;
}

// ---- work answers, read in one pass

// A row's text is remembered by its length and a 128-bit digest, not kept: the answer's text
// (tens of megabytes for a large folder) goes as soon as it is read.
struct RowDigest {
  // Equality compares both halves and the length. The table's hash uses only the first half, so
  // two rows may share a hash and still be told apart.
  std::uint64_t a = 0, b = 0;
  std::size_t size = 0;
  friend bool operator==(const RowDigest&, const RowDigest&) = default;
};

namespace {

__extension__ typedef unsigned __int128 Wide;

// Multiplies to 128 bits and combines the upper and lower halves, so high input bits affect the
// result too. With both inputs at 2^32 the product is 2^64: the lower half is 0, the upper half 1,
// and the result 1.
std::uint64_t fold(std::uint64_t x, std::uint64_t y) {
  const Wide r = Wide(x) * y;
  return std::uint64_t(r) ^ std::uint64_t(r >> 64);
}

// Copying the bytes allows any alignment of the row's text. The word follows the machine's byte
// order, so digests are comparable in memory here but not a format to store or send.
std::uint64_t word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Two independent 64-bit lanes over 16-byte blocks (multiply-fold mixing, as fast hashes do).
RowDigest digestOf(std::string_view text) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL, k2 = 0x8ebc6af09c88c6e3ULL,
                          k3 = 0x589965cc75374cc3ULL, k4 = 0x1d8e4e27c47d124fULL;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t a = k0 ^ n, b = k3 ^ fold(n, k4);
  // The strict comparison leaves the final block to the tail step, even when it is full: 40 bytes
  // take two rounds and leave 8, 32 bytes take one round and leave 16.
  for (; n > 16; p += 16, n -= 16) {
    const std::uint64_t x = word(p), y = word(p + 8);
    a = fold(x ^ k1, y ^ a);
    b = fold(y ^ k2, x ^ b ^ k4);
  }
  // The last 1 to 16 bytes, zero-padded; the length is already mixed in.
  char tail[16] = {};
  std::memcpy(tail, p, n);
  const std::uint64_t x = word(tail), y = word(tail + 8);
  a = fold(x ^ k1 ^ a, y ^ k2);
  b = fold(y ^ k3 ^ b, x ^ k4);
  // Each half of the result mixes both lanes. The size comes from the text again because n has
  // been counted down by the loop.
  return RowDigest{fold(a ^ k0, b ^ k1), fold(b ^ k2, a ^ k3), text.size()};
}

}  // namespace

// An answer's rows by the digest of their text.
struct ExecuteWorkResultReader::Rows {
  struct Slot {
    RowDigest digest;
    MessagePtr message;  // none: an unused slot
    bool used() const { return message != nullptr; }
    // Has to give the same value that find and add pass for the digest, or a stored row would be
    // looked for in the wrong place.
    std::size_t hash() const { return std::size_t(digest.a); }
  };
  OpenTable<Slot> table;

  // Points at the message inside the table, so the caller should copy the shared pointer before
  // the table changes. Null means that no row with this text was seen.
  const MessagePtr* find(const RowDigest& d) const {
    const Slot* slot = table.find(std::size_t(d.a), [&d](const Slot& s) { return s.digest == d; });
    return slot ? &slot->message : nullptr;
  }
  // A repeated row keeps its first message.
  void add(const RowDigest& d, const MessagePtr& message) {
    table.findOrAdd(std::size_t(d.a), [&d](const Slot& s) { return s.digest == d; }, [&] { return Slot{d, message}; });
  }
};

namespace {

// Bounds the memory held by ExecuteWorkResultReader: reading a ninth folder drops the one whose
// rows were stored longest ago.
constexpr std::size_t kRememberedFolders = 8;

// The answer's list: each row read, or shared from the previous answer when its text is the same.
std::vector<MessagePtr> readRows(answer::Reader& r, const answer::Path& path,
                                 const ExecuteWorkResultReader::Rows* previous,
                                 ExecuteWorkResultReader::Rows* next) {
  r.beginArray(path);
  std::vector<MessagePtr> out;
  std::size_t k = 0;
  for (bool first = true; r.nextElement(first); ++k) {
    // Takes the row's raw text first, so that a known row costs a digest and a lookup instead of a
    // full read. The comparison is by bytes: a row with the same values in another key order or
    // spacing is read anew.
    const auto text = r.skipUnchecked();
    const auto digest = digestOf(text);
    MessagePtr message;
    // Sharing the pointer means that an unchanged row yields the very same Message object as
    // before, which must therefore not be modified through either list.
    if (previous)
      if (const auto* known = previous->find(digest)) message = *known;
    if (!message) {
      // The row gets a reader of its own, limited to its text, while the path still carries its
      // index in the whole list.
      answer::Reader row(text);
      auto read = std::make_shared<Message>();
      answer::readMessage(row, *read, path.element(k));
      if (!row.atEnd()) row.corrupt("text after a list row");
      message = std::move(read);
    }
    // Reused rows are recorded as well as new ones; otherwise a row would be shared with one
    // following answer and read again at the one after that.
    if (next) next->add(digest, message);
    out.push_back(std::move(message));
  }
  return out;
}

// Small values are read by the JSON library; the list is read row by row.
ExecuteWorkResult readAnswer(std::string_view json, const ExecuteWorkResultReader::Rows* previous,
                             ExecuteWorkResultReader::Rows* next) {
  CoreStoreCodec::requireValue(json);
  answer::Reader r(json);
  const answer::Path top;
  const auto small = [](std::string_view text) {
    try {
      return In::parse(text);
    } catch (const nlohmann::json::exception& e) {
      throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(), e.what());
    }
  };
  // Small fields are collected here and checked only after the whole text has been read, so the
  // order of keys in the answer does not matter.
  In o = In::object();
  In summaryValues = In::object();
  bool hasSummary = false, summaryIsNull = false, messagesSeen = false, messagesNull = false;
  std::vector<MessagePtr> messages;
  const answer::Path summaryPath = top.child("summary");
  const answer::Path messagesPath = summaryPath.child("messages");
  // The value is stepped over and the text after it checked before the wrong type is reported, so
  // trailing text is told first.
  if (r.peek() != '{') {
    r.skip();
    if (!r.atEnd()) r.corrupt("text after the answer");
    mismatch(std::string(), "an object");
  }
  r.beginObject(top);
  std::string_view key;
  for (bool first = true; r.nextKey(first, key);) {
    if (key != "summary") {
      // The key is only a view, so it is copied before the reader moves past the value.
      const std::string name(key);
      o[name] = small(r.skip());
      continue;
    }
    hasSummary = true;
    summaryIsNull = r.takeNull();
    if (summaryIsNull) continue;
    if (r.peek() != '{') mismatch("summary", "an object");
    r.beginObject(summaryPath);
    // A repeated summary starts over, so the last one decides. Without resetting the two flags, a
    // later summary lacking its messages would pass on the strength of the earlier one.
    summaryValues = In::object();
    messagesSeen = messagesNull = false;
    for (bool inner = true; r.nextKey(inner, key);) {
      if (key != "messages") {
        const std::string name(key);
        summaryValues[name] = small(r.skip());
        continue;
      }
      messagesSeen = true;
      messagesNull = r.takeNull();
      if (messagesNull) continue;
      if (r.peek() != '[') mismatch("summary.messages", "an array");
      if (next) {
        // The new table starts with room based on the folder's last answer plus an eighth: 800
        // earlier rows give 900. A first answer starts from 0.
        const std::size_t before = previous ? previous->table.size() : 0;
        next->table.reset(before + before / 8);
      }
      messages = readRows(r, messagesPath, previous, next);
    }
  }
  if (!r.atEnd()) r.corrupt("text after the answer");

  ExecuteWorkResult out;
  const auto& outcome = required(o, "outcome", "");
  if (!outcome.is_object()) mismatch("outcome", "an object");
  const std::string op = "outcome.";
  out.outcome.upserts = unsignedNumber<std::uint32_t>(outcome, "upserts", op);
  out.outcome.removals = unsignedNumber<std::uint32_t>(outcome, "removals", op);
  out.outcome.syncTokenReset = boolean(outcome, "syncTokenReset", op);
  out.outcome.hadChanges = boolean(outcome, "hadChanges", op);
  out.outcome.scheduleBodyPrefetch = boolean(outcome, "scheduleBodyPrefetch", op);
  out.outcome.listReadyUpserts = unsignedNumber<std::uint32_t>(outcome, "listReadyUpserts", op);
  out.outcome.pendingHydrateCount = unsignedNumber<std::uint32_t>(outcome, "pendingHydrateCount", op);
  out.outcome.hydratedCount = unsignedNumber<std::uint32_t>(outcome, "hydratedCount", op);
  if (hasSummary && !summaryIsNull) {
    const std::string sp = "summary.";
    // The message list never enters summaryValues, so required cannot check it. The two flags
    // recorded while reading give the same errors for an absent and for a null list.
    if (!messagesSeen) throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, sp + "messages", "key not found");
    if (messagesNull) throw JsonDecodeError(JsonDecodeError::Kind::valueNotFound, sp + "messages", "value is null");
    RefreshSummary s;
    s.messages = std::move(messages);
    const auto& removed = array(summaryValues, "removedProviderMessageIds", sp);
    for (const auto& id : removed) {
      if (!id.is_string()) mismatch(sp + "removedProviderMessageIds", "strings");
      s.removedProviderMessageIds.push_back(id.get<std::string>());
    }
    s.nextSyncToken = optionalText(summaryValues, "nextSyncToken", sp);
    s.messageCount = signedNumber(summaryValues, "messageCount", sp);
    s.hadChanges = boolean(summaryValues, "hadChanges", sp);
    s.scheduleBodyPrefetch = boolean(summaryValues, "scheduleBodyPrefetch", sp);
    // This field may be absent, which reads as false. If it is present it must be a boolean, and
    // null is an error.
    s.reloadList = summaryValues.contains("reloadList") && boolean(summaryValues, "reloadList", sp);
    out.summary = std::move(s);
  }
  out.affectedMailboxIds = decodeRecordArray<MailboxID>(array(o, "affectedMailboxIds", ""));
  return out;
}

}  // namespace

// With no tables to compare with or to fill, this reads each row in full and remembers nothing
// between calls.
ExecuteWorkResult decodeExecuteWorkResult(std::string_view json) { return readAnswer(json, nullptr, nullptr); }

ExecuteWorkResultReader::ExecuteWorkResultReader() = default;
ExecuteWorkResultReader::~ExecuteWorkResultReader() = default;

// The lock covers only the lookup and the final update, so a long read does not hold up other
// folders. The shared pointer keeps the previous rows alive if another call replaces them
// meanwhile. When reading throws, the remembered rows stay as they were.
ExecuteWorkResult ExecuteWorkResultReader::read(const MailboxID& mailboxId, tovrin_bindings::CoreText json) {
  std::shared_ptr<const Rows> previous;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, rows] : recent_)
      if (id == mailboxId) previous = rows;
  }
  auto next = std::make_shared<Rows>();
  auto out = readAnswer(json.view(), previous.get(), next.get());
  // Read: the core's buffer goes before the list moves on.
  json = tovrin_bindings::CoreText();
  // An answer without rows leaves the folder's last rows in place: they may come again.
  if (next->table.size() == 0) return out;
  std::lock_guard guard(lock_);
  // The folder's own entry goes before the limit is checked, so reading one of eight remembered
  // folders again pushes out no other. Appending at the end keeps the list ordered by last update,
  // with the oldest entry in front.
  std::erase_if(recent_, [&](const auto& entry) { return entry.first == mailboxId; });
  if (recent_.size() >= kRememberedFolders) recent_.erase(recent_.begin());
  recent_.emplace_back(mailboxId, std::move(next));
  return out;
}

EwsFolderHierarchySyncResult decodeEwsFolderHierarchyResult(std::string_view json) {
  const auto o = parseObject(json);
  EwsFolderHierarchySyncResult out;
  const auto& changes = array(o, "changes", "");
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const auto& c = changes[k];
    const std::string path = "changes[" + std::to_string(k) + "].";
    if (!c.is_object()) mismatch(path, "an object");
    EwsFolderHierarchyChange change;
    change.changeType = text(c, "changeType", path);
    change.folderId = text(c, "folderId", path);
    // A change may come without a mailbox, either absent or null, while its type and folder id are
    // required.
    if (const auto* m = optional(c, "mailbox")) change.mailbox = decodeRecordValue<Mailbox>(*m);
    out.changes.push_back(std::move(change));
  }
  out.nextSyncToken = text(o, "nextSyncToken", "");
  return out;
}

namespace {

// The first key, else (absent or null) the second; nullptr when both are.
const In* eitherKey(const In& o, const char* first, const char* second) {
  if (const auto* v = optional(o, first)) return v;
  return optional(o, second);
}

}  // namespace

// All top-level keys may be absent or null, in which case the page keeps its default for that
// field. A value of the wrong type still throws. Most keys are accepted in two spellings, and the
// camel-case one wins when both hold a value.
CoreEwsSyncPage decodeCoreEwsSyncPage(std::string_view json) {
  const auto o = parseObject(json);
  CoreEwsSyncPage page;
  if (const auto* messages = optional(o, "messages")) {
    if (!messages->is_array()) mismatch("messages", "an array");
    for (const auto& m : *messages) page.messages.push_back(decodeRecordValue<Message>(m));
  }
  if (const auto* removed = eitherKey(o, "removedItemIds", "removed_item_ids")) {
    if (!removed->is_array()) mismatch("removedItemIds", "an array");
    for (const auto& id : *removed) {
      if (!id.is_string()) mismatch("removedItemIds", "strings");
      page.removedItemIds.push_back(id.get<std::string>());
    }
  }
  if (const auto* changes = eitherKey(o, "readFlagChanges", "read_flag_changes")) {
    if (!changes->is_array()) mismatch("readFlagChanges", "an array");
    for (std::size_t k = 0; k < changes->size(); ++k) {
      const auto& c = (*changes)[k];
      const std::string path = "readFlagChanges[" + std::to_string(k) + "].";
      if (!c.is_object()) mismatch(path, "an object");
      // Unlike the page's own keys, both parts of a read-flag change are required: an entry
      // without its item or its state fails the whole page instead of being skipped.
      const auto* itemId = eitherKey(c, "itemId", "item_id");
      if (!itemId) throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, path + "item_id", "key not found");
      if (!itemId->is_string()) mismatch(path + "itemId", "a string");
      const auto* isRead = eitherKey(c, "isRead", "is_read");
      if (!isRead) throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, path + "is_read", "key not found");
      if (!isRead->is_boolean()) mismatch(path + "isRead", "a boolean");
      page.readFlagChanges.push_back({itemId->get<std::string>(), isRead->get<bool>()});
    }
  }
  if (const auto* token = eitherKey(o, "provisionalNextToken", "provisional_next_token")) {
    if (!token->is_string()) mismatch("provisionalNextToken", "a string");
    page.provisionalNextToken = token->get<std::string>();
  }
  if (const auto* isLast = eitherKey(o, "isLast", "is_last")) {
    if (!isLast->is_boolean()) mismatch("isLast", "a boolean");
    page.isLast = isLast->get<bool>();
  }
  return page;
}

// An empty token in the page means that none was given, so the caller's token is carried on;
// without that either, the result holds a default token.
ExchangeMailSyncPage CoreEwsSyncPage::asExchangePage(const std::optional<SyncToken>& fallbackToken) const {
  SyncToken token{provisionalNextToken};
  if (provisionalNextToken.empty()) token = fallbackToken.value_or(SyncToken{});
  return {messages, removedItemIds, readFlagChanges, std::move(token), isLast};
}

// Accounts sit under a key of the outer object even when there are none, giving {"accounts":[]}.
std::string encodeCalendarConfigureSnapshot(const CalendarConfigureSnapshot& snapshot) {
  Out accounts = Out::array();
  for (const auto& a : snapshot.accounts) {
    Out e = Out::object();
    e["accountId"] = record(a.accountId);
    e["accountEmail"] = a.accountEmail;
    e["providerType"] = std::string(rawValue(a.providerType));
    e["visibleCalendarIds"] = a.visibleCalendarIds;
    e["hiddenCalendarIds"] = a.hiddenCalendarIds;
    accounts.push_back(std::move(e));
  }
  Out o = Out::object();
  o["accounts"] = std::move(accounts);
  return dump(o);
}

std::string encodeCalendarExecuteRequest(const CalendarExecuteAccountRequest& request) {
  Out item = Out::object();
  item["accountId"] = record(request.item.accountId);
  item["trigger"] = request.item.trigger;
  // Starts as an object, so that a request without recent mutations sends {} and not null.
  Out mutations = Out::object();
  for (const auto& [id, at] : request.recentMutations) mutations[id] = formatInstant(at);
  Out o = Out::object();
  o["item"] = std::move(item);
  o["recentMutations"] = std::move(mutations);
  o["workingBaseline"] = Out::parse(toJsonArray(request.workingBaseline));
  return dump(o);
}

CalendarExecuteAccountResult decodeCalendarExecuteResult(std::string_view json) {
  const auto o = parseObject(json);
  CalendarExecuteAccountResult out;
  out.events = decodeRecordArray<CalendarEvent>(array(o, "events", ""));
  // The way back is stricter than a plain date parse: readMutations fails the whole result at the
  // first date that is not in whole seconds.
  out.recentMutations = readMutations(required(o, "recentMutations", ""), "recentMutations");
  out.calendarLists = decodeRecordArray<CalendarListEntry>(array(o, "calendarLists", ""));
  return out;
}

// The top level is a bare array here, not an object as in the configure snapshots.
std::string encodeContactAccountSnapshots(const std::vector<ContactAccountSnapshot>& accounts) {
  Out a = Out::array();
  for (const auto& s : accounts) {
    Out e = Out::object();
    e["accountId"] = record(s.accountId);
    e["providerType"] = std::string(rawValue(s.providerType));
    a.push_back(std::move(e));
  }
  return dump(a);
}

std::vector<AccountID> decodeAccountIdList(std::string_view json) {
  // parseArray comes first so that broken text or another top-level type is reported in the same
  // way as by the other decoders, before the records themselves are read.
  return decodeRecordArray<AccountID>(parseArray(json));
}

std::vector<Contact> decodeContactList(std::string_view json) {
  return decodeRecordArray<Contact>(parseArray(json));
}

}  // namespace tovrin_app
