#pragma once
// Brings one folder up to date through the account's generic mail provider.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_providers_common/traits.hpp"
#include "tovrin_sync/mailbox_sync.hpp"
#include "tovrin_sync/reconcile_policy.hpp"

namespace tovrin_sync {

// How many bodies a run fetches for messages the list waits for: up to `limit`, `batch` to a
// server request; the next request goes out while the batch before it is written to the store
// (on a thread of the run's own, joined before the run returns; as many side by side as the
// provider serves at once), and at most that many batches wait beside the one being written.
// With a `budget` a later request goes out only while the run's hydration has taken less than
// it; what is left waits for the next run. A folder's first run
// (no position yet) makes one request. With `bytes`, the requests are sized by the sizes the
// provider reports for the messages (one question a run): as many as add up to `bytes`, at most
// `most`, and a larger message alone; a message without a reported size counts as a `batch`th
// of `bytes`.
struct HydrationBounds {
  std::uint32_t limit = 0;
  std::uint32_t batch = 24;
  std::optional<std::chrono::milliseconds> budget;
  std::uint64_t bytes = 0;
  std::uint32_t most = 0;
  HydrationBounds() = default;
  // A plain count: up to `limit` bodies, in requests of 24 at most.
  HydrationBounds(std::uint32_t limit) : limit(limit) {}  // NOLINT(google-explicit-constructor)
  HydrationBounds(std::uint32_t limit, std::uint32_t batch, std::optional<std::chrono::milliseconds> budget)
      : limit(limit), batch(batch), budget(budget) {}
  HydrationBounds(std::uint32_t limit, std::uint32_t batch, std::optional<std::chrono::milliseconds> budget,
                  std::uint64_t bytes, std::uint32_t most)
      : limit(limit), batch(batch), budget(budget), bytes(bytes), most(most) {}
};

// Throws SyncError. The folder's next token is saved only after every change it covers is stored.
MailboxSyncBatch run_mailbox_fetch_pipeline(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                                            const tovrin_providers_common::MailProvider& provider,
                                            const MailboxId& mailbox, const HydrationBounds& hydration,
                                            ProviderType provider_type, const Clock& clock = system_clock());
// The same run for callers that use only its outcome: the folder's display list is not read
// (on a large folder that read costs more than the rest of the run).
SyncOutcome run_mailbox_fetch_pipeline_outcome(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                                               const tovrin_providers_common::MailProvider& provider,
                                               const MailboxId& mailbox, const HydrationBounds& hydration,
                                               ProviderType provider_type, const Clock& clock = system_clock());

// What a run left for the folder's next run: the bodies of the first batch its time left, asked
// for while it wrote its last ones, or that its listing goes on. The next run writes the bodies
// first, without asking again, where they are the first it would ask for at the same position;
// else they are dropped.
struct CarriedBodies {
  MailboxId mailbox;
  std::string position;           // the folder's sync token the run stored
  std::vector<Message> messages;  // in list order
  // The run left the folder's listing unfinished at `position`: the next run asks for the page
  // after its first beside it.
  bool listing_goes_on = false;
};

// The same run answering what it changed instead of the list: its outcome, the ids it removed,
// and in `changed_provider_message_ids` the ids it wrote (listing stubs and fetched bodies).
// With `carried`, the bodies the run before left there are taken (written, or dropped), and the
// bodies this run fetches for the next are left there.
MailboxSyncBatch run_mailbox_fetch_pipeline_changes(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                                                    const tovrin_providers_common::MailProvider& provider,
                                                    const MailboxId& mailbox, const HydrationBounds& hydration,
                                                    ProviderType provider_type, const Clock& clock = system_clock(),
                                                    std::optional<CarriedBodies>* carried = nullptr);

// Flag changes made here that the server may not have yet (queued or running operations): a
// listing read before one reached the server must not write the old flags back.
struct PendingFlagChanges {
  IdSet message_ids;    // provider ids with a flag change waiting: their stored flags stay
  IdSet mark_all_read;  // provider folder ids with a mark-all-read waiting: read messages stay read
  void add(const PendingFlagChanges& other);
};
// Operations refused for good are left out: they will never reach the server.
PendingFlagChanges pending_flag_changes(const std::vector<MailOpRecord>& ops);

Message merge_sync_stub(const Message& incoming, const Message& existing, const PendingFlagChanges& pending = {});
// Each message normalised and merged over its stored copy (merge_sync_stub); throws StoreError.
// `left`, when given, gains the folders a stored copy was in and its merged copy is not.
std::vector<Message> merge_with_stored_copies(tovrin_store::MailStore& store, const std::vector<Message>& messages,
                                              const PendingFlagChanges& pending = {},
                                              std::vector<MailboxId>* left = nullptr);
// Throws StoreError; writes the whole batch in one transaction, which also reads the flag changes
// then pending (with `earlier`, those pending before the listing was read), so a change
// committed meanwhile is either seen or waits for the write.
std::uint32_t upsert_sync_messages(tovrin_store::MailStore& store, const std::vector<Message>& messages,
                                   const PendingFlagChanges& earlier = {}, std::vector<MailboxId>* left = nullptr);
std::vector<std::string> apply_provider_removals(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                                 const std::vector<std::string>& removed_ids);

bool is_graph_sync_state_expired(const tovrin_domain::ProviderError& error);
bool is_eas_invalid_sync_collection_error(const tovrin_domain::ProviderError& error);
// The IMAP provider's answer for a folder the server renumbered (a new UIDVALIDITY): the run
// refuses the queued operations on the folder's old ids, drops the local copies that no other
// operation protects and starts a full sync.
bool is_imap_folder_renumbered(const tovrin_domain::ProviderError& error);

// Whether a pending operation protects this id: exact, or for Exchange ids ("ewsitem:", "ewsid:")
// the same item under another of its id forms.
bool provider_id_matches_pending_suppression(std::string_view id, const IdSet& ids);
// Whether a server-reported removal names this stored id: exact, or by the part after the last ':'.
bool provider_id_matches_removal(std::string_view id, const IdSet& ids);
std::vector<Message> filter_sync_messages_excluding_pending_deletes(std::vector<Message> messages,
                                                                    const IdSet& protected_ids);

}  // namespace tovrin_sync
