// List merge, de-duplication and Exchange identities.
#include "tovrin_app_model/mail_lists.hpp"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tovrin_app {

namespace {

// The result is a view into the argument's characters, so it must not outlive them.
std::string_view trimmed(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool emptyText(const std::optional<std::string>& s) { return !s || s->empty(); }

// The account is part of the key because two accounts may use the same provider id. A blank id
// gives no key, so messages without one are not taken for duplicates of each other.
std::optional<std::string> providerIdKey(const Message& m) {
  const auto id = trimmed(m.providerMessageId);
  if (id.empty()) return std::nullopt;
  return m.accountId.uuidString() + "|" + std::string(id);
}

}  // namespace

namespace EwsItemIdentity {

// Reads both spellings of an Exchange id: "ewsitem:ABC" gives "ABC", while a rest starting with
// eyJ must be Base64 of a JSON object whose "i" member is the id. A rest of the second kind that
// fails to decode gives nothing; it is not taken as a plain id.
std::optional<std::string> itemId(std::string_view providerMessageId) {
  // Unicode white space around ids does not occur in practice; QString trims it all the same.
  const QString text = QString::fromUtf8(providerMessageId.data(), static_cast<qsizetype>(providerMessageId.size())).trimmed();
  const QString prefix = QStringLiteral("ewsitem:");
  if (!text.startsWith(prefix)) return std::nullopt;
  const QString rest = text.mid(prefix.size());
  if (rest.startsWith(QStringLiteral("eyJ"))) {
    const auto decoded = QByteArray::fromBase64Encoding(rest.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
      if (!it.value().isString()) return std::nullopt;  // an object of texts only
    // A missing "i" reads as an empty string, so the next check covers that case too.
    const QString id = object.value(QStringLiteral("i")).toString();
    if (id.isEmpty()) return std::nullopt;
    return id.toStdString();
  }
  if (rest.isEmpty()) return std::nullopt;
  return rest.toStdString();
}

std::string stableProviderMessageId(std::string_view itemId) { return "ewsitem:" + std::string(itemId); }

// Built from the decoded item id, so the plain and the encoded spelling of one item in one account
// give the same key.
std::optional<std::string> dedupeKey(const Message& message) {
  const auto id = itemId(message.providerMessageId);
  if (!id) return std::nullopt;
  return message.accountId.uuidString() + "|ews:" + *id;
}

// A snippet or attachment alone does not count as a body.
bool hasHydratedBody(const Message& m) {
  if (m.bodyHtml && !m.bodyHtml->empty()) return true;
  if (!emptyText(m.bodyPlain)) return true;
  return m.rawRFC822 && !m.rawRFC822->empty();
}

// A body outweighs the date: an older copy with a body beats a newer one without. If both or
// neither have one, the later receivedAt wins, and a tie stays with the kept copy. The result
// refers to one of the arguments.
const Message& preferRicherDuplicate(const Message& kept, const Message& other) {
  const bool a = hasHydratedBody(kept);
  const bool b = hasHydratedBody(other);
  if (a != b) return a ? kept : other;
  return kept.receivedAt >= other.receivedAt ? kept : other;
}

}  // namespace EwsItemIdentity

// The stored copy wins wherever it has content; memory only fills its gaps. Fields not named here,
// such as the flags, stay as stored.
Message mergeHeavyMessagePayload(const Message& inMemory, Message stored) {
  if ((!stored.bodyHtml || stored.bodyHtml->empty()) && inMemory.bodyHtml && !inMemory.bodyHtml->empty())
    stored.bodyHtml = inMemory.bodyHtml;
  if (emptyText(stored.bodyPlain) && !emptyText(inMemory.bodyPlain)) stored.bodyPlain = inMemory.bodyPlain;
  if ((!stored.rawRFC822 || stored.rawRFC822->empty()) && inMemory.rawRFC822 && !inMemory.rawRFC822->empty())
    stored.rawRFC822 = inMemory.rawRFC822;
  else if (!stored.rawRFC822 && inMemory.rawRFC822)
    stored.rawRFC822 = inMemory.rawRFC822;  // an empty one: the source is in the store
  if (emptyText(stored.snippet) && !emptyText(inMemory.snippet)) stored.snippet = inMemory.snippet;
  if (stored.attachments.empty() && !inMemory.attachments.empty()) stored.attachments = inMemory.attachments;
  // The two markers only ever go from false to true in a merge, and having attachments is itself
  // enough to confirm their metadata.
  stored.storeHasBodyPayload = stored.storeHasBodyPayload || inMemory.storeHasBodyPayload;
  if (inMemory.attachmentMetadataConfirmed || !stored.attachments.empty()) stored.attachmentMetadataConfirmed = true;
  return stored;
}

// The store decides which messages are listed and in what order. One held only in memory is not
// added here.
std::vector<Message> mergeStoreListWithInMemoryHydration(const std::vector<Message>* existing,
                                                         std::vector<Message> storeList) {
  if (!existing || existing->empty()) return storeList;
  // With an id held twice in memory the first copy serves.
  std::unordered_map<MessageID, const Message*> byId;
  byId.reserve(existing->size());
  // The pointers refer into the existing list, which stays unchanged while they are used.
  for (const auto& m : *existing) byId.emplace(m.id, &m);
  for (auto& m : storeList) {
    const auto it = byId.find(m.id);
    if (it != byId.end()) m = mergeHeavyMessagePayload(*it->second, std::move(m));
  }
  return storeList;
}

// Applies three tests in turn: Exchange item, message id, provider id. The first copy keeps its
// place in the list; only a richer Exchange duplicate may take that place over.
std::vector<Message> dedupeMessagesForList(std::vector<Message> list) {
  std::vector<Message> out;
  out.reserve(list.size());
  std::unordered_set<MessageID> seenIds;
  std::unordered_set<std::string> seenProviderKeys;
  std::unordered_map<std::string, Message> byExchangeKey;
  // Kept messages are moved, not copied: a folder's list can be large.
  for (auto& m : list) {
    if (const auto key = EwsItemIdentity::dedupeKey(m)) {
      const auto it = byExchangeKey.find(*key);
      if (it != byExchangeKey.end()) {
        const Message& kept = it->second;
        const Message& preferred = EwsItemIdentity::preferRicherDuplicate(kept, m);
        if (preferred.id == kept.id) continue;
        // Copied first, because kept refers to the map entry that the next line overwrites.
        const MessageID replacedId = kept.id;
        it->second = m;
        // The richer copy goes into the slot of the one it replaces, so the list neither grows nor
        // holds the item twice.
        const auto place = std::find_if(out.begin(), out.end(), [&](const Message& o) { return o.id == replacedId; });
        if (place != out.end()) *place = m;
        continue;
      }
      // The map needs a copy of its own, since m is moved into the output below.
      byExchangeKey.emplace(*key, m);
    }
    if (!seenIds.insert(m.id).second) continue;
    if (const auto key = providerIdKey(m); key && !seenProviderKeys.insert(*key).second) continue;
    out.push_back(std::move(m));
  }
  return out;
}

// Gives an id only when its spelling differs from the plain one: "ewsitem:ABC" gives nothing, an
// encoded id gives "ewsitem:" and its decoded item id. Other providers' ids give nothing.
std::optional<MessageID> canonicalMessageIdForStoreHydration(const MessageID& id) {
  const auto item = EwsItemIdentity::itemId(id.providerMessageId);
  if (!item) return std::nullopt;
  const std::string canonical = EwsItemIdentity::stableProviderMessageId(*item);
  if (canonical == id.providerMessageId) return std::nullopt;
  return MessageID(id.accountId, canonical);
}

// The id as given comes first, so a lookup in this order tries the exact spelling before the plain
// one.
std::vector<MessageID> storeLookupIds(const MessageID& id) {
  std::vector<MessageID> ids{id};
  if (auto canonical = canonicalMessageIdForStoreHydration(id)) ids.push_back(*canonical);
  return ids;
}

std::vector<Message> mergedNewestFirst(const std::vector<MessageList>& lists) {
  std::vector<Message> all;
  std::size_t total = 0;
  for (const auto& l : lists)
    if (l) total += l->size();
  all.reserve(total);
  for (const auto& l : lists)
    if (l) all.insert(all.end(), l->begin(), l->end());
  // The sort is stable: messages with the same time keep the order of their lists, which also
  // decides the copy that de-duplication meets first.
  std::stable_sort(all.begin(), all.end(), [](const Message& a, const Message& b) { return a.receivedAt > b.receivedAt; });
  // A single list is returned sorted but not de-duplicated.
  if (lists.size() <= 1) return all;
  return dedupeMessagesForList(std::move(all));
}

}  // namespace tovrin_app
