#include "tovrin_sync/ews_mailbox_sync.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_store/pending_bodies.hpp"
#include "tovrin_sync/ews_dedupe.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_sync_window.hpp"
#include "error_scope.hpp"

namespace tovrin_sync {

namespace identity = tovrin_providers_common::ews_item_identity;
using tovrin_domain::MessageFlag;
using tovrin_domain::ProviderError;
using tovrin_store::StoreError;

namespace {

using detail::at_provider;
using detail::in_store;

bool contains_ascii_lower(std::string_view text, std::string_view needle) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower.find(needle) != std::string::npos;
}

// The ids the items are stored under: only those rows are read, never the whole folder.
std::vector<std::string> stable_ids(const std::vector<std::string>& item_ids) {
  std::vector<std::string> out;
  out.reserve(item_ids.size());
  for (const auto& id : item_ids) out.push_back(identity::stable_provider_message_id(id));
  return out;
}

SyncOutcome run_page_loop(const std::optional<std::string>& token, tovrin_store::MailStore& store,
                          EwsMailboxPagePort& port, const MailboxId& mailbox, const PendingFlagChanges& pending,
                          const Clock& clock) {
  SyncOutcome outcome;
  outcome.sync_token_reset = !token;
  outcome.had_changes = !token;
  std::optional<std::string> current = token;
  for (int pages = 0; pages < kEwsMaxPagesPerRun; ++pages) {
    auto page = at_provider([&] { return port.sync_mailbox_page(mailbox, current); });
    in_store([&] {
      if (!page.removed_item_ids.empty()) {
        const auto ids = message_ids_matching_deleted_items(
            page.removed_item_ids, store.list_messages_named(mailbox, stable_ids(page.removed_item_ids)));
        if (!ids.empty()) {
          store.delete_messages(ids);
          outcome.removals = saturating_add(outcome.removals, ids.size());
        }
      }
      if (!page.messages.empty()) {
        const auto cutoff = effective_mail_sync_cutoff(store, mailbox.account_id, ProviderType::exchangeEws, clock);
        const auto kept = filter_messages_for_sync_window(std::move(page.messages), cutoff);
        if (!kept.empty()) {
          batch_upsert_preserving_metadata(store, kept, pending);
          outcome.upserts = saturating_add(outcome.upserts, kept.size());
        }
      }
      if (!page.read_flag_changes.empty()) apply_read_flag_changes(store, mailbox, page.read_flag_changes, pending);
    });
    // The page's changes are stored; only now may its sync state move the folder on.
    if (page.provisional_next_token.empty()) {
      // No sync state came back: keep the last good one rather than restart the folder from
      // nothing, and stop, since asking again with the same state would repeat this page.
      break;
    }
    in_store([&] { store.save_sync_token(mailbox, page.provisional_next_token); });
    current = page.provisional_next_token;
    if (page.is_last) break;
  }
  return outcome;
}

// Returns (made ready, still pending); messages the server no longer has are removed and
// counted in `removed`.
std::pair<std::uint32_t, std::uint32_t> hydrate_ews_pending_messages(tovrin_store::MailStore& store,
                                                                     EwsMailboxPagePort& port,
                                                                     const MailboxId& mailbox, std::uint32_t& removed) {
  const auto pending = in_store([&] {
    return tovrin_store::list_bodies_pending_list_display(store, mailbox,
                                                          static_cast<std::int32_t>(kEwsHydrationLimit));
  });
  // GetItem answers the source as base64 text, within the largest answer taken.
  const std::uint64_t held = tovrin_providers_common::net::max_response_bytes() / 4 * 3;
  std::uint32_t hydrated = 0;
  std::vector<std::string> gone;
  for (const auto& message : pending) {
    const MessageId stored_id{message.id.account_id, message.provider_message_id};
    if (message.size_bytes && *message.size_bytes > held) {
      in_store([&] { store.mark_messages_too_large({{stored_id, *message.size_bytes}}); });
      hydrated = saturating_add(hydrated, 1);  // its row changes all the same
      continue;
    }
    Message fetched;
    try {
      fetched = port.fetch_message(message.id);
    } catch (const tovrin_providers_common::MessageGone&) {
      gone.push_back(message.provider_message_id);  // deleted or moved on the server meanwhile
      continue;
    } catch (const tovrin_providers_common::TooLargeToHold& e) {
      // Marked, not asked for again.
      const std::optional<std::uint64_t> size = e.size() ? e.size() : message.size_bytes;
      in_store([&] { store.mark_messages_too_large({{stored_id, size.value_or(held + 1), !size}}); });
      hydrated = saturating_add(hydrated, 1);
      continue;
    } catch (const ProviderError&) {
      continue;  // stays pending for the next run
    }
    auto stored = in_store([&] { return store.load_message(message.id); });
    Message merged = stored ? merge_sync_stub(fetched, *stored) : std::move(fetched);
    if (merged.mailbox_ids.empty()) merged.mailbox_ids = {mailbox};
    if ((merged.raw_rfc822 && !merged.raw_rfc822->empty()) || !merged.attachments.empty()) {
      merged.attachment_metadata_confirmed = true;
    }
    merged.mark_fetched_payload_complete();
    if (merged.is_ready_for_mail_list()) {
      in_store([&] { store.upsert_message(merged); });
      hydrated = saturating_add(hydrated, 1);
    }
  }
  if (!gone.empty())
    removed = saturating_add(removed, in_store([&] { return apply_provider_removals(store, mailbox, gone); }).size());
  const auto left = in_store([&] { return store.list_messages_pending_list_display(mailbox, 1); });
  return {hydrated, static_cast<std::uint32_t>(left.size())};
}

SyncOutcome finish_ews_sync(tovrin_store::MailStore& store, EwsMailboxPagePort& port, const MailboxId& mailbox,
                            ReconcilePolicy& policy, SyncOutcome outcome) {
  if (policy.should_run_full_list_reconcile(mailbox, outcome)) {
    const auto ids = at_provider([&] { return port.list_item_ids(mailbox); });
    IdSet server;
    for (const auto& id : ids) server.insert(identity::stable_provider_message_id(id));
    const auto removed = in_store([&] { return reconcile_local_deletions(store, mailbox, server); });
    outcome.removals = saturating_add(outcome.removals, removed);
    policy.mark_full_list_reconcile_completed(mailbox);
  }
  const auto [hydrated, remaining] = hydrate_ews_pending_messages(store, port, mailbox, outcome.removals);
  // The pages' stubs are listed as they are written; the bodies fetched update their rows.
  outcome.list_ready_upserts = saturating_add(saturating_add(outcome.list_ready_upserts, outcome.upserts), hydrated);
  outcome.hydrated_count = saturating_add(outcome.hydrated_count, hydrated);
  outcome.pending_hydrate_count = remaining;
  outcome.had_changes = outcome.list_ready_upserts != 0 || outcome.removals != 0 || outcome.sync_token_reset;
  outcome.schedule_body_prefetch = remaining != 0;
  try {
    collapse_ews_duplicate_messages(store, mailbox.account_id);
  } catch (const StoreError&) {
    // A later run finishes the collapse; the sync itself succeeded.
  }
  return outcome;
}

}  // namespace

IdSet pending_op_provider_message_ids(tovrin_store::MailStore& store, const AccountId& account,
                                      const std::set<MailOpType>& types) {
  return protecting_op_ids(store.fetch_pending_mail_ops_for_account(account), types);
}

std::vector<MessageId> message_ids_matching_deleted_items(const std::vector<std::string>& removed_item_ids,
                                                          const std::vector<Message>& stored) {
  if (removed_item_ids.empty()) return {};
  IdSet wanted;
  for (const auto& id : removed_item_ids) wanted.insert(identity::stable_provider_message_id(id));
  std::vector<MessageId> out;
  for (const auto& m : stored) {
    const auto id = tovrin_domain::normalize(m.provider_message_id);
    if (!id.empty() && wanted.count(id)) out.push_back(m.id);
  }
  return out;
}

void batch_upsert_preserving_metadata(tovrin_store::MailStore& store, const std::vector<Message>& messages,
                                      const PendingFlagChanges& earlier) {
  upsert_sync_messages(store, messages, earlier);
  // The sizes listed tell the body fetch which messages are too large to download.
  if (std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.size_bytes.has_value(); }))
    store.save_message_sizes(messages);
}

void apply_read_flag_changes(tovrin_store::MailStore& store, const MailboxId& mailbox,
                             const std::vector<tovrin_domain::EwsReadFlagChange>& changes,
                             const PendingFlagChanges& earlier) {
  if (changes.empty()) return;
  // The changes pending are read in the transaction that writes (see upsert_sync_messages).
  store.in_write_transaction([&] {
    auto pending = pending_flag_changes(store.fetch_pending_mail_ops_for_account(mailbox.account_id));
    pending.add(earlier);
    const bool folder_marked_read =
        pending.mark_all_read.count(tovrin_domain::normalize(mailbox.provider_mailbox_id)) != 0;
    std::vector<std::string> item_ids;
    item_ids.reserve(changes.size());
    for (const auto& change : changes) item_ids.push_back(change.item_id);
    std::unordered_map<std::string, Message> by_id;
    for (auto& m : store.list_messages_named(mailbox, stable_ids(item_ids)))
      by_id.insert_or_assign(m.provider_message_id, std::move(m));
    std::vector<Message> changed;
    for (const auto& change : changes) {
      const auto key = identity::stable_provider_message_id(change.item_id);
      if (pending.message_ids.count(key) || (folder_marked_read && !change.is_read)) continue;
      auto it = by_id.find(key);
      if (it == by_id.end()) continue;
      Message copy = it->second;
      const bool has_read = std::find(copy.flags.begin(), copy.flags.end(), MessageFlag::read) != copy.flags.end();
      if (change.is_read && !has_read) {
        copy.flags.push_back(MessageFlag::read);
      } else if (!change.is_read && has_read) {
        std::erase(copy.flags, MessageFlag::read);
      } else {
        continue;
      }
      copy.sync_read_state = change.is_read;  // the store's merge would otherwise keep the old read flag
      changed.push_back(std::move(copy));
    }
    if (!changed.empty()) store.upsert_messages(changed);
  });
}

std::uint32_t reconcile_local_deletions(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                        const IdSet& server_ids) {
  // An empty listing cannot be told from a failed one: it deletes nothing.
  if (server_ids.empty()) return 0;
  const auto protected_ids =
      pending_op_provider_message_ids(store, mailbox.account_id, {MailOpType::deleteMessage, MailOpType::moveMessage});
  std::vector<MessageId> doomed;
  // The ids alone: the rows themselves are not needed to tell what the server lacks.
  for (const auto& m : store.list_message_ids(mailbox)) {
    const auto& id = m.provider_message_id;
    if (id.empty() || server_ids.count(id)) continue;
    if (provider_id_matches_pending_suppression(id, protected_ids)) continue;
    doomed.push_back(m);
  }
  if (!doomed.empty()) store.delete_messages(doomed);
  return saturating_add(0, doomed.size());
}

SyncOutcome sync_ews_mailbox_paged(tovrin_store::MailStore& store, EwsMailboxPagePort& port, const MailboxId& mailbox,
                                   const std::optional<std::string>& token, ReconcilePolicy& policy,
                                   const Clock& clock) {
  // Flag changes pending before the pages are read hold over them even once sent.
  const auto pending =
      in_store([&] { return pending_flag_changes(store.fetch_pending_mail_ops_for_account(mailbox.account_id)); });
  std::optional<std::string> start = token;
  if (start && start->empty()) start.reset();
  std::optional<SyncOutcome> first;
  try {
    first = run_page_loop(start, store, port, mailbox, pending, clock);
  } catch (const SyncError& error) {
    const std::string text = error.what();
    if (text.find("ErrorSyncFolderNotFound") != std::string::npos) {
      in_store([&] { store.delete_mailbox(mailbox); });
      SyncOutcome gone;
      gone.sync_token_reset = true;
      gone.had_changes = true;
      return gone;
    }
    if (text.find("ErrorInvalidSyncStateData") == std::string::npos && !contains_ascii_lower(text, "sync state")) {
      throw;
    }
  }
  if (first) return finish_ews_sync(store, port, mailbox, policy, *first);
  in_store([&] { store.save_sync_token(mailbox, ""); });
  auto outcome = run_page_loop(std::nullopt, store, port, mailbox, pending, clock);
  outcome.sync_token_reset = true;
  return finish_ews_sync(store, port, mailbox, policy, outcome);
}

}  // namespace tovrin_sync
