// Executing one work item and pruning an account: the half of the orchestrator that touches
// the store and the servers. The lock is never held across this work.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "tovrin_store/checkpoints.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/ews_mailbox_sync.hpp"
#include "tovrin_sync/folder_refresh_policy.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_sync_window.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_sync/server_reach.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_sync {

using tovrin_domain::ProviderError;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

namespace {

// A run fetches the bodies the list waits for, the next request on the way while the batch
// before is stored, for about a second: a large folder's first download is a few hundred runs,
// and each run's answer still shows its rows soon. The count only bounds what a run lists: on a
// fast server a second holds about 3,500 bodies, and runs of 1,900 ended in about 0.55 s of it,
// each run's fixed costs (its poll, the lists and sizes, its answer and the window's reading of
// it, the first request's wait) 60 to 160 ms of the writer's time. A run past the rows an answer
// names tells the window to read its list again instead. A
// request holds up to 4 MB of mail by the server's sizes (small mail 120 to a request and one
// commit, everyday mail about 45, a larger message alone), 24 where the sizes are unknown:
// fewer commits, full-text segments and commands for the same bodies, and memory bounded by
// the bytes, not by a count.
const HydrationBounds kHydration{3800, 24, std::chrono::milliseconds(1000), 4u << 20, 120};

// The most rows an answer names (see execute_work_item); a run that stores more has the list read again.
constexpr std::size_t kAnswerRowsAtMost = 2000;

template <class F>
auto store_step(F&& f) {
  try {
    return f();
  } catch (const StoreError& e) {
    throw SyncBridgeError::sync_failed(e.what());
  }
}

template <class F>
auto provider_step(F&& f) {
  try {
    return f();
  } catch (const ProviderError& e) {
    throw SyncBridgeError::sync_failed(e.user_facing_description(),
                                       ServerReach::not_reached(e) ? std::optional<ProviderError>(e) : std::nullopt);
  }
}

ReconcilePolicy load_policy(MailStore& store, const Clock& clock) {
  try {
    return ReconcilePolicy::load_from_store(store, clock);
  } catch (const StoreError&) {
    return ReconcilePolicy(clock);  // every pass counts as due
  }
}

// `loaded`: the marks as read before the run; a run that set none writes nothing.
void persist_policy(const ReconcilePolicy& policy, const std::map<std::string, tovrin_store::ReconcileMarks>& loaded,
                    MailStore& store) {
  if (policy.marks() == loaded) return;
  try {
    policy.persist(store);
  } catch (const StoreError&) {
    // Marks only space out passes; losing one makes the next pass run sooner.
  }
}

struct ExecutedWork {
  std::string text;
  SyncOutcome outcome;  // as written in `text`
};

ExecutedWork execute_work_item(MailStore& store, std::unique_ptr<tovrin_store::BackgroundCheckpoints>& checkpoints,
                               std::optional<CarriedBodies>& carried, const SyncWorkItem& item,
                               MailProviderFactory& providers, ProviderType provider_type, const Clock& clock,
                               std::size_t expected_size) {
  const MailboxId& mailbox = item.mailbox_id;

  if (mailbox.provider_mailbox_id == kFolderRefreshMailboxId || item.refresh_folders) {
    auto provider = provider_step([&] { return providers.build_provider(item.account_id, provider_type); });
    auto listed = provider_step([&] { return provider->list_mailboxes(item.account_id); });
    const auto stored = store_step([&] { return store.list_mailboxes(item.account_id); });
    const auto folders = confirmed_folder_list(stored, std::move(listed), [&] {
      return provider_step([&] { return provider->list_mailboxes(item.account_id); });
    });
    store_step([&] { store.replace_mailboxes(item.account_id, folders); });
    ExecuteWorkResultJson result;
    result.outcome.had_changes = true;
    return {write_execute_work_result(result), result.outcome};
  }

  SyncOutcome outcome;
  MailboxSyncBatch batch;
  bool reload_list = false;
  if (provider_type == ProviderType::exchangeEws) {
    auto port = provider_step([&] { return providers.build_ews_page_port(item.account_id); });
    auto token = store_step([&] { return store.load_sync_token(mailbox); });
    if (token && token->empty()) token.reset();
    auto policy = load_policy(store, clock);
    const auto loaded = policy.marks();
    try {
      outcome = sync_ews_mailbox_paged(store, *port, mailbox, token, policy, clock);
    } catch (const SyncError& e) {
      throw SyncBridgeError::sync_failed(e.what(), e.server_not_reached());
    }
    persist_policy(policy, loaded, store);
    // The paged sync does not name the messages it wrote.
    reload_list = outcome.had_changes;
  } else {
    auto provider = provider_step([&] { return providers.build_provider(item.account_id, provider_type); });
    auto policy = load_policy(store, clock);
    const auto loaded = policy.marks();
    const auto run = [&] {
      try {
        batch = run_mailbox_fetch_pipeline_changes(&policy, store, *provider, mailbox, kHydration, provider_type, clock,
                                                   &carried);
      } catch (const SyncError& e) {
        throw SyncBridgeError::sync_failed(e.what(), e.server_not_reached());
      }
      outcome = batch.outcome;
      persist_policy(policy, loaded, store);
    };
    // A folder's first listing writes its first pages and, for a large folder, the bodies of its
    // newest page: tens of megabytes. The checkpoint their commits would run (copying them into
    // the file and syncing it, seconds on a busy disk) is left to later commits, so that the
    // folder's first list does not wait for it.
    const auto token = store_step([&] { return store.load_sync_token(mailbox); });
    if (!token || token->empty()) {
      checkpoints.reset();
      store.without_checkpoints(run);
    } else {
      // While a folder's bodies come in, a run a second for minutes, its commits' checkpoints
      // are made beside the writer from one run to the next, and the thread that makes them
      // ends with the run that finds none left (or fails). Made at each run's start, a
      // checkpoint fell to the writer at the run's first commits and its end waited for one.
      struct EndUnlessPending {
        std::unique_ptr<tovrin_store::BackgroundCheckpoints>& checkpoints;
        bool keep = false;
        ~EndUnlessPending() {
          if (!keep) checkpoints.reset();
        }
      } end_unless_pending{checkpoints};
      if (!checkpoints) {
        try {
          checkpoints = std::make_unique<tovrin_store::BackgroundCheckpoints>(
              store, tovrin_store::BackgroundCheckpoints::Pace::runs);
        } catch (const StoreError&) {
          // The commits checkpoint themselves.
        }
      }
      run();
      end_unless_pending.keep = outcome.schedule_body_prefetch;
    }
  }

  RefreshMailboxSummaryJson summary;
  try {
    summary.next_sync_token = store.load_sync_token(mailbox);
  } catch (const StoreError&) {
    summary.next_sync_token.reset();
  }
  summary.had_changes = outcome.had_changes;
  summary.outcome = outcome;
  summary.schedule_body_prefetch = outcome.schedule_body_prefetch;
  // A run that wrote more rows than a folder's list shows (a walk's pages, thousands at a time)
  // answers that the list is to be read again instead of naming them: they were most of the
  // run's answer and of its reading in the application (10,000 rows, about 10 MB and 0.2 s
  // between two runs of a walk), and the list keeps only its newest rows of them.
  summary.reload_list = reload_list || batch.changed_provider_message_ids.size() > kAnswerRowsAtMost;
  summary.removed_provider_message_ids = std::move(batch.removed_provider_message_ids);
  summary.message_count = static_cast<std::uint64_t>(
      std::max(0, store_step([&] { return store.message_counts(mailbox).total; })));

  const bool name_rows = !summary.reload_list;
  ExecuteWorkResultJson result;
  result.outcome = outcome;
  result.affected_mailbox_ids = {mailbox};
  // The run's rows show in every folder that lists them (a label's run writes mail the inbox
  // lists too), and no longer in those they left (mail a label's run finds out of the inbox):
  // each of those folders is named, so that its lists are read again.
  std::set<std::string> others;
  for (const auto& folder : batch.left_mailbox_ids)
    if (folder.account_id == mailbox.account_id && folder != mailbox) others.insert(folder.provider_mailbox_id);
  try {
    for (auto& folder : store.folders_listing_messages(mailbox.account_id, batch.changed_provider_message_ids))
      if (folder != mailbox) others.insert(folder.provider_mailbox_id);
  } catch (const StoreError&) {
    // The run's own folder is named still, and those its mail left.
  }
  for (const auto& folder : others) result.affected_mailbox_ids.push_back(MailboxId{mailbox.account_id, folder});
  result.summary = std::move(summary);
  if (!name_rows) return {write_execute_work_result(result), outcome};
  // Only the rows this run wrote, read from the store: the answer's size follows the run's
  // work, not the folder's size. They are written straight into the answer (a walk's run answers
  // tens of thousands, and a copy of them held megabytes more at its peak); ids it wrote that the
  // folder does not hold (gone, or moved away) go with the removed ones, which the answer names
  // after its rows. Room for them is kept at once: pages never written to cost no memory.
  constexpr std::size_t kRowRoom = 1024;
  auto& removed = result.summary->removed_provider_message_ids;
  auto text = write_execute_work_result(
      result,
      [&](tovrin_wire::Writer& w) {
        std::vector<std::string> unlisted;
        store_step(
            [&] { return store.write_display_rows_json(mailbox, batch.changed_provider_message_ids, w, unlisted); });
        if (!unlisted.empty()) {
          std::unordered_set<std::string> named(removed.begin(), removed.end());
          for (auto& id : unlisted)
            if (named.insert(id).second) removed.push_back(std::move(id));
        }
        return std::uint64_t{0};
      },
      std::max(expected_size, batch.changed_provider_message_ids.size() * kRowRoom));
  return {std::move(text), outcome};
}

}  // namespace

template <class F>
auto CoreMailSyncOrchestrator::with_store(F&& body) {
  auto store = borrow_store();
  // A connection left inside a transaction (it should never be) is closed, not kept.
  struct GiveBack {
    CoreMailSyncOrchestrator& owner;
    PooledStore& store;
    ~GiveBack() {
      if (sqlite3_get_autocommit(store.store->connection()) != 0) owner.give_back_store(std::move(store));
    }
  } give_back{*this, store};
  return body(store);
}

std::string CoreMailSyncOrchestrator::execute_work_item_json(std::string_view item_json) {
  SyncWorkItem item;
  try {
    item = read_sync_work_item(item_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  const ProviderType provider_type = with_inner([&](OrchestratorInner& inner) {
    auto it = inner.account_provider_types.find(account_key(item.account_id));
    if (it == inner.account_provider_types.end()) throw SyncBridgeError::parse_failed("unknown account in orchestrator");
    return it->second;
  });

  // The outcome comes with the text it was written into: reading the whole answer back (every
  // listed message) only to find it again would cost as much as writing it.
  // The folder's last answer sizes this one's buffer: it grows by a few rows a run, and a
  // buffer grown step by step copied and touched the whole list several times over.
  const std::string size_key = item.mailbox_id.storage_key();
  std::size_t expected_size = 0;
  {
    std::lock_guard lock(stores_mutex_);
    if (auto it = answer_sizes_.find(size_key); it != answer_sizes_.end()) expected_size = it->second + it->second / 8;
  }
  // A server not reached is tried once a pause, whichever of its account's items comes then
  // (or when the person refreshes): the others fail at once, connecting to nothing.
  std::optional<ServerReach::Try> reach;
  try {
    reach.emplace(item.account_id, clock_(),
                  item.trigger == SyncTrigger::userRefresh ? ServerReach::Try::Kind::asked
                                                           : ServerReach::Try::Kind::inTurn);
  } catch (const ProviderError& e) {
    throw SyncBridgeError::sync_failed(e.user_facing_description(), e);
  }
  ExecutedWork done = [&] {
    try {
      return with_store([&](PooledStore& pooled) {
        return execute_work_item(*pooled.store, pooled.checkpoints, pooled.carried, item, *providers_, provider_type,
                                 clock_, expected_size);
      });
    } catch (const SyncBridgeError& e) {
      if (e.server_not_reached()) reach->unreached(*e.server_not_reached(), clock_());
      throw;
    }
  }();
  reach->reached();
  {
    std::lock_guard lock(stores_mutex_);
    answer_sizes_.insert_or_assign(size_key, done.text.size());
  }
  with_inner([&](OrchestratorInner& inner) {
    inner.orchestrator.record_sync_result(item.mailbox_id, done.outcome);
    if (done.outcome.had_changes) inner.orchestrator.mark_folders_refreshed(item.mailbox_id.account_id);
  });
  return std::move(done.text);
}

void CoreMailSyncOrchestrator::prune_mail_sync_window_json(std::string_view account_id) {
  const AccountId account = parse_account_id(account_id);
  with_store([&](PooledStore& pooled) {
    MailStore& store = *pooled.store;
    store_step([&] {
      prune_messages_outside_sync_window(store, account, account_provider_type(store, account), clock_);
    });
  });
}

}  // namespace tovrin_sync
