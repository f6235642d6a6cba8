#include "tovrin_sync/mailbox_sync.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_op.hpp"

namespace tovrin_sync {

IdSet provider_message_ids_from_ops_public(const std::vector<MailOpRecord>& ops, const std::set<MailOpType>& types) {
  IdSet ids;
  for (const auto& op : ops) {
    if (!types.count(op.type)) continue;
    std::string found;
    const auto payload = nlohmann::json::parse(op.payload_json, nullptr, false);
    if (!payload.is_discarded() && payload.is_object()) {
      if (auto it = payload.find("providerMessageId"); it != payload.end() && it->is_string()) {
        found = tovrin_domain::normalize(it->get_ref<const std::string&>());
      }
      if (found.empty()) {
        if (auto mid = payload.find("messageId"); mid != payload.end() && mid->is_object()) {
          if (auto it = mid->find("providerMessageId"); it != mid->end() && it->is_string()) {
            found = tovrin_domain::normalize(it->get_ref<const std::string&>());
          }
        }
      }
    }
    if (found.empty() && op.dedup_key) found = tovrin_domain::normalize(*op.dedup_key);
    if (!found.empty()) ids.insert(std::move(found));
  }
  return ids;
}

IdSet protecting_op_ids(const std::vector<MailOpRecord>& ops, const std::set<MailOpType>& types) {
  std::vector<MailOpRecord> waiting;
  for (const auto& op : ops)
    if (!op.last_error || !mail_op::is_permanent_stored_mail_op_error(*op.last_error)) waiting.push_back(op);
  return provider_message_ids_from_ops_public(waiting, types);
}

std::vector<MessageId> reconcile_local_deletions_against_server_ids(tovrin_store::MailStore& store,
                                                                    const MailboxId& mailbox, const IdSet& server_ids,
                                                                    const IdSet& protected_ids,
                                                                    const std::vector<Message>* stored) {
  if (server_ids.empty()) return {};
  std::vector<MessageId> doomed;
  const auto consider = [&](const std::string& id, const MessageId& message) {
    if (id.empty() || server_ids.count(id)) return;
    if (provider_id_matches_pending_suppression(id, protected_ids)) return;
    doomed.push_back(message);
  };
  if (stored) {
    for (const auto& m : *stored) consider(tovrin_domain::normalize(m.provider_message_id), m.id);
  } else {
    // Ids only: a large folder's rows are never read.
    for (const auto& m : store.list_message_ids(mailbox)) consider(m.provider_message_id, m);
  }
  if (!doomed.empty()) store.delete_messages(doomed);
  return doomed;
}

std::vector<MessageId> MailboxSyncService::reconcile_local_deletions(const AccountId& account, const MailboxId& mailbox,
                                                                     const IdSet& server_ids) {
  try {
    const auto ops = store_.fetch_pending_mail_ops_for_account(account);
    const auto protected_ids = protecting_op_ids(ops, {MailOpType::deleteMessage, MailOpType::moveMessage});
    return reconcile_local_deletions_against_server_ids(store_, mailbox, server_ids, protected_ids);
  } catch (const tovrin_store::StoreError& e) {
    throw SyncError::store(e);
  }
}

}  // namespace tovrin_sync
