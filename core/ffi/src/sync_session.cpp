// CoreSyncSession: construction, hydration, mailbox and folder-list refresh, and the
// mail-operation queue.
#include "tovrin_ffi/sync_session.hpp"

#include <algorithm>
#include <utility>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_ffi/known_stores.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/ews_dedupe.hpp"
#include "tovrin_sync/folder_refresh_policy.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_sync/mail_sync_window.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::sync_bridge {

namespace d = tovrin_domain;
using tovrin_domain::ProviderError;
using tovrin_providers_common::MailProvider;
using tovrin_store::MailStore;
using tovrin_store::StoreError;
using tovrin_sync::SyncError;

namespace {

// A fixed limit handed to the fetch pipeline on each call of refresh_mailbox_json, whose callers
// cannot change it.
constexpr std::uint32_t kRefreshHydrationLimit = 24;

// T appears only in the return type, so the caller has to name it. A JsonError becomes
// parse_failed, which keeps a bad argument apart from a sync that failed.
template <class T>
T read_json_arg(std::string_view json) {
  try {
    return tovrin_wire::from_json<T>(json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
}

// Gives store failures the SyncError type, so that hydrate_message fails with one type whichever
// side broke. The auto return type also covers callables that return nothing, such as a plain
// write.
template <class F>
auto in_store(F&& f) {
  try {
    return f();
  } catch (const StoreError& e) {
    throw SyncError::store(e);
  }
}

// The provider's counterpart of in_store: a ProviderError from fetch_message becomes a SyncError
// here, and mailbox_sync_step then turns that into sync_failed.
template <class F>
auto at_provider(F&& f) {
  try {
    return f();
  } catch (const ProviderError& e) {
    throw SyncError::provider(e);
  }
}

// Hydration and mailbox refresh: their SyncError reaches the caller as SyncFailed.
template <class F>
auto mailbox_sync_step(F&& f) {
  // Only SyncError is translated, which is why hydrate_message wraps its store and provider calls
  // before their errors get this far.
  try {
    return f();
  } catch (const SyncError& e) {
    throw SyncBridgeError::sync_failed(e.what());
  }
}

// Returns the error instead of throwing it, so a call site reads "throw no_provider()" and visibly
// ends there.
SyncError no_provider() { return SyncError::provider(ProviderError::unknown("no provider")); }

// The stored message, its body fetched first when the list cannot show it yet. The fetched copy
// is merged with its row by the store's write, inside its transaction: what the person changes
// while the body is on its way (flags, folders, follow-up, category, a delete) is kept.
d::Message hydrate_message(MailStore& store, const std::shared_ptr<const MailProvider>& provider,
                           const d::AccountId& session_account, const d::MessageId& id) {
  auto stored = in_store([&] { return store.load_message(id); });
  // A message that is ready is answered before the provider is looked at, so it can be read even
  // when no provider could be built.
  if (stored && stored->is_ready_for_mail_list()) return *stored;
  // Checked before the missing row, so with neither a provider nor a row the caller is told "no
  // provider". An id of another account must not be fetched through this session's provider.
  if (!provider || id.account_id != session_account) throw no_provider();
  // Hydration completes a known row and does not add new ones: an id without a row ends here,
  // before anything is fetched.
  if (!stored) throw SyncError::provider(ProviderError::unknown("message not in store"));
  std::vector<d::Message> fetched;
  fetched.push_back(at_provider([&] { return provider->fetch_message(id); }));
  in_store([&] { return store.upsert_fetched_messages_in_order(fetched, {}, {MailStore::FetchedWrite::body}); });
  // The row is read again because the fetched copy lacks the local changes that the write merged
  // in. It may also be gone by now, which is reported as an error and not as an empty message.
  auto last = in_store([&] { return store.load_message(id); });
  if (!last) throw SyncError::provider(ProviderError::unknown("message hydration incomplete"));
  return *last;
}

// snake_case keys, unlike the other records of the interface.
std::string summary_json(const tovrin_sync::MailboxSyncBatch& batch) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("messages");
  tovrin_wire::write(w, batch.messages);
  o.key("removed_provider_message_ids");
  tovrin_wire::write(w, batch.removed_provider_message_ids);
  o.key("next_sync_token");
  tovrin_wire::write(w, batch.next_sync_token);
  o.key("message_count");
  // Taken from the length of the messages array above, while upserts and removals are the
  // outcome's own counts. A reader should not expect one to be computed from the other.
  w.uinteger(batch.messages.size());
  o.key("had_changes");
  w.boolean(batch.outcome.had_changes);
  o.key("schedule_body_prefetch");
  w.boolean(batch.outcome.schedule_body_prefetch);
  o.key("upserts");
  w.uinteger(batch.outcome.upserts);
  o.key("removals");
  w.uinteger(batch.outcome.removals);
  o.key("sync_token_reset");
  w.boolean(batch.outcome.sync_token_reset);
  o.end();
  return w.take();
}

}  // namespace

// The checks run in a fixed order and the first failure decides the error: empty path, trial open
// of the store, account id, provider type. The first two give open_failed, the others
// parse_failed. The trial store is dropped at once, since each operation opens its own.
CoreSyncSession::CoreSyncSession(std::string store_path, std::string_view account_id, std::string_view provider_type,
                                 std::shared_ptr<AccountSecretsCallback> secrets,
                                 std::shared_ptr<const SessionProviders> providers)
    : store_path_(std::move(store_path)), secrets_(std::move(secrets)), providers_(std::move(providers)) {
  // An empty name would open a private temporary database whose writes vanish.
  if (store_path_.empty()) throw SyncBridgeError::open_failed("store path is empty");
  (void)open_store();
  auto id = d::AccountId::try_parse(account_id);
  // try_parse tells only that the id is bad, so the same text goes through parse_fault to get the
  // reason for the message.
  if (!id) throw SyncBridgeError::parse_failed(d::UuidError(d::Uuid::parse_fault(account_id)).what());
  account_id_ = *id;
  // Quotes are put around the bare name so that the JSON reader can decode the enum: exchangeEws
  // is read as the JSON string "exchangeEws".
  provider_type_ = read_json_arg<d::ProviderType>("\"" + std::string(provider_type) + "\"");
}

// Returns a new store to each caller, which owns it. Failing to open is open_failed, unlike later
// store errors, which the operations report as sync_failed.
MailStore CoreSyncSession::open_store() const {
  try {
    return MailStore::open(store_path_);
  } catch (const StoreError& e) {
    throw SyncBridgeError::open_failed(e.what());
  }
}

std::shared_ptr<const MailProvider> CoreSyncSession::provider_or_none() const {
  try {
    // An id of a folder renumbered since this store's token is refused, not applied to another message.
    return known_stores::checking_numbering(providers_->mail_provider(account_id_, provider_type_, secrets_),
                                            store_path_);
  } catch (const ProviderError&) {
    // The reason is dropped here, because stored messages can still be read without a provider.
    // Callers that need one test for null and fail with no_provider.
    return nullptr;
  }
}

std::string CoreSyncSession::hydrate_message_json(std::string_view message_id_json) const {
  const auto id = read_json_arg<d::MessageId>(message_id_json);
  MailStore store = open_store();
  const auto provider = provider_or_none();
  const auto message = mailbox_sync_step([&] { return hydrate_message(store, provider, account_id_, id); });
  return tovrin_wire::to_json(message);
}

std::string CoreSyncSession::refresh_mailbox_json(std::string_view mailbox_id_json) const {
  const auto mailbox = read_json_arg<d::MailboxId>(mailbox_id_json);
  // Refused before the store is opened or a provider is built, so a mailbox of another account has
  // no effect.
  if (mailbox.account_id != account_id_) throw SyncBridgeError::parse_failed("mailbox accountId mismatch");
  MailStore store = open_store();
  const auto provider = provider_or_none();
  auto batch = mailbox_sync_step([&] {
    if (!provider) throw no_provider();
    // The account as stored decides the sync window, not the session's own type.
    const auto stored_type = tovrin_sync::account_provider_type(store, account_id_);
    return tovrin_sync::run_mailbox_fetch_pipeline(nullptr, store, *provider, mailbox, kRefreshHydrationLimit,
                                                   stored_type);
  });
  try {
    // Runs after the pipeline and over the whole account. A failure is swallowed so that it cannot
    // cost the caller the batch already in hand, and the summary is written from that batch as it
    // was before the collapse.
    tovrin_sync::collapse_ews_duplicate_messages(store, account_id_);
  } catch (const std::exception&) {
    // Duplicates are collapsed again by the next refresh.
  }
  return summary_json(batch);
}

std::string CoreSyncSession::refresh_mailboxes_json() const {
  std::shared_ptr<const MailProvider> provider;
  std::vector<d::Mailbox> remote;
  try {
    // Built directly and not through provider_or_none, so the provider's own description of a
    // failure reaches the caller. The list is fetched before the store is opened, so a failure
    // leaves the stored folders untouched.
    provider = providers_->mail_provider(account_id_, provider_type_, secrets_);
    remote = provider->list_mailboxes(account_id_);
  } catch (const ProviderError& e) {
    throw SyncBridgeError::sync_failed(e.user_facing_description());
  }
  MailStore store = open_store();
  try {
    // Receives the stored list, the new list and a way to ask the provider again. That callable
    // translates ProviderError itself, because the outer handler takes only StoreError.
    remote = tovrin_sync::confirmed_folder_list(store.list_mailboxes(account_id_), std::move(remote), [&] {
      try {
        return provider->list_mailboxes(account_id_);
      } catch (const ProviderError& e) {
        throw SyncBridgeError::sync_failed(e.user_facing_description());
      }
    });
    store.replace_mailboxes(account_id_, remote);
    // The answer is read back from the store, so the caller sees the folders as stored and not as
    // the provider sent them.
    return tovrin_wire::to_json(store.list_mailboxes(account_id_));
  } catch (const StoreError& e) {
    throw SyncBridgeError::sync_failed(e.what());
  }
}

namespace {

tovrin_sync::mail_op::MailOpReconciliationService mail_op_service(MailStore store, const d::AccountId& account,
                                                                  std::shared_ptr<const MailProvider> provider) {
  // The account is captured by value because the service keeps this callable after the function
  // returns. Any other account gets null, and so does this one when no provider could be built.
  auto lookup = [account, provider = std::move(provider)](const d::AccountId& wanted)
      -> std::shared_ptr<const MailProvider> { return wanted == account ? provider : nullptr; };
  return tovrin_sync::mail_op::MailOpReconciliationService(
      std::move(store), std::move(lookup), std::make_shared<tovrin_sync::mail_op::DefaultMailOpExecutor>());
}

std::string queue_pass_json(bool more, const std::vector<tovrin_sync::mail_op::MessageIdentityChange>& changes,
                            bool folders_changed) {
  // Built by hand: one move with changed folders gives
  // {"more":false,"movedMessages":[{"previousId":…,"currentId":…}],"foldersChanged":true}. The
  // last line closes the array in both of its branches.
  std::string out = more ? R"({"more":true,"movedMessages":[)" : R"({"more":false,"movedMessages":[)";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"previousId":)" + tovrin_wire::to_json(changes[i].previous) + R"(,"currentId":)" +
           tovrin_wire::to_json(changes[i].current) + "}";
  }
  // Only when true, so answers without folder changes stay as they were.
  return out + (folders_changed ? R"(],"foldersChanged":true})" : "]}");
}

template <class F>
auto queue_step(F&& f) {
  try {
    return f();
  } catch (const tovrin_sync::mail_op::MailOpError& e) {
    // Both handlers end in sync_failed; a StoreError is first put into a MailOpError, so its text
    // is worded like the other queue errors. The store is opened outside this step and keeps its
    // open_failed.
    throw SyncBridgeError::sync_failed(e.what());
  } catch (const StoreError& e) {
    throw SyncBridgeError::sync_failed(tovrin_sync::mail_op::MailOpError::store(e).what());
  }
}

}  // namespace

// The service lives for one call, so the moves and the folder flag it reports belong to this drain
// only. They are read after the step, once the work has been done.
std::string CoreSyncSession::drain_mail_op_queue() const {
  auto service = mail_op_service(open_store(), account_id_, provider_or_none());
  queue_step([&] { service.drain_mail_op_queue_for_account(account_id_); });
  return queue_pass_json(false, service.identity_changes(), service.folders_changed());
}

std::string CoreSyncSession::process_mail_op_queue_once() const {
  auto service = mail_op_service(open_store(), account_id_, provider_or_none());
  // The service's answer is passed on as "more", where a drain writes a constant false.
  const bool more = queue_step([&] { return service.process_mail_op_queue_once_for_account(account_id_); });
  return queue_pass_json(more, service.identity_changes(), service.folders_changed());
}

}  // namespace tovrin_ffi::sync_bridge
