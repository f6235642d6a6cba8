/*
 * Keeps local changes that are still queued from being undone by an older server answer.
 * ingestMessages reads the account's pending operations once, drops fetched messages that a queued
 * delete or move covers, and puts the locally known flags back on the rest. What remains is
 * written to the store and returned in its adjusted form, so the caller sees what was stored.
 */
#include "tovrin_app_sync/sync_ingest.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tovrin_app/json.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

// Gives nothing, rather than throwing, for a payload that does not parse or lacks a usable
// messageId, so one bad queued operation does not stop the ingest of a whole batch.
std::optional<std::string> payloadProviderId(const std::string& payloadJSON) {
  try {
    const auto payload = nlohmann::json::parse(payloadJSON);
    if (!payload.is_object() || !payload.contains("messageId")) return std::nullopt;
    return fromJson<MessageID>(payload["messageId"].dump()).providerMessageId;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> payloadFolderId(const std::string& payloadJSON) {
  try {
    const auto payload = nlohmann::json::parse(payloadJSON);
    if (!payload.is_object() || !payload.contains("mailboxId")) return std::nullopt;
    return fromJson<MailboxID>(payload["mailboxId"].dump()).providerMailboxId;
  } catch (...) {
    return std::nullopt;
  }
}

bool inFolderMarkedRead(const Message& m, const std::set<std::string>& allRead) {
  return std::any_of(m.mailboxIds.begin(), m.mailboxIds.end(),
                     [&](const MailboxID& id) { return allRead.count(id.providerMailboxId) != 0; });
}

}  // namespace

PendingLocalChanges readPendingLocalChanges(MailStore& store, const AccountID& accountId) {
  const auto batch = store.fetchAllPendingMailOps(accountId);
  PendingLocalChanges out;
  for (const auto& op : batch.ops) {
    if (op.type == MailOpType::deleteMessage || op.type == MailOpType::moveMessage) {
      if (auto id = payloadProviderId(op.payloadJSON)) out.deletes.insert(*id);
      // The dedup key counts beside the payload's id, so an operation with an unreadable payload
      // can still hide its message. Blank keys are left out.
      if (op.dedupKey) {
        const auto key = text::trimmed(*op.dedupKey);
        if (!key.empty()) out.deletes.insert(std::string(key));
      }
    } else if (op.type == MailOpType::updateFlags) {
      if (auto id = payloadProviderId(op.payloadJSON)) out.flags.insert(*id);
    } else if (op.type == MailOpType::markAllRead) {
      if (auto folder = payloadFolderId(op.payloadJSON)) out.allRead.insert(*folder);
    }
  }
  return out;
}

// Matches the whole id first, then only the part after the last colon: "INBOX:42" matches a
// pending "42" and also "Archive:42". An id without a colon matches by equality alone, so "42"
// does not match a pending "INBOX:42".
bool providerIdMatchesPendingDelete(std::string_view providerId, const std::set<std::string>& pending) {
  const std::string id(text::trimmed(providerId));
  if (id.empty()) return false;
  if (pending.count(id)) return true;
  const auto colon = id.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string tail = id.substr(colon + 1);
  if (tail.empty()) return false;
  if (pending.count(tail)) return true;
  const std::string suffix = ":" + tail;
  for (const auto& key : pending)
    if (key == tail || (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0))
      return true;
  return false;
}

std::vector<Message> ingestMessages(MailStore& store, const std::vector<Message>& messages) {
  if (messages.empty()) return {};
  // The first message's account decides which pending operations are read, so the batch must
  // belong to one account.
  const auto pending = readPendingLocalChanges(store, messages.front().accountId);
  std::vector<Message> kept;
  for (const auto& m : messages)
    if (pending.deletes.empty() || !providerIdMatchesPendingDelete(m.providerMessageId, pending.deletes))
      kept.push_back(m);
  if (kept.empty()) return {};
  std::vector<MessageID> ids;
  for (const auto& m : kept) ids.push_back(m.id);
  const auto stored = store.loadMessages(ids);
  for (auto& m : kept) {
    auto it = stored.find(m.id);
    if (it == stored.end()) continue;
    // A queued flag change replaces the server's whole flag set with the stored one. The
    // mark-all-read case below only adds the read flag, and only where the stored copy is already
    // read.
    if (pending.flags.count(m.providerMessageId)) {
      m.flags = it->second.flags;
      m.syncReadState.reset();
    } else if (it->second.flags.contains(MessageFlag::read) && inFolderMarkedRead(it->second, pending.allRead)) {
      // The server has not marked the folder yet: its unread answer is older than the request.
      m.flags.insert(MessageFlag::read);
      m.syncReadState.reset();
    }
  }
  store.upsertMessages(kept);
  return kept;
}

}  // namespace tovrin_app
