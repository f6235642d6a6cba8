#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "mail_op_payload.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_sync/server_reach.hpp"

namespace tovrin_sync::mail_op {

namespace d = tovrin_domain;
using nlohmann::json;

namespace {

constexpr std::int32_t kDrainBatch = 40;
constexpr std::int32_t kDrainBatches = 50;
constexpr std::int32_t kSinglePassBatch = 20;
constexpr std::int32_t kDeadLetterAfter = 20;
// How far a whole-queue pass looks past operations of accounts it cannot serve.
constexpr std::int32_t kScanLimit = 2000;
// How long a claimed operation, and a started send, keep other passes away from it; a pass
// that dies in between leaves the operation due again after this.
constexpr std::int64_t kClaimLeaseSeconds = 300;
constexpr std::int64_t kSendLeaseSeconds = 300;

using payload::field;
using payload::move_target;
using payload::read_record;

std::optional<d::MessageId> optional_message_id(const AccountId& account, std::string_view payload,
                                                std::string_view key) {
  try {
    return parse_message_id_field(account, payload, key);
  } catch (const ProviderError&) {
    return std::nullopt;
  }
}

// A queued move of `account` into `folder`: its message, and where it took it from.
struct PendingMove {
  d::MessageId message;
  d::MailboxId from;
};
std::vector<PendingMove> moves_into(tovrin_store::MailStore& store, const AccountId& account,
                                    const d::MailboxId& folder) {
  std::vector<PendingMove> out;
  for (const auto& op : store.fetch_pending_mail_ops_for_account(account)) {
    if (op.type != d::MailOpType::moveMessage) continue;
    const json payload = payload::parse(op.payload_json);
    if (move_target(account, payload) != folder) continue;
    auto id = optional_message_id(account, op.payload_json, "messageId");
    auto from = read_record<d::MailboxId>(field(payload, "fromMailboxId"));
    if (id && from) out.push_back({*id, *from});
  }
  return out;
}

// The temporary folder of a create that failed goes (until the server has made it, or for good).
// Messages moved into it go back to where their queued moves took them from first, so none is
// dropped with the folder: the moves still wait for the folder, and it takes them when it comes.
void delete_provisional_folder(tovrin_store::MailStore& store, const AccountId& account, const json& payload) {
  const json* v = field(payload, "provisionalProviderMailboxId");
  if (!v || !v->is_string()) return;
  const d::MailboxId folder{account, d::normalize(v->get_ref<const std::string&>())};
  try {
    store.in_write_transaction([&] {
      for (const auto& move : moves_into(store, account, folder)) {
        auto m = store.load_message(move.message);
        if (!m || std::find(m->mailbox_ids.begin(), m->mailbox_ids.end(), folder) == m->mailbox_ids.end()) continue;
        std::erase(m->mailbox_ids, folder);
        if (std::find(m->mailbox_ids.begin(), m->mailbox_ids.end(), move.from) == m->mailbox_ids.end())
          m->mailbox_ids.push_back(move.from);
        store.upsert_message(*m);
      }
      store.delete_mailbox(folder);
    });
  } catch (const std::exception&) {
    // the folder is rebuilt by the next folder-list refresh
  }
}

// Writes the payload for folders of `account` that took new ids (`ids`: previous -> current)
// where it names one: as a mailbox id record anywhere in it, or as a bare provider id under one
// of the keys the queue reads folders from. True when it named one.
bool rename_folders_in(json& v, const std::string& account, const std::map<std::string, std::string>& ids, bool top) {
  const auto renamed = [&](const json& value) -> const std::string* {
    if (!value.is_string()) return nullptr;
    auto it = ids.find(value.get_ref<const std::string&>());
    return it == ids.end() ? nullptr : &it->second;
  };
  bool changed = false;
  if (v.is_object()) {
    bool record = false;
    auto pid = v.find("providerMailboxId");
    auto acc = v.find("accountId");
    if (pid != v.end() && acc != v.end() && acc->is_string() &&
        d::equals_ignore_ascii_case(acc->get_ref<const std::string&>(), account)) {
      if (const std::string* to = renamed(*pid)) {
        *pid = *to;
        changed = record = true;
      }
    }
    for (auto& [key, value] : v.items()) {
      if (top && (key == "mailboxId" || key == "targetMailboxId" || key == "fromMailboxId" ||
                  key == "parentMailboxId" || (key == "providerMailboxId" && !record))) {
        if (const std::string* to = renamed(value)) {
          value = *to;
          changed = true;
          continue;
        }
      }
      if (value.is_structured()) changed = rename_folders_in(value, account, ids, false) || changed;
    }
  } else if (v.is_array()) {
    for (auto& item : v) changed = rename_folders_in(item, account, ids, false) || changed;
  }
  return changed;
}

template <class F>
void store_step(F&& f) {
  try {
    f();
  } catch (const tovrin_store::StoreError& e) {
    throw MailOpError::store(e);
  }
}

// Operations being run by some pass of this process. Sessions build a service per call,
// so two passes can overlap; a claimed operation is never started a second time.
class Claims {
 public:
  static Claims& instance() {
    static Claims claims;
    return claims;
  }
  bool try_claim(const std::string& id) {
    std::lock_guard lock(mutex_);
    return held_.emplace(id, std::this_thread::get_id()).second;
  }
  void release(const std::string& id) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(id);
    }
    released_.notify_all();
  }
  // Until no pass of this process runs the operation. A pass waits here only before it claims
  // anything itself, so two passes never wait on each other; one begun inside the pass that
  // runs it, on its thread, does not wait.
  void wait_released(const std::string& id) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] {
      const auto it = held_.find(id);
      return it == held_.end() || it->second == std::this_thread::get_id();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::thread::id> held_;
};

class ClaimGuard {
 public:
  explicit ClaimGuard(std::string id) : id_(std::move(id)), held_(Claims::instance().try_claim(id_)) {}
  ~ClaimGuard() {
    if (held_) Claims::instance().release(id_);
  }
  ClaimGuard(const ClaimGuard&) = delete;
  ClaimGuard& operator=(const ClaimGuard&) = delete;
  bool held() const { return held_; }

 private:
  std::string id_;
  bool held_;
};

}  // namespace

MailOpError MailOpError::provider(const ProviderError& e) {
  return MailOpError(Kind::Provider, "provider: " + e.user_facing_description());
}
MailOpError MailOpError::store(const std::exception& e) {
  return MailOpError(Kind::Store, std::string("store: ") + e.what());
}

int mail_op_priority(d::MailOpType type) {
  switch (type) {
    case d::MailOpType::deleteMessage:
      return 0;
    case d::MailOpType::createMailbox:
    case d::MailOpType::renameMailbox:
      return 1;
    case d::MailOpType::emptyMailbox:
    case d::MailOpType::deleteMailbox:
      return 3;
    default:
      return 2;
  }
}

bool is_permanent_stored_mail_op_error(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "Graph patch flags 403",  "Graph patch flags 404",  "Graph delete 404",          "Gmail trash failed 404",
      "Gmail trash failed 403", "Gmail modify labels failed 404", "grommunio nginx error page",
      // refused by a sync that found the folder renumbered: set aside, never run
      "UIDVALIDITY changed"};
  for (auto marker : kMarkers)
    if (text.find(marker) != std::string_view::npos) return true;
  const std::string lower = d::ascii_lower(text);
  return lower.find("graph patch flags") != std::string::npos && lower.find("403") != std::string::npos;
}

bool is_graph_patch_flags_access_denied(std::string_view text) { return is_permanent_stored_mail_op_error(text); }

void rollback_rename_mailbox(tovrin_store::MailStore& store, const AccountId& account, std::string_view payload_json) {
  d::MailboxId id;
  try {
    id = parse_mailbox_id_from_payload(account, payload_json);
  } catch (const ProviderError& e) {
    throw MailOpError::provider(e);
  }
  const json payload = payload::parse(payload_json);
  const json* old = field(payload, "previousDisplayName");
  const std::string old_name = (old && old->is_string()) ? old->get<std::string>() : std::string();
  store_step([&] {
    for (auto box : store.list_mailboxes(account)) {
      if (box.id != id) continue;
      box.name = old_name;
      store.upsert_mailbox(box);
      return;
    }
  });
}

MailOpReconciliationService::MailOpReconciliationService(tovrin_store::MailStore store, ProviderLookup provider_for_account,
                                                         std::shared_ptr<const MailOpExecutor> executor)
    : store_(std::move(store)),
      provider_for_account_(std::move(provider_for_account)),
      executor_(std::move(executor)) {}

void MailOpReconciliationService::drain(const std::optional<AccountId>& account) {
  for (int i = 0; i < kDrainBatches; ++i)
    if (!process_batch(kDrainBatch, account)) return;
}

void MailOpReconciliationService::drain_mail_op_queue_for_account(const AccountId& account) { drain(account); }
void MailOpReconciliationService::drain_mail_op_queue() { drain(std::nullopt); }
bool MailOpReconciliationService::process_mail_op_queue_once_for_account(const AccountId& account) {
  return process_batch(kSinglePassBatch, account);
}
bool MailOpReconciliationService::process_mail_op_queue_once() { return process_batch(kSinglePassBatch, std::nullopt); }

bool MailOpReconciliationService::process_batch(std::int32_t limit, const std::optional<AccountId>& account) {
  if (limit <= 0) return false;
  const auto now = store_.now();
  std::vector<MailOpRecord> ops;
  std::optional<AccountId> unserved;
  if (account) {
    // Read this account's own due operations, so that other accounts' backlog never hides them.
    store_step([&] { ops = store_.fetch_pending_mail_ops_for_account(*account); });
    // A send another pass of this process is running now (claimed, so not due here) is waited
    // for: a run of the queue right after a send, such as the person's own, then reads how it
    // went instead of finding it still waiting. Its record here is stale and is not run again.
    for (const auto& op : ops)
      if (op.type == d::MailOpType::sendMessage) Claims::instance().wait_released(op.id.to_string());
    std::erase_if(ops, [&](const MailOpRecord& op) { return op.next_run_at > now; });
    std::stable_sort(ops.begin(), ops.end(), [](const MailOpRecord& a, const MailOpRecord& b) {
      return std::tie(a.next_run_at, a.created_at) < std::tie(b.next_run_at, b.created_at);
    });
  } else {
    // Look past accounts without a provider: their operations wait, the others run.
    store_step([&] { ops = store_.fetch_due_mail_ops(std::max(limit, kScanLimit), now); });
    std::map<std::string, bool> served;
    std::erase_if(ops, [&](const MailOpRecord& op) {
      auto key = op.account_id.to_string();
      auto it = served.find(key);
      if (it == served.end()) it = served.emplace(key, provider_for_account_(op.account_id) != nullptr).first;
      if (!it->second && !unserved) unserved = op.account_id;
      return !it->second;
    });
  }
  const bool full = static_cast<std::int64_t>(ops.size()) >= limit;
  if (ops.size() > static_cast<std::size_t>(limit)) ops.resize(static_cast<std::size_t>(limit));
  if (ops.empty() && !unserved) return false;

  std::stable_sort(ops.begin(), ops.end(), [](const MailOpRecord& a, const MailOpRecord& b) {
    return mail_op_priority(a.type) < mail_op_priority(b.type);
  });
  // Runs of deletes are handed over one by one in order, so every operation is processed
  // exactly once either way; only one folder-wide operation runs per batch.
  bool folder_op_ran = false;
  const std::size_t changes_before = identity_changes_.size();
  const std::size_t folders_before = folder_changes_.size();
  for (auto op : ops) {
    if (op.type == d::MailOpType::emptyMailbox || op.type == d::MailOpType::deleteMailbox) {
      if (folder_op_ran) continue;
      folder_op_ran = true;
    }
    // Read before a folder of this batch took the server's id: as the store now holds it.
    if (folders_before < folder_changes_.size()) {
      json payload = payload::parse(op.payload_json);
      bool renamed = false;
      for (std::size_t i = folders_before; i < folder_changes_.size(); ++i) {
        const auto& change = folder_changes_[i];
        if (op.account_id == change.account)
          renamed |= rename_folders_in(payload, change.account.to_string(), change.ids, true);
      }
      if (renamed) op.payload_json = payload.dump();
    }
    // Read before a move of this batch gave its message a new id: as the store now holds it.
    for (std::size_t i = changes_before; i < identity_changes_.size(); ++i)
      if (auto payload = payload_following_identity(op.payload_json, identity_changes_[i])) {
        op.payload_json = std::move(*payload);
        if (op.dedup_key == identity_changes_[i].previous.provider_message_id)
          op.dedup_key = identity_changes_[i].current.provider_message_id;
      }
    process_single(op);
  }
  if (unserved)
    throw MailOpError::provider(ProviderError::unknown("no provider for account " + unserved->to_string()));
  return full;
}

void MailOpReconciliationService::process_single(const MailOpRecord& record) {
  ClaimGuard claim(record.id.to_string());
  if (!claim.held()) return;  // another pass of this process is running it now
  // The claim in the store holds across processes: it succeeds only while the operation is
  // still due with the attempt count read here, and leases it for a while. A pass that read
  // the queue before another one ran or retried the operation finds it taken and skips it.
  auto claim_in_store = [&] {
    const auto now = store_.now();
    bool won = false;
    store_step([&] {
      won = store_.claim_mail_op(record.id, record.attempts, now, now + std::chrono::seconds(kClaimLeaseSeconds));
    });
    return won;
  };

  if (record.last_error && is_permanent_stored_mail_op_error(*record.last_error)) {
    if (claim_in_store()) dead_letter_op(record, *record.last_error);
    return;
  }
  auto provider = provider_for_account_(record.account_id);
  if (!provider)
    throw MailOpError::provider(ProviderError::unknown("no provider for account " + record.account_id.to_string()));
  if (!claim_in_store()) return;
  run_claimed(record, *provider);
}

void MailOpReconciliationService::run_claimed(const MailOpRecord& record,
                                              const tovrin_providers_common::MailProvider& provider) {
  const json payload = payload::parse(record.payload_json);
  // The second step of a send through SMTP: the message filed in Sent. It never sends.
  const json* sent_copy = record.type == d::MailOpType::sendMessage ? field(payload, kSentCopyKey) : nullptr;
  const bool send = record.type == d::MailOpType::sendMessage && !sent_copy;
  if (send) {
    if (record.last_error && *record.last_error == kSendInFlightText) {
      // A send started and its outcome was never recorded: sending again could deliver twice.
      dead_letter_op(record, std::string(kSendInterruptedText));
      return;
    }
    // Durable mark before the message leaves, so a crash before completion is recognised;
    // synced at once, or a power loss could take the mark back and the send go out twice.
    // It takes only while this run's claim stands: a send withdrawn meanwhile never leaves.
    bool going_out = false;
    store_step([&] {
      store_.durably([&] {
        going_out = store_.mark_mail_op_going_out(record.id, record.attempts, kSendInFlightText,
                                                  store_.now() + std::chrono::seconds(kSendLeaseSeconds));
      });
    });
    if (!going_out) return;
  }

  std::optional<ProviderError> failure;
  bool outcome_unknown = false;
  bool refused = false;
  bool unreachable = false;
  std::optional<d::MessageId> moved_to;
  std::optional<d::Mailbox> created;
  std::optional<d::Message> sent;
  std::optional<d::Message> filed;
  // An account whose server was not reached is tried once a pause (see ServerReach): its other
  // changes wait as that one does, not each with a connect of its own ahead of the other
  // accounts' changes.
  std::optional<ServerReach::Try> reach;
  try {
    reach.emplace(record.account_id, store_.now(),
                  send ? ServerReach::Try::Kind::sending : ServerReach::Try::Kind::inTurn);
    if (record.type == d::MailOpType::deleteMessage)
      moved_to = execute_delete_message(store_, provider, record);
    else if (record.type == d::MailOpType::createMailbox)
      created = execute_create_mailbox(provider, record);
    else if (sent_copy) {
      auto message = read_record<d::Message>(sent_copy);
      if (!message) throw ProviderError::parse_failed("missing sent message");
      d::Mailbox box;
      try {
        box = sent_folder(record.account_id, provider);
      } catch (const MailOpError& e) {
        // The store could not be read or written now: tried again later like the server.
        throw ProviderError::unknown(e.what());
      }
      filed = provider.file_sent_copy(box.id, *message);
    } else if (send)
      sent = executor_->execute_send(provider, record);
    else
      moved_to = executor_->execute_op(provider, record);
  } catch (const ProviderError& e) {
    failure = e;
    outcome_unknown = tovrin_providers_common::is_outcome_unknown(e);
    refused = tovrin_providers_common::is_refused(e);
    // A change half done that waits on the server's other clients waits as for a server away.
    unreachable = tovrin_providers_common::is_unreachable(e) || tovrin_providers_common::waits_on_other_clients(e);
    // A command that got no answer marks the host as a silent connect does, whether or not the
    // change went out (then it counts as the change's own try too).
    if (reach) reach->failed(e, store_.now());
  }
  if (reach && !failure) reach->reached();

  if (!failure && sent_copy) {
    // Shown in Sent at once; the folder's next sync finds the same id and adds nothing.
    store_step([&] {
      store_.in_write_transaction([&] {
        if (filed) store_.upsert_message(*filed);
        store_.mark_mail_op_completed(record.id);
      });
    });
    return;
  }
  if (!failure) {
    if (send) {
      if (auto outbox = optional_message_id(record.account_id, record.payload_json, "outboxMessageId")) {
        try {
          store_.delete_message(*outbox);
        } catch (const std::exception&) {
        }
      }
      const json* draft = field(payload, "draft");
      if (auto server_draft = read_record<d::MessageId>(draft ? field(*draft, "serverDraftMessageId") : nullptr)) {
        try {
          store_.delete_message(*server_draft);
        } catch (const std::exception&) {
        }
        try {
          provider.delete_draft(*server_draft);
        } catch (const std::exception&) {
        }
      }
    }
    if (created) {
      created->account_id = record.account_id;
      created->id = d::MailboxId{record.account_id, created->provider_mailbox_id};
      const json* provisional = field(payload, "provisionalProviderMailboxId");
      const std::string previous =
          provisional && provisional->is_string() ? d::normalize(provisional->get_ref<const std::string&>()) : "";
      if (!previous.empty() && !created->provider_mailbox_id.empty() && previous != created->provider_mailbox_id) {
        complete_with_new_folders(record, {FolderMove{previous, std::move(*created)}});
        return;
      }
      // No temporary row to replace: the server's folder shows at once.
      store_step([&] {
        store_.in_write_transaction([&] {
          if (!created->provider_mailbox_id.empty()) store_.upsert_mailbox(*created);
          store_.mark_mail_op_completed(record.id);
        });
      });
      return;
    }
    if (record.type == d::MailOpType::renameMailbox) {
      if (auto moves = renamed_folders(provider, record); !moves.empty()) {
        complete_with_new_folders(record, std::move(moves));
        return;
      }
    }
    if (moved_to) {
      if (auto moved_from = optional_message_id(record.account_id, record.payload_json, "messageId");
          moved_from && *moved_from != *moved_to && moved_to->account_id == moved_from->account_id) {
        complete_with_new_id(record, MessageIdentityChange{*moved_from, *moved_to});
        return;
      }
    }
    if (send && sent && !provider.keeps_sent_copies() && sent->raw_rfc822 && !sent->raw_rfc822->empty()) {
      // Sent through a server that keeps no copy: the filing in Sent is queued in the same
      // synced commit that completes the send, so it happens once whatever stops this run.
      // The attachments travel in the message's bytes; their contents are not kept twice.
      for (auto& attachment : sent->attachments) attachment.data_base64.reset();
      auto file = d::MailOpRecord::create(record.account_id, d::MailOpType::sendMessage,
                                          json{{std::string(kSentCopyKey), json::parse(tovrin_wire::to_json(*sent))}}.dump(),
                                          [this] { return store_.now(); });
      store_step([&] {
        store_.durably([&] {
          store_.in_write_transaction([&] {
            store_.mark_mail_op_completed(record.id);
            store_.enqueue_mail_op(file);
          });
        });
      });
      process_single(file);
      return;
    }
    store_step([&] {
      if (send) store_.durably([&] { store_.mark_mail_op_completed(record.id); });
      else store_.mark_mail_op_completed(record.id);
    });
    return;
  }

  if (send && outcome_unknown) {
    // The server may have the message: sending again could deliver it twice, so the user
    // decides (the copy stays in the Outbox).
    dead_letter_op(record, std::string(kSendOutcomeUnknownText));
    return;
  }
  const std::string text = failure->user_facing_description();
  if (send && (refused || is_permanent_error(*failure))) {
    // Refused for good (or never sendable as it is): set aside with the reason, never sent again
    // by itself; the copy stays in the Outbox until the user edits or withdraws it.
    store_step([&] {
      store_.durably([&] {
        store_.mark_mail_op_failed(record.id, std::string(kSendRefusedPrefix) + text,
                                   store_.now() + std::chrono::hours(24 * 365 * 100));
      });
    });
    return;
  }
  // A server that cannot be reached is not a failure of the change: it waits for as long as the
  // server stays away, and is never given up on for that.
  if (!unreachable && (record.attempts + 1 >= kDeadLetterAfter || is_permanent_error(*failure))) {
    dead_letter_op(record, text);
    return;
  }
  if (record.type == d::MailOpType::renameMailbox)
    rollback_rename_mailbox(store_, record.account_id, record.payload_json);
  if (record.type == d::MailOpType::createMailbox) delete_provisional_folder(store_, record.account_id, payload);
  if (unreachable) {
    // Nor does such a try count as one of the change's own: after a long outage its first
    // ordinary failure finds the count it had. The wait still grows with the time the change
    // has waited (up to the longest back-off), so a server that is away is not asked every pass.
    const auto now = store_.now();
    const std::int64_t waited = std::chrono::duration_cast<std::chrono::seconds>(now - record.created_at).count();
    const std::int64_t delay = std::clamp(waited, d::MailOpRecord::backoff_seconds(record.attempts + 1),
                                          d::MailOpRecord::backoff_seconds(std::numeric_limits<std::int32_t>::max()));
    store_step(
        [&] { store_.mark_mail_op_retry(record.id, record.attempts, text, now + std::chrono::seconds(delay)); });
    return;
  }
  // One failed try counts once, also for a send whose going-out mark counted it already.
  const auto delay = d::MailOpRecord::backoff_seconds(record.attempts + 1);
  store_step([&] {
    store_.mark_mail_op_retry(record.id, record.attempts + 1, text, store_.now() + std::chrono::seconds(delay));
  });
}

d::Mailbox MailOpReconciliationService::sent_folder(const AccountId& account,
                                                    const tovrin_providers_common::MailProvider& provider) {
  std::vector<d::Mailbox> stored;
  store_step([&] { stored = store_.list_mailboxes(account); });
  for (const auto& box : stored)
    if (box.role == d::MailboxRole::sent) return box;
  const auto keep = [&](d::Mailbox box) {
    box.account_id = account;
    box.id = d::MailboxId{account, box.provider_mailbox_id};
    box.role = d::MailboxRole::sent;
    store_step([&] { store_.upsert_mailbox(box); });
    return box;
  };
  for (auto& box : provider.list_mailboxes(account))
    if (box.role == d::MailboxRole::sent) return keep(std::move(box));
  return keep(provider.create_mailbox(account, "Sent", std::nullopt));
}

void MailOpReconciliationService::complete_with_new_id(const MailOpRecord& record, const MessageIdentityChange& change) {
  // The server's new id replaces the old one everywhere here, so later operations on the message
  // reach it without looking it up by Message-ID (it may have none).
  store_step([&] {
    std::vector<MailOpRecord> rewritten;
    for (auto op : store_.fetch_pending_mail_ops_for_account(record.account_id)) {
      if (op.id == record.id) continue;
      auto payload = payload_following_identity(op.payload_json, change);
      if (!payload) continue;
      op.payload_json = std::move(*payload);
      if (op.dedup_key == change.previous.provider_message_id) op.dedup_key = change.current.provider_message_id;
      rewritten.push_back(std::move(op));
    }
    store_.complete_mail_op_with_message_id(record.id, change.previous, change.current, rewritten);
  });
  identity_changes_.push_back(change);
}

void MailOpReconciliationService::complete_with_new_folders(const MailOpRecord& record, std::vector<FolderMove> moves) {
  const AccountId& account = record.account_id;
  std::map<std::string, std::string> ids;
  for (auto& move : moves) {
    move.current.account_id = account;
    move.current.id = d::MailboxId{account, move.current.provider_mailbox_id};
    ids[move.previous] = move.current.provider_mailbox_id;
  }
  const auto follow = [&](d::MailboxId& box) {
    if (box.account_id != account) return;
    if (auto it = ids.find(box.provider_mailbox_id); it != ids.end()) box = d::MailboxId{account, it->second};
  };
  store_step([&] {
    store_.in_write_transaction([&] {
      const auto stored = store_.list_mailboxes(account);
      for (auto& move : moves) {
        const d::MailboxId old_id{account, move.previous};
        for (const auto& row : stored)
          if (row.id == old_id) {
            // The user's name and place stand until the next folder refresh says otherwise.
            if (move.current.name.empty()) move.current.name = row.name;
            if (!move.current.parent_provider_mailbox_id) move.current.parent_provider_mailbox_id = row.parent_provider_mailbox_id;
          }
        store_.upsert_mailbox(move.current);
        // A retried create's folder went when it failed, and the messages moved into it went
        // back: their queued moves take them to the folder now.
        if (record.type == d::MailOpType::createMailbox)
          for (const auto& pending : moves_into(store_, account, old_id)) {
            auto m = store_.load_message(pending.message);
            if (!m) continue;
            auto at = std::find(m->mailbox_ids.begin(), m->mailbox_ids.end(), pending.from);
            if (at == m->mailbox_ids.end() ||
                std::find(m->mailbox_ids.begin(), m->mailbox_ids.end(), old_id) != m->mailbox_ids.end())
              continue;
            *at = move.current.id;
            store_.upsert_message(*m);
          }
        // Whole rows: a list row lacks the bodies, and writing it back would drop them.
        for (const auto& id : store_.list_message_ids(old_id)) {
          auto m = store_.load_message(id);
          if (!m) continue;
          for (auto& box : m->mailbox_ids) follow(box);
          store_.upsert_message(*m);
        }
        store_.delete_mailbox(old_id);
      }
      // Folders kept under a moved one (made here and not yet on the server) stay under it.
      for (auto row : stored) {
        if (ids.contains(row.provider_mailbox_id) || !row.parent_provider_mailbox_id) continue;
        auto parent = ids.find(*row.parent_provider_mailbox_id);
        if (parent == ids.end()) continue;
        row.parent_provider_mailbox_id = parent->second;
        store_.upsert_mailbox(row);
      }
      std::vector<MailOpRecord> rewritten;
      for (auto op : store_.fetch_pending_mail_ops_for_account(account)) {
        if (op.id == record.id) continue;
        json payload = payload::parse(op.payload_json);
        if (!rename_folders_in(payload, account.to_string(), ids, true)) continue;
        op.payload_json = payload.dump();
        // Keys name a folder too: a rename's or delete's own id, a create's parent.
        for (const auto& [previous, current] : ids) {
          const std::string key_prefix = "create:" + previous + ":";
          if (!op.dedup_key) break;
          if (*op.dedup_key == previous) {
            op.dedup_key = current;
            break;
          }
          if (op.dedup_key->starts_with(key_prefix)) {
            op.dedup_key = "create:" + current + ":" + op.dedup_key->substr(key_prefix.size());
            break;
          }
        }
        rewritten.push_back(std::move(op));
      }
      const d::MessageId none = d::MessageId{account, std::string()};
      store_.complete_mail_op_with_message_id(record.id, none, none, rewritten);
    });
  });
  folder_changes_.push_back({account, std::move(ids)});
}

std::vector<MailOpReconciliationService::FolderMove> MailOpReconciliationService::renamed_folders(
    const tovrin_providers_common::MailProvider& provider, const MailOpRecord& record) {
  // Some servers keep a folder under its path, so a rename gives it a new id; the listing finds
  // it by its new name beside the old one's parent. Without an answer the next refresh does it.
  const json payload = payload::parse(record.payload_json);
  const json* name = field(payload, "newDisplayName");
  auto id = read_record<d::MailboxId>(field(payload, "mailboxId"));
  if (!name || !name->is_string() || !id) return {};
  std::vector<d::Mailbox> stored;
  try {
    stored = store_.list_mailboxes(record.account_id);
  } catch (const std::exception&) {
    return {};
  }
  const d::Mailbox* old = nullptr;
  for (const auto& row : stored)
    if (row.provider_mailbox_id == id->provider_mailbox_id) old = &row;
  if (!old) return {};
  std::vector<d::Mailbox> listed;
  try {
    listed = provider.list_mailboxes(record.account_id);
  } catch (const std::exception&) {
    return {};
  }
  std::map<std::string, const d::Mailbox*> by_id;
  for (const auto& m : listed) by_id.emplace(m.provider_mailbox_id, &m);
  if (by_id.contains(old->provider_mailbox_id)) return {};  // the id did not change
  const d::Mailbox* found = nullptr;
  for (const auto& m : listed) {
    if (m.name == name->get_ref<const std::string&>() && m.parent_provider_mailbox_id == old->parent_provider_mailbox_id) {
      if (found) return {};  // not one answer
      found = &m;
    }
  }
  if (!found) return {};
  std::vector<FolderMove> moves{{old->provider_mailbox_id, *found}};
  // The subfolders went with it, their paths now under the new one's: each is taken when the
  // server lists it there, under its moved parent, and no longer under its old path.
  const std::string& from = old->provider_mailbox_id;
  const std::string& to = found->provider_mailbox_id;
  std::map<std::string, std::string> moved{{from, to}};
  for (std::vector<std::string> level{from}; !level.empty();) {
    std::vector<std::string> next;
    for (const auto& row : stored) {
      const auto& pid = row.provider_mailbox_id;
      if (!row.parent_provider_mailbox_id || moved.contains(pid) ||
          std::find(level.begin(), level.end(), *row.parent_provider_mailbox_id) == level.end())
        continue;
      if (pid.size() <= from.size() || !pid.starts_with(from) || by_id.contains(pid)) continue;
      auto now = by_id.find(to + pid.substr(from.size()));
      if (now == by_id.end() || now->second->parent_provider_mailbox_id != moved.at(*row.parent_provider_mailbox_id))
        continue;
      moved.emplace(pid, now->first);
      moves.push_back({pid, *now->second});
      next.push_back(pid);
    }
    level = std::move(next);
  }
  return moves;
}

void MailOpReconciliationService::take_back_mark(const MailOpRecord& record) {
  auto id = optional_message_id(record.account_id, record.payload_json, "messageId");
  auto provider = id ? provider_for_account_(record.account_id) : nullptr;
  if (!provider) return;
  try {
    provider->take_back_deletion_mark(*id);
  } catch (const ProviderError&) {
    // The message is gone, or the server away: nothing of ours is left to hold anything up, or
    // the next run of this folder's changes finds the mark as it finds any.
  }
}

void MailOpReconciliationService::dead_letter_op(const MailOpRecord& record, const std::string& error_text) {
  const json payload = payload::parse(record.payload_json);
  switch (record.type) {
    case d::MailOpType::updateFlags: {
      if (is_permanent_stored_mail_op_error(error_text)) break;
      auto id = optional_message_id(record.account_id, record.payload_json, "messageId");
      auto provider = id ? provider_for_account_(record.account_id) : nullptr;
      if (!provider) break;
      std::optional<d::Message> remote;
      try {
        remote = provider->fetch_flags(*id);
      } catch (const ProviderError&) {
        break;
      }
      store_step([&] {
        if (auto local = store_.load_message(*id)) {
          // The server's flags stand. Its read, starred and draft states go along, or the store's
          // merge would keep the flag set here that the server never took.
          local->flags = remote->flags;
          local->sync_read_state = remote->sync_read_state;
          local->sync_starred_state = remote->sync_starred_state;
          local->sync_draft_state = remote->sync_draft_state;
          store_.upsert_message(*local);
        }
      });
      break;
    }
    case d::MailOpType::deleteMessage:
      // Refused for good (the id names another message now, say): no mark of its own was left.
      if (!is_permanent_stored_mail_op_error(error_text)) take_back_mark(record);
      break;
    case d::MailOpType::moveMessage: {
      if (!is_permanent_stored_mail_op_error(error_text)) take_back_mark(record);
      auto id = optional_message_id(record.account_id, record.payload_json, "messageId");
      auto from = read_record<d::MailboxId>(field(payload, "fromMailboxId"));
      if (!id || !from) break;
      store_step([&] {
        if (auto local = store_.load_message(*id)) {
          local->mailbox_ids = {*from};
          store_.upsert_message(*local);
        }
      });
      break;
    }
    case d::MailOpType::createMailbox:
      delete_provisional_folder(store_, record.account_id, payload);
      break;
    case d::MailOpType::renameMailbox:
      rollback_rename_mailbox(store_, record.account_id, record.payload_json);
      break;
    default:
      break;  // a queued outbox message stays in the outbox
  }
  store_step([&] {
    if (record.type == d::MailOpType::sendMessage) store_.durably([&] { store_.mark_mail_op_completed(record.id); });
    else store_.mark_mail_op_completed(record.id);
  });
}

}  // namespace tovrin_sync::mail_op
