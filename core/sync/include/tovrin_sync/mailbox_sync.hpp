#pragma once
// Shared pieces of a folder sync: its error, its batch, protected ids and the deletion reconcile.
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tovrin_domain/mail_op.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/server_reach.hpp"
#include "tovrin_sync/sync_outcome.hpp"

namespace tovrin_sync {

using tovrin_domain::MailOpRecord;
using tovrin_domain::MailOpType;
using tovrin_domain::Message;
using tovrin_domain::MessageId;
using IdSet = std::unordered_set<std::string>;

// A folder sync failed in the store or at the provider; what() is "store: ..." or "provider: ...".
class SyncError : public std::runtime_error {
 public:
  enum class Kind { Store, Provider };

  static SyncError store(const tovrin_store::StoreError& e) { return SyncError(Kind::Store, std::string("store: ") + e.what()); }
  static SyncError provider(const tovrin_domain::ProviderError& e) {
    SyncError error(Kind::Provider, "provider: " + e.user_facing_description());
    if (ServerReach::not_reached(e)) error.not_reached_ = e;
    return error;
  }
  Kind kind() const noexcept { return kind_; }
  // The provider's failure when it says the server was not reached or did not answer in time.
  const std::optional<tovrin_domain::ProviderError>& server_not_reached() const noexcept { return not_reached_; }

 private:
  SyncError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
  std::optional<tovrin_domain::ProviderError> not_reached_;
};

struct MailboxSyncBatch {
  std::vector<Message> messages;
  std::vector<std::string> removed_provider_message_ids;
  std::optional<std::string> next_sync_token;
  SyncOutcome outcome;
  // Provider ids of the messages the run wrote (may repeat); filled by the pipeline's change run.
  std::vector<std::string> changed_provider_message_ids;
  // Folders the written messages were in before and are not now (mail a label's run finds
  // out of the inbox); may repeat.
  std::vector<MailboxId> left_mailbox_ids;
};

// Ids named by the queued operations of the given types (payload "providerMessageId",
// "messageId"."providerMessageId", else the dedup key), trimmed.
IdSet provider_message_ids_from_ops_public(const std::vector<MailOpRecord>& ops, const std::set<MailOpType>& types);

// The same ids of the operations still waiting to run: one refused for good (the queue sets it
// aside unrun) protects no local copy.
IdSet protecting_op_ids(const std::vector<MailOpRecord>& ops, const std::set<MailOpType>& types);

// Deletes the folder's stored messages that a complete server listing lacks, sparing protected
// ids. An empty server listing deletes nothing: it cannot be told from a failed one.
std::vector<MessageId> reconcile_local_deletions_against_server_ids(tovrin_store::MailStore& store,
                                                                    const MailboxId& mailbox, const IdSet& server_ids,
                                                                    const IdSet& protected_ids,
                                                                    const std::vector<Message>* stored = nullptr);

class MailboxSyncService {
 public:
  explicit MailboxSyncService(tovrin_store::MailStore& store) : store_(store) {}
  // Throws SyncError (store kind).
  std::vector<MessageId> reconcile_local_deletions(const AccountId& account, const MailboxId& mailbox,
                                                   const IdSet& server_ids);

 private:
  tovrin_store::MailStore& store_;
};

}  // namespace tovrin_sync
