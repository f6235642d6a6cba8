#pragma once
// One Exchange folder brought into the store page by page (SyncFolderItems), each page applied
// before its sync state is saved.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_sync/ews_page_port.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mailbox_sync.hpp"
#include "tovrin_sync/reconcile_policy.hpp"

namespace tovrin_sync {

inline constexpr int kEwsMaxPagesPerRun = 32;
inline constexpr std::uint32_t kEwsHydrationLimit = 24;

// Throws SyncError.
SyncOutcome sync_ews_mailbox_paged(tovrin_store::MailStore& store, EwsMailboxPagePort& port, const MailboxId& mailbox,
                                   const std::optional<std::string>& token, ReconcilePolicy& policy,
                                   const Clock& clock = system_clock());

// Throws StoreError.
IdSet pending_op_provider_message_ids(tovrin_store::MailStore& store, const AccountId& account,
                                      const std::set<MailOpType>& types);
std::vector<MessageId> message_ids_matching_deleted_items(const std::vector<std::string>& removed_item_ids,
                                                          const std::vector<Message>& stored);
// Pending local flag changes hold over the page (see upsert_sync_messages).
void batch_upsert_preserving_metadata(tovrin_store::MailStore& store, const std::vector<Message>& messages,
                                      const PendingFlagChanges& earlier = {});
// A message with a pending flag change keeps its read state; a folder with a pending
// mark-all-read is not made unread.
void apply_read_flag_changes(tovrin_store::MailStore& store, const MailboxId& mailbox,
                             const std::vector<tovrin_domain::EwsReadFlagChange>& changes,
                             const PendingFlagChanges& pending);
// Deletes stored messages of the folder missing from a complete, non-empty server listing.
std::uint32_t reconcile_local_deletions(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                        const IdSet& server_ids);

}  // namespace tovrin_sync
