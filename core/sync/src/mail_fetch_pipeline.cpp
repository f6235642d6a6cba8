#include "tovrin_sync/mail_fetch_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <set>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_store/checkpoints.hpp"
#include "tovrin_store/pending_bodies.hpp"
#include "tovrin_sync/body_fetches.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_sync/mail_sync_window.hpp"
#include "error_scope.hpp"

namespace tovrin_sync {

using tovrin_domain::MessageFlag;
using tovrin_domain::ProviderError;
using tovrin_domain::SyncToken;
using tovrin_store::StoreError;

namespace {

using detail::at_provider;
using detail::in_store;

std::optional<SyncToken> as_token(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return SyncToken{*text};
}

bool is_exchange_id(std::string_view id) { return id.starts_with("ewsitem:") || id.starts_with("ewsid:"); }

std::string_view tail_after_last_colon(std::string_view id) {
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return {};
  return id.substr(colon + 1);
}

bool ends_with_colon_tail(std::string_view entry, std::string_view tail) {
  return entry.size() > tail.size() && entry.ends_with(tail) && entry[entry.size() - tail.size() - 1] == ':';
}

// A draft saved from here is stored under the Message-ID it was saved with until the server's
// copy of it comes with the folder's listing; no provider can fetch it by that id.
bool is_draft_saved_here(const std::string& provider_message_id) {
  return tovrin_providers_common::rfc822::is_draft_message_id(provider_message_id);
}

// The Message-IDs of the drafts saved from here that `listed` holds server copies of.
std::vector<std::string> drafts_saved_here_listed(const std::vector<Message>& listed) {
  std::vector<std::string> out;
  for (const auto& m : listed)
    if (m.internet_message_id && *m.internet_message_id != m.provider_message_id &&
        tovrin_providers_common::rfc822::is_draft_message_id(*m.internet_message_id))
      out.push_back(*m.internet_message_id);
  return out;
}

// The drafts saved from here whose server copies the listing holds (`drafts`, by the Message-IDs
// they were saved with): stored under their Message-ID until then, they go now. An incremental
// listing brings the copy but no full list to reconcile against, and the folder showed the draft
// twice (the copy here fetching nothing).
std::vector<std::string> replace_drafts_saved_here(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                                   const std::vector<std::string>& drafts, const IdSet& protected_ids) {
  std::vector<std::string> removed;
  for (const auto& draft : drafts) {
    const MessageId here{mailbox.account_id, draft};
    if (protected_ids.count(tovrin_domain::normalize(here.provider_message_id))) continue;
    const auto stored = store.load_message(here);
    if (!stored || std::find(stored->mailbox_ids.begin(), stored->mailbox_ids.end(), mailbox) == stored->mailbox_ids.end())
      continue;
    store.delete_message(here);
    removed.push_back(here.provider_message_id);
  }
  return removed;
}

std::int32_t store_limit(std::uint32_t limit) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(limit, std::numeric_limits<std::int32_t>::max()));
}

const std::set<MailOpType> kDeleteOrMove{MailOpType::deleteMessage, MailOpType::moveMessage};

// Marks the text of an operation refused because its folder was renumbered (see below).
constexpr std::string_view kRenumberedMark = "UIDVALIDITY changed";

bool refused_for_renumbering(const MailOpRecord& op) {
  return op.last_error && op.last_error->find(kRenumberedMark) != std::string::npos;
}

// An operation already refused waits only to be set aside: it protects nothing, or the
// renumbered folder's new message under the same id would never be listed.
IdSet protected_ids_for(tovrin_store::MailStore& store, const AccountId& account) {
  return protecting_op_ids(store.fetch_pending_mail_ops_for_account(account), kDeleteOrMove);
}

// The ids in `mailbox` of the copies that queued moves and trash moves made there (the change's
// "copiedTo", or the copy kept with its mark) while the row the change moved still stands: the
// listing leaves them out, or the message shows twice until the change is done (the row then
// takes the copy's id).
IdSet copies_of_pending_moves_in(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                 const std::vector<MailOpRecord>& pending) {
  const AccountId& account = mailbox.account_id;
  const std::string& folder = mailbox.provider_mailbox_id;
  std::vector<std::string> moved;
  std::vector<std::vector<std::uint64_t>> copies;
  for (const auto& op : pending) {
    if (!kDeleteOrMove.count(op.type)) continue;
    if (op.last_error && mail_op::is_permanent_stored_mail_op_error(*op.last_error)) continue;
    MessageId id;
    try {
      id = mail_op::parse_message_id(account, op.payload_json);
    } catch (const ProviderError&) {
      continue;
    }
    std::vector<std::uint64_t> uids;
    const auto payload = nlohmann::json::parse(op.payload_json, nullptr, false);
    if (payload.is_object())
      if (const auto copy = payload.find("copiedTo"); copy != payload.end() && copy->is_object()) {
        const auto to = copy->find("folder");
        const auto uid = copy->find("uid");
        if (to != copy->end() && to->is_string() && *to == folder && uid != copy->end() && uid->is_number_unsigned())
          uids.push_back(uid->get<std::uint64_t>());
      }
    for (const auto& mark : store.own_deletion_marks_of(account, id.provider_message_id))
      if (mark.copy_mailbox == folder && mark.copy_uid != 0) uids.push_back(mark.copy_uid);
    if (uids.empty()) continue;
    moved.push_back(id.provider_message_id);
    copies.push_back(std::move(uids));
  }
  IdSet out;
  if (moved.empty()) return out;
  const auto held = store.holds_messages(account, moved);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (!held[i]) continue;
    for (const auto uid : copies[i])
      if (uid != 0) out.insert(tovrin_domain::normalize(folder + ":" + std::to_string(uid)));
  }
  return out;
}

// The folder part of an IMAP message id ("Lists:2024:7" -> "Lists:2024"; a bare UID is INBOX's).
std::string imap_folder_of(std::string_view id) {
  const auto colon = id.rfind(':');
  return colon == std::string_view::npos ? std::string("INBOX") : tovrin_domain::normalize(id.substr(0, colon));
}

// The server renumbered the folder (a new UIDVALIDITY): every id of it that the store or the
// queue holds now names another message, or none. The queued operations on such ids are refused
// with `reason` (the queue sets them aside without touching the server), their local copies go,
// and so does every other copy of the folder that no remaining operation protects; the folder's
// position is forgotten, so the run starts a full sync. Each step may be repeated: a run that
// stops half-way comes to the same answer next time. Answers the provider ids of the copies gone.
std::vector<std::string> forget_renumbered_folder(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                                  const std::string& reason) {
  const AccountId& account = mailbox.account_id;
  const std::string folder = tovrin_domain::normalize(mailbox.provider_mailbox_id);
  const std::set<MailOpType> message_ops{MailOpType::updateFlags, MailOpType::deleteMessage,
                                         MailOpType::moveMessage};
  std::vector<MessageId> doomed;
  const auto now = store.now();
  for (const auto& op : store.fetch_pending_mail_ops_for_account(account)) {
    if (!message_ops.count(op.type)) continue;
    MessageId id;
    try {
      id = mail_op::parse_message_id(account, op.payload_json);
    } catch (const ProviderError&) {
      continue;
    }
    if (imap_folder_of(id.provider_message_id) != folder) continue;
    if (!refused_for_renumbering(op)) store.mark_mail_op_failed(op.id, reason, now);
    if (store.load_message(id)) doomed.push_back(id);
  }
  const auto protected_ids = protected_ids_for(store, account);
  for (const auto& m : store.list_message_ids(mailbox)) {
    const auto& id = m.provider_message_id;
    if (!id.empty() && provider_id_matches_pending_suppression(id, protected_ids)) continue;
    if (std::find(doomed.begin(), doomed.end(), m) == doomed.end()) doomed.push_back(m);
  }
  if (!doomed.empty()) store.delete_messages(doomed);
  store.save_sync_token(mailbox, "");
  std::vector<std::string> out;
  for (const auto& id : doomed) out.push_back(id.provider_message_id);
  return out;
}

// What the fetching thread hands the writing one, in the order asked: a message, one the server
// no longer has, the end of a batch, or the end of the run (with the fetch's failure, if any).
struct Fetched {
  // Left: not handed over, the message stays waiting for a later run.
  enum class Kind { Message, Gone, TooLarge, Left, BatchEnd, End };
  Kind kind = Kind::End;
  std::optional<Message> message;
  std::exception_ptr failure;
  // Of one too large to hold: its size, where the server announced it.
  std::optional<std::uint64_t> size;
};

// The hand-over between the fetching threads of a hydration and the writing one. With `lanes`
// fetchers, batch b is fetched by lane b % lanes, on a connection of its own, and its answer is
// read only once the batch `lanes` + 1 before it is written: beside the batch being written at
// most `lanes` more wait or are being read, so memory stays bounded however long the run. With
// the batches' bytes known, those not yet written hold at most `bytes_at_once` together, or a
// batch that holds more is read alone: large messages are fetched and stored one after another.
// A batch is asked for one batch earlier than it may be read (the lane waits for room with its
// request out, while the server prepares the answer). Whether a batch goes out at all is decided
// in list order, so the batches fetched are always the first ones.
class FetchedQueue {
 public:
  explicit FetchedQueue(std::size_t lanes, std::vector<std::uint64_t> batch_bytes = {},
                        std::uint64_t bytes_at_once = 0)
      : items_(std::max<std::size_t>(1, lanes)), batch_bytes_(std::move(batch_bytes)), bytes_at_once_(bytes_at_once) {}
  void push(std::size_t batch, Fetched item) {
    {
      std::lock_guard lock(mutex_);
      items_[batch % items_.size()].push_back(std::move(item));
    }
    changed_.notify_all();
  }
  // The next item of `batch`, from its lane.
  Fetched pop(std::size_t batch) {
    auto& lane = items_[batch % items_.size()];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !lane.empty(); });
    Fetched item = std::move(lane.front());
    lane.pop_front();
    return item;
  }
  void batch_written() {
    {
      std::lock_guard lock(mutex_);
      ++written_;
    }
    changed_.notify_all();
  }
  enum class Decision { Fetch, OutOfTime, Stop };
  // Whether `batch` is to be asked for, once it may be asked for and the batches before it are
  // decided; `in_time` is asked then. OutOfTime for the first batch it refuses, Stop once the
  // writer stopped or a batch before was not fetched: nothing more is wanted. From `late_at` on
  // (where `in_time` refuses every batch), the batch is refused without waiting.
  template <class InTime>
  Decision wait_to_fetch(std::size_t batch, InTime&& in_time,
                         std::optional<std::chrono::steady_clock::time_point> late_at = std::nullopt) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return decided_ == batch && written_ + items_.size() + 1 >= batch; };
    if (late_at) changed_.wait_until(lock, *late_at, [&] { return stopped_ || cut_ || ready(); });
    changed_.wait(lock, [&] {
      return stopped_ || cut_ || ready() ||
             (late_at && decided_ == batch && std::chrono::steady_clock::now() >= *late_at);
    });
    if (stopped_ || cut_) return Decision::Stop;
    const bool go = in_time();
    if (go)
      ++decided_;
    else
      cut_ = true;
    lock.unlock();
    changed_.notify_all();
    return go ? Decision::Fetch : Decision::OutOfTime;
  }
  // Once the answer to `batch`, asked for, may be read: false if the writer stopped first.
  bool wait_to_read(std::size_t batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || (written_ + items_.size() >= batch && fits(batch)); });
    return !stopped_;
  }
  // A lane that ends leaves every later batch unfetched.
  void lane_ended() {
    {
      std::lock_guard lock(mutex_);
      cut_ = true;
    }
    changed_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  // Whether `batch` may be fetched beside the batches before it not yet written.
  bool fits(std::size_t batch) const {
    if (bytes_at_once_ == 0 || written_ >= batch) return true;
    std::uint64_t held = 0;
    for (std::size_t b = written_; b <= batch && b < batch_bytes_.size(); ++b) held += batch_bytes_[b];
    return held <= bytes_at_once_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::deque<Fetched>> items_;
  std::vector<std::uint64_t> batch_bytes_;
  std::uint64_t bytes_at_once_ = 0;
  std::size_t written_ = 0;
  std::size_t decided_ = 0;
  bool cut_ = false;
  bool stopped_ = false;
};

// Thrown into the provider's hand-over once the writer stopped, to end the fetch early.
struct HandOverStopped {};

// The sizes of the messages `ids`, as `listed` holds them (the sizes the listing gave), those it
// lacks asked of the provider; all unknown where the question fails.
std::vector<std::optional<std::uint64_t>> message_sizes(const tovrin_providers_common::MailProvider& provider,
                                                        const std::vector<MessageId>& ids,
                                                        std::vector<std::optional<std::uint64_t>> listed) {
  listed.resize(ids.size());
  std::vector<MessageId> asked;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!listed[i]) {
      asked.push_back(ids[i]);
      at.push_back(i);
    }
  if (asked.empty()) return listed;
  std::vector<std::optional<std::uint64_t>> answered;
  try {
    answered = provider.message_sizes(asked);
  } catch (const ProviderError&) {
    answered.clear();
  }
  if (answered.size() == asked.size())
    for (std::size_t k = 0; k < asked.size(); ++k) listed[at[k]] = answered[k];
  return listed;
}

// Where each request of a hydration ends in `ids`: `bounds.batch` to a request, or with
// `bounds.bytes` by their `sizes` (where none is known, by the count). Each request's bytes go
// to `bytes`, where they are known. A request also ends at `ends_at`.
std::vector<std::size_t> request_ends(const std::vector<MessageId>& ids,
                                      const std::vector<std::optional<std::uint64_t>>& sizes,
                                      const HydrationBounds& bounds, std::vector<std::uint64_t>& bytes,
                                      std::size_t ends_at = std::numeric_limits<std::size_t>::max()) {
  const std::size_t batch = std::max<std::size_t>(1, bounds.batch);
  const bool sized = bounds.bytes > 0 && sizes.size() == ids.size() &&
                     std::any_of(sizes.begin(), sizes.end(), [](const auto& size) { return size.has_value(); });
  std::vector<std::size_t> ends;
  if (!sized) {
    for (std::size_t from = 0; from < ids.size();) {
      std::size_t end = std::min(from + batch, ids.size());
      if (from < ends_at && ends_at < end) end = ends_at;
      ends.push_back(end);
      from = end;
    }
    return ends;
  }
  const std::size_t most = std::max<std::size_t>(1, bounds.most);
  const std::uint64_t unknown = bounds.bytes / batch;
  std::uint64_t used = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t size = sizes[i].value_or(unknown);
    if (count > 0 && (i == ends_at || count == most || size > bounds.bytes - std::min(used, bounds.bytes))) {
      ends.push_back(i);
      bytes.push_back(used);
      used = 0;
      count = 0;
    }
    used += size;
    ++count;
  }
  if (count > 0) {
    ends.push_back(ids.size());
    bytes.push_back(used);
  }
  return ends;
}

// Fetches the bodies of up to `bounds.limit` messages the list cannot show yet. Returns (made
// ready, still pending). The bodies come from the provider in requests cut by request_ends, on
// threads of this call's own (as many as the provider serves at once), while this thread merges
// and stores the batches before, in order: the network and the store's writes overlap. Each
// message is merged as it arrives and each batch is stored in one transaction in list order, so
// a failure leaves stored exactly the messages before it.
// The ids of the messages stored are added to `written`. A message the server no longer has is
// removed from the store (its id added to `gone`) and the rest of its batch still fetched.
// With `carried_in`, the bodies the run before fetched past its time: where they are the first
// this run would ask for, they are its first batch, written while the next requests go out.
// With `carry_out`, the first batch this run's time leaves (or, for a run that reaches its limit
// in time, the request after its last) is still asked for (while the last ones are written) and
// handed to the next run there: only when every body of it came, the run stored everything
// before it and more is left.
std::pair<std::uint32_t, std::uint32_t> hydrate_pending_messages(
    tovrin_store::MailStore& store, const tovrin_providers_common::MailProvider& provider, const MailboxId& mailbox,
    const HydrationBounds& bounds, std::vector<std::string>& written, std::vector<std::string>& gone,
    std::vector<Message> carried_in = {}, std::vector<Message>* carry_out = nullptr) {
  if (carry_out) carry_out->clear();
  const auto started = std::chrono::steady_clock::now();
  // A run that carries also lists the next request's messages past its limit: a run of a large
  // backlog mostly ends at its limit, in time, and the next run's first request then went out
  // only after this run's answer, its fetching and writing threads idle meanwhile.
  const std::uint32_t past_limit =
      carry_out && bounds.budget && bounds.limit > 0 ? std::max(bounds.batch, bounds.most) : 0;
  const std::uint32_t listed = bounds.limit + std::min(past_limit, std::numeric_limits<std::uint32_t>::max() - bounds.limit);
  const auto pending =
      in_store([&] { return tovrin_store::list_bodies_pending_list_display(store, mailbox, store_limit(listed)); });
  if (pending.empty()) return {0, 0};
  // This run's own messages; the rest are at most the one request carried to the next run.
  const std::size_t own = std::min<std::size_t>(pending.size(), bounds.limit);
  // Messages made ready are written in list order and committed a batch at a time, or before
  // any failure leaves the run: exactly those before the failure stay stored.
  std::vector<Message> ready_messages;
  std::uint32_t ready_count = 0;
  // Per message: its bodies are the ones the provider decoded from its source just now.
  std::vector<bool> decoded_from_source;
  // Per message: fetched just now, merged with its row by the write, or a row already complete
  // (only its id here), written again as the write finds it.
  std::vector<tovrin_store::MailStore::FetchedWrite> write_kinds;
  auto write_all = [&] {
    // Taken out first: a batch whose write failed is not written again on the way out.
    auto messages = std::exchange(ready_messages, {});
    const auto decoded = std::exchange(decoded_from_source, {});
    const auto kinds = std::exchange(write_kinds, {});
    if (messages.empty()) return;
    const auto stored = in_store([&] { return store.upsert_fetched_messages_in_order(messages, decoded, kinds); });
    std::size_t count = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (stored[i]) {
        written.push_back(messages[i].provider_message_id);
        ++count;
      }
    ready_count = saturating_add(ready_count, count);
  };
  // Messages the server said it no longer has, taken out once the ones before them are written;
  // and those it answered too large to hold, marked so.
  std::vector<std::string> vanished;
  std::vector<tovrin_store::MailStore::TooLargeMark> too_large;
  auto remove_vanished = [&] {
    if (const auto marked = std::exchange(too_large, {}); !marked.empty()) {
      in_store([&] { store.mark_messages_too_large(marked); });
      for (const auto& mark : marked) written.push_back(mark.id.provider_message_id);
    }
    const auto ids = std::exchange(vanished, {});
    if (ids.empty()) return;
    for (auto& id : in_store([&] { return apply_provider_removals(store, mailbox, ids); })) gone.push_back(std::move(id));
  };
  // Messages already list-ready are written again without a provider call, in their place: read
  // by the write, inside its transaction (a copy read here would undo what the person changes
  // before it), which sets their folder's mark.
  std::size_t done = 0;
  auto write_ready_before = [&](std::size_t position) {
    for (; done < position; ++done)
      if (pending[done].ready_for_mail_list) {
        Message row;
        // Under the id the row is stored with.
        row.id = MessageId{pending[done].id.account_id, pending[done].provider_message_id};
        row.account_id = row.id.account_id;
        row.provider_message_id = pending[done].provider_message_id;
        ready_messages.push_back(std::move(row));
        decoded_from_source.push_back(false);
        write_kinds.push_back(tovrin_store::MailStore::FetchedWrite::as_stored);
      }
  };
  const bool provider_decodes = provider.fetched_bodies_are_decoded_from_source();
  const std::uint64_t held = provider.largest_message_held();

  std::vector<MessageId> ids;
  std::vector<std::size_t> positions;
  std::size_t saved_here = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i].ready_for_mail_list) continue;
    if (is_draft_saved_here(pending[i].provider_message_id)) {
      ++saved_here;
      continue;
    }
    ids.push_back(pending[i].id);
    positions.push_back(i);
  }
  // A message a reader is fetching meanwhile is left to it (still pending, the next run finds it
  // stored); a reader opening one of the rest waits while the batches are cut, then only where
  // its batch's request is out.
  BodyFetchesUnderWay::Run under_way;
  {
    const auto taken = under_way.take(ids);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!taken[k]) continue;
      if (kept != k) {
        ids[kept] = std::move(ids[k]);
        positions[kept] = positions[k];
      }
      ++kept;
    }
    ids.resize(kept);
    positions.resize(kept);
  }
  // Sized by the listing where it said, else by the provider (where it reports sizes); a message
  // larger than the provider takes whole is not asked for: marked, it keeps its headers alone.
  std::vector<std::optional<std::uint64_t>> sizes;
  {
    std::vector<std::optional<std::uint64_t>> listed_sizes;
    for (std::size_t position : positions) listed_sizes.push_back(pending[position].size_bytes);
    sizes = message_sizes(provider, ids, std::move(listed_sizes));
    std::vector<tovrin_store::MailStore::TooLargeMark> refused;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (sizes[k] && *sizes[k] > held) {
        refused.push_back({MessageId{ids[k].account_id, pending[positions[k]].provider_message_id}, *sizes[k]});
        continue;
      }
      if (kept != k) {
        ids[kept] = std::move(ids[k]);
        positions[kept] = positions[k];
        sizes[kept] = sizes[k];
      }
      ++kept;
    }
    ids.resize(kept);
    positions.resize(kept);
    sizes.resize(kept);
    if (!refused.empty()) {
      in_store([&] { store.mark_messages_too_large(refused); });
      for (const auto& mark : refused) written.push_back(mark.id.provider_message_id);
    }
  }
  // The ids of this run's own messages come first; a request ends where they do.
  const std::size_t own_ids = static_cast<std::size_t>(
      std::lower_bound(positions.begin(), positions.end(), own) - positions.begin());
  // The bodies carried from the run before count only where they are this run's first ones.
  const bool carried_first = !carried_in.empty() && carried_in.size() <= own_ids &&
                             std::equal(carried_in.begin(), carried_in.end(), ids.begin(),
                                        [](const Message& m, const MessageId& id) { return m.id == id; });
  if (!carried_first) carried_in.clear();
  // Nothing pending past this run's own: unless its time runs out, its last batch ends the backlog.
  const bool ends_backlog = bounds.limit > 0 && pending.size() < listed && pending.size() <= bounds.limit;
  std::vector<std::size_t> ends;
  std::vector<std::uint64_t> bytes;
  if (carried_first) {
    const std::vector<MessageId> rest(ids.begin() + static_cast<std::ptrdiff_t>(carried_in.size()), ids.end());
    const std::vector<std::optional<std::uint64_t>> rest_sizes(
        sizes.begin() + static_cast<std::ptrdiff_t>(carried_in.size()), sizes.end());
    ends.push_back(carried_in.size());
    bytes.push_back(0);  // in memory already
    for (std::size_t end : request_ends(rest, rest_sizes, bounds, bytes, own_ids - carried_in.size()))
      ends.push_back(carried_in.size() + end);
  } else {
    ends = request_ends(ids, sizes, bounds, bytes, own_ids);
  }
  // Past this run's own: the first request only, which is carried (never written by this run),
  // and only after one of its own.
  std::size_t carried_batch = std::numeric_limits<std::size_t>::max();
  {
    std::size_t kept = 0;
    while (kept < ends.size() && ends[kept] <= own_ids) ++kept;
    if (kept > 0 && kept < ends.size() && own_ids > 0) {
      carried_batch = kept;
      ++kept;
    }
    ends.resize(kept);
    if (bytes.size() > kept) bytes.resize(kept);
    const std::size_t asked = ends.empty() ? 0 : ends.back();
    ids.resize(asked);
    positions.resize(asked);
  }
  const std::size_t batches = ends.size();
  if (bytes.size() != batches) bytes.clear();
  for (std::size_t b = 0; b < batches; ++b)
    under_way.assign(b, std::vector<MessageId>(ids.begin() + static_cast<std::ptrdiff_t>(b > 0 ? ends[b - 1] : 0),
                                               ids.begin() + static_cast<std::ptrdiff_t>(ends[b])));

  // With more than one request, the commits' checkpoints (and their syncs) are made beside the
  // writer too, unless the caller's already are: on a busy disk they held up the next batch.
  std::optional<tovrin_store::BackgroundCheckpoints> checkpoints;
  if (batches > 1) in_store([&] { checkpoints.emplace(store); });
  // Where the provider serves several requests at once, the next batches are fetched side by
  // side: one connection's answer, read and parsed, took about as long as writing the batch.
  const std::size_t lanes = batches > 1 ? std::clamp<std::size_t>(provider.concurrent_fetches(), 1, batches) : 1;
  under_way.cut(lanes);
  // As many bytes not yet written as the lanes' requests of everyday mail and the one written.
  FetchedQueue queue(lanes, bytes, bounds.bytes * (lanes + 1));
  std::vector<std::jthread> fetchers;
  // The first batch left for the next run, fetched by the lane the run's time refused, as soon
  // as that lane is free: beside the last batches' writes.
  std::vector<Message> carry;
  std::optional<std::chrono::steady_clock::time_point> late_at;
  if (carry_out && bounds.budget) late_at = started + *bounds.budget;
  const auto fetch_carry = [&](std::size_t b) {
    const std::vector<MessageId> part(ids.begin() + static_cast<std::ptrdiff_t>(ends[b - 1]),
                                      ids.begin() + static_cast<std::ptrdiff_t>(ends[b]));
    try {
      provider.fetch_messages_asked_first(
          part,
          [&](Message fetched) {
            if (queue.stopped()) throw HandOverStopped{};
            carry.push_back(std::move(fetched));
          },
          [&](const MessageId&) { throw HandOverStopped{}; },
          [&] {
            if (!queue.wait_to_read(b)) throw HandOverStopped{};
          });
    } catch (...) {
      // Not this run's failure: the next run asks for these again and meets it there.
      carry.clear();
    }
    if (carry.size() != part.size()) carry.clear();
  };
  const auto fetch = [&](std::size_t lane) {
    Fetched end;
    std::size_t b = lane;
    try {
      for (; b < batches; b += lanes) {
        // A later batch goes out only within the run's time; the rest waits for the next run.
        const auto decision = queue.wait_to_fetch(
            b,
            [&] {
              return b != carried_batch &&
                     (b == 0 || !bounds.budget || std::chrono::steady_clock::now() - started < *bounds.budget);
            },
            late_at);
        // A large message is not held from run to run: the next run asks for it in its turn.
        const bool carriable = bytes.empty() || bytes[b] <= bounds.bytes;
        if (decision == FetchedQueue::Decision::OutOfTime && carry_out && carriable) {
          // The writer ends the run with the batches before while this one is asked for.
          queue.push(b, std::move(end));
          fetch_carry(b);
          return;
        }
        if (decision != FetchedQueue::Decision::Fetch) break;
        under_way.start(b);
        if (b == 0 && carried_first) {
          for (auto& m : carried_in) {
            Fetched item;
            item.kind = Fetched::Kind::Message;
            item.message = std::move(m);
            queue.push(b, std::move(item));
          }
          Fetched batch_end;
          batch_end.kind = Fetched::Kind::BatchEnd;
          queue.push(b, std::move(batch_end));
          continue;
        }
        // The answer is read once there is room for it, the request out meanwhile.
        bool room = false;
        const std::function<void()> wait_to_read = [&] {
          if (room) return;
          if (!queue.wait_to_read(b)) throw HandOverStopped{};
          room = true;
        };
        // A message the server no longer has is handed over as gone, told by the provider or,
        // where it ends the provider's batch there, caught; the batch goes on after it.
        // A message too large to hold, met in a request of several, has the rest of the batch
        // asked for one at a time: the answer need not say which message it was.
        bool one_at_a_time = false;
        // The one its answer named, not asked for again when its turn comes.
        std::optional<std::pair<MessageId, std::optional<std::uint64_t>>> named_too_large;
        const auto hand_too_large = [&](const std::optional<std::uint64_t>& size) {
          wait_to_read();
          Fetched item;
          item.kind = Fetched::Kind::TooLarge;
          item.size = size;
          queue.push(b, std::move(item));
        };
        for (std::size_t from = b > 0 ? ends[b - 1] : 0; from < ends[b];) {
          if (named_too_large && ids[from] == named_too_large->first) {
            hand_too_large(named_too_large->second);
            named_too_large.reset();
            ++from;
            continue;
          }
          const std::size_t to = one_at_a_time ? from + 1 : ends[b];
          const std::vector<MessageId> part(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                            ids.begin() + static_cast<std::ptrdiff_t>(to));
          std::size_t handed = 0;
          try {
            provider.fetch_messages_asked_first(
                part,
                [&](Message fetched) {
                  if (queue.stopped()) throw HandOverStopped{};
                  Fetched item;
                  item.kind = Fetched::Kind::Message;
                  item.message = std::move(fetched);
                  queue.push(b, std::move(item));
                  ++handed;
                },
                [&](const MessageId&) {
                  if (queue.stopped()) throw HandOverStopped{};
                  Fetched item;
                  item.kind = Fetched::Kind::Gone;
                  queue.push(b, std::move(item));
                  ++handed;
                },
                wait_to_read);
            from = to;
          } catch (const tovrin_providers_common::MessageGone&) {
            if (queue.stopped()) throw HandOverStopped{};
            if (handed >= part.size()) throw;  // names no message of the batch
            wait_to_read();
            Fetched item;
            item.kind = Fetched::Kind::Gone;
            queue.push(b, std::move(item));
            from += handed + 1;
          } catch (const tovrin_providers_common::TooLargeToHold& e) {
            if (queue.stopped()) throw HandOverStopped{};
            if (handed >= part.size()) throw;
            from += handed;
            // A size the provider holds whole says the request was too large, not the message:
            // the rest is asked for one at a time, and a message alone that is refused so is left
            // waiting, never marked.
            if (e.size() && *e.size() <= held) {
              if (part.size() - handed > 1) {
                one_at_a_time = true;
                continue;
              }
              wait_to_read();
              Fetched item;
              item.kind = Fetched::Kind::Left;
              queue.push(b, std::move(item));
              ++from;
              continue;
            }
            if (!(e.message() && *e.message() == part[handed]) && part.size() - handed > 1) {
              one_at_a_time = true;
              if (e.message()) named_too_large.emplace(*e.message(), e.size());
              continue;
            }
            hand_too_large(e.size());
            ++from;
          }
        }
        wait_to_read();
        Fetched batch_end;
        batch_end.kind = Fetched::Kind::BatchEnd;
        queue.push(b, std::move(batch_end));
      }
    } catch (const HandOverStopped&) {
    } catch (...) {
      end.failure = std::current_exception();
    }
    if (b < batches) queue.lane_ended();
    queue.push(b, std::move(end));
  };
  // One request overlaps nothing: it is made on this thread.
  if (batches > 1)
    for (std::size_t lane = 0; lane < lanes; ++lane) fetchers.emplace_back(fetch, lane);
  else if (batches == 1)
    fetch(0);
  // The writer's own failure stops the fetch and waits for it before the run leaves.
  struct StopFetch {
    FetchedQueue& queue;
    std::vector<std::jthread>& fetchers;
    ~StopFetch() {
      queue.stop();
      for (auto& f : fetchers)
        if (f.joinable()) f.join();
    }
  } stop_fetch{queue, fetchers};

  std::size_t delivered = 0;
  std::size_t batches_done = 0;
  std::exception_ptr failure;
  try {
    while (!ids.empty()) {
      Fetched item = queue.pop(batches_done);
      if (item.kind == Fetched::Kind::End) {
        failure = item.failure;
        break;
      }
      if (item.kind == Fetched::Kind::BatchEnd) {
        // A message the provider left out of its batch stays pending: the next batch's messages
        // are placed at their own rows.
        const std::size_t batch = batches_done;
        delivered = std::max(delivered, ends.at(batches_done++));
        if (batches_done == batches && ends_backlog)
          in_store([&] { tovrin_store::BackgroundCheckpoints::last_writes_ahead(store); });
        write_all();
        under_way.end(batch);
        remove_vanished();
        queue.batch_written();
        continue;
      }
      if (item.kind == Fetched::Kind::Gone) {
        const std::size_t position = positions.at(delivered);
        write_ready_before(position);
        vanished.push_back(pending[position].provider_message_id);
        done = position + 1;
        ++delivered;
        continue;
      }
      if (item.kind == Fetched::Kind::Left) {
        const std::size_t position = positions.at(delivered);
        write_ready_before(position);
        done = position + 1;
        ++delivered;
        continue;
      }
      if (item.kind == Fetched::Kind::TooLarge) {
        const std::size_t position = positions.at(delivered);
        write_ready_before(position);
        // Neither the answer nor the listing said its size: it is larger than what is held.
        const std::optional<std::uint64_t> size = item.size ? item.size : sizes.at(delivered);
        too_large.push_back({MessageId{pending[position].id.account_id, pending[position].provider_message_id},
                             size.value_or(held + 1), !size});
        done = position + 1;
        ++delivered;
        continue;
      }
      Message fetched = std::move(*item.message);
      const std::size_t position = positions.at(delivered);
      write_ready_before(position);
      // Merged with its row by the batch's write, inside its transaction: what the person changes
      // meanwhile (flags, folders, follow-up, category, a delete) is what the merge finds.
      if (fetched.mailbox_ids.empty()) fetched.mailbox_ids = {mailbox};
      decoded_from_source.push_back(provider_decodes && fetched.raw_rfc822 && !fetched.raw_rfc822->empty());
      write_kinds.push_back(tovrin_store::MailStore::FetchedWrite::body);
      ready_messages.push_back(std::move(fetched));
      done = position + 1;
      ++delivered;
    }
  } catch (...) {
    // A failure of the store's own: what came before it is still written.
    write_all();
    throw;
  }
  if (failure) {
    if (delivered < positions.size()) write_ready_before(positions[delivered]);
    write_all();
    remove_vanished();
    try {
      std::rethrow_exception(failure);
    } catch (const ProviderError& e) {
      throw SyncError::provider(e);
    }
  }
  // Every batch asked for came: the ready ones after the last are written too; a run that ran out
  // of time writes those before the first message it left for the next run.
  write_ready_before(std::min(delivered < positions.size() ? positions[delivered] : pending.size(), own));
  write_all();
  remove_vanished();
  // The next run's first write begins after this run's answer: the log's copy is made meanwhile.
  if (batches > 1) in_store([&] { tovrin_store::BackgroundCheckpoints::rest_ahead(store); });
  // Drafts saved from here stay pending until the listing replaces them: they leave none to fetch.
  const auto left = in_store(
      [&] { return tovrin_store::list_bodies_pending_list_display(store, mailbox, store_limit(static_cast<std::uint32_t>(saved_here) + 1)); });
  const bool more = std::any_of(left.begin(), left.end(), [](const tovrin_store::PendingBody& m) {
    return !is_draft_saved_here(m.provider_message_id);
  });
  // The batch left for the next run has mostly come meanwhile.
  for (auto& f : fetchers)
    if (f.joinable()) f.join();
  if (carry_out && more) *carry_out = std::move(carry);
  // The fetching threads' heaps keep what those threads handed over, freed once it was stored
  // (on a large backlog about 10 MB a thread, for the next run's threads to use again), and
  // other heaps keep what earlier work freed: given back at each run's end, none of it adds to
  // the window's memory while the bodies come in. A few milliseconds a run.
#if defined(__GLIBC__)
  if (!fetchers.empty()) malloc_trim(0);
#endif
  return {ready_count, more ? 1u : 0u};
}

// A full listing may be one batch of several (IMAP answers 200 at a time, Graph pages its delta).
// It is complete only when the provider has nothing after it; a failed probe counts as incomplete.
bool full_listing_is_complete(const tovrin_providers_common::MailProvider& provider, const MailboxId& mailbox,
                              const std::optional<SyncToken>& next_token) {
  if (!next_token) return true;
  try {
    return provider.sync_mailbox(mailbox, next_token).messages.empty();
  } catch (const ProviderError&) {
    return false;
  }
}

}  // namespace

bool is_graph_sync_state_expired(const ProviderError& error) {
  if (error.kind() != ProviderError::Kind::ServerRejected) return false;
  const auto& text = error.message();
  return text.find("SyncStateNotFound") != std::string::npos || text.find("HTTP 410") != std::string::npos;
}

bool is_imap_folder_renumbered(const ProviderError& error) {
  return error.kind() == ProviderError::Kind::ServerRejected &&
         error.message().find(kRenumberedMark) != std::string::npos;
}

bool is_eas_invalid_sync_collection_error(const ProviderError& error) {
  if (error.kind() != ProviderError::Kind::ServerRejected) return false;
  const auto& text = error.message();
  for (const char* mark : {"EAS Sync status 3", "EAS Sync status 9", "EAS Sync status 12"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool provider_id_matches_pending_suppression(std::string_view id, const IdSet& ids) {
  if (ids.empty()) return false;
  if (ids.count(std::string(id))) return true;
  // Other id forms are told apart by their prefix: "INBOX:5" and "Archive:5" are different messages.
  if (!is_exchange_id(id)) return false;
  const auto tail = tail_after_last_colon(id);
  if (tail.empty()) return false;
  for (const auto& entry : ids) {
    if (entry == tail) return true;
    if (is_exchange_id(entry) && ends_with_colon_tail(entry, tail)) return true;
  }
  return false;
}

bool provider_id_matches_removal(std::string_view id, const IdSet& ids) {
  if (ids.empty()) return false;
  if (ids.count(std::string(id))) return true;
  const auto tail = tail_after_last_colon(id);
  if (tail.empty()) return false;
  for (const auto& entry : ids) {
    if (entry == id || entry == tail || ends_with_colon_tail(entry, tail)) return true;
  }
  return false;
}

std::vector<Message> filter_sync_messages_excluding_pending_deletes(std::vector<Message> messages,
                                                                    const IdSet& protected_ids) {
  if (protected_ids.empty()) return messages;
  std::erase_if(messages, [&](const Message& m) {
    const auto id = tovrin_domain::normalize(m.provider_message_id);
    return id.empty() || provider_id_matches_pending_suppression(id, protected_ids);
  });
  return messages;
}

void PendingFlagChanges::add(const PendingFlagChanges& other) {
  message_ids.insert(other.message_ids.begin(), other.message_ids.end());
  mark_all_read.insert(other.mark_all_read.begin(), other.mark_all_read.end());
}

PendingFlagChanges pending_flag_changes(const std::vector<MailOpRecord>& ops) {
  PendingFlagChanges out;
  out.message_ids = protecting_op_ids(ops, {MailOpType::updateFlags});
  for (const auto& op : ops) {
    if (op.type != MailOpType::markAllRead) continue;
    if (op.last_error && mail_op::is_permanent_stored_mail_op_error(*op.last_error)) continue;
    try {
      const auto folder =
          tovrin_domain::normalize(mail_op::parse_mailbox_id(op.account_id, op.payload_json).provider_mailbox_id);
      if (!folder.empty()) out.mark_all_read.insert(folder);
    } catch (const ProviderError&) {
      // Unreadable: the queue refuses it, so it never reaches the server either.
    }
  }
  return out;
}

namespace {

bool in_folder_marked_read(const Message& message, const IdSet& folders) {
  return std::any_of(message.mailbox_ids.begin(), message.mailbox_ids.end(), [&](const MailboxId& m) {
    return folders.count(tovrin_domain::normalize(m.provider_mailbox_id)) != 0;
  });
}

bool has_flag(const Message& message, MessageFlag flag) {
  return std::find(message.flags.begin(), message.flags.end(), flag) != message.flags.end();
}

}  // namespace

Message merge_sync_stub(const Message& incoming, const Message& existing, const PendingFlagChanges& pending) {
  Message adjusted = incoming;
  if (!pending.message_ids.empty() &&
      pending.message_ids.count(tovrin_domain::normalize(existing.id.provider_message_id))) {
    adjusted.flags = existing.flags;
    adjusted.sync_read_state.reset();
    adjusted.sync_starred_state.reset();
    adjusted.sync_draft_state.reset();
  } else if (!pending.mark_all_read.empty() && has_flag(existing, MessageFlag::read) &&
             (in_folder_marked_read(existing, pending.mark_all_read) ||
              in_folder_marked_read(incoming, pending.mark_all_read))) {
    adjusted.sync_read_state = true;
  }
  Message merged = tovrin_domain::with_preserved_local_metadata(adjusted, existing);
  // The store merges the message over its row once more: the server's states go with it, or a
  // flag the server cleared would come back from that row.
  merged.sync_read_state = adjusted.sync_read_state;
  merged.sync_starred_state = adjusted.sync_starred_state;
  merged.sync_draft_state = adjusted.sync_draft_state;
  if (incoming.store_has_body_payload) return merged;
  if (incoming.sync_version && existing.sync_version && *incoming.sync_version != *existing.sync_version) {
    // The server copy changed: the cached body is stale.
    merged.body_plain.reset();
    merged.body_html.reset();
    merged.raw_rfc822.reset();
    merged.attachments.clear();
    merged.store_has_body_payload = false;
    merged.attachment_metadata_confirmed = false;
  }
  if (!existing.mailbox_ids.empty() && merged.mailbox_ids != existing.mailbox_ids) merged.mailbox_ids = existing.mailbox_ids;
  return merged;
}

// Whether the store holds each of `messages` under its id (all counted held when they are not of
// one account: each is then looked up on its own).
std::vector<bool> held_in_store(tovrin_store::MailStore& store, const std::vector<Message>& messages) {
  if (messages.empty()) return {};
  const auto& account = messages.front().id.account_id;
  if (std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.id.account_id != account; }))
    return std::vector<bool>(messages.size(), true);
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& m : messages) ids.push_back(m.id.provider_message_id);
  return store.holds_messages(account, ids);
}

std::vector<Message> merge_with_stored_copies(tovrin_store::MailStore& store, const std::vector<Message>& messages,
                                              const PendingFlagChanges& pending, std::vector<MailboxId>* left) {
  std::vector<Message> normalized;
  normalized.reserve(messages.size());
  for (const auto& message : messages)
    normalized.push_back(tovrin_providers_common::ews_item_identity::normalize_provider_message_id(message));
  const auto held = held_in_store(store, normalized);
  std::vector<Message> out;
  out.reserve(messages.size());
  // A message listed twice merges over its own earlier copy, as if written one by one.
  std::unordered_map<MessageId, std::size_t> seen;
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    auto& message = normalized[i];
    if (auto earlier = seen.find(message.id); earlier != seen.end()) {
      out.push_back(merge_sync_stub(message, out[earlier->second], pending));
    } else if (auto stored = held[i] ? store.load_message_to_rewrite(message.id) : std::nullopt) {
      out.push_back(merge_sync_stub(message, *stored, pending));
      if (left) {
        const auto& now = out.back().mailbox_ids;
        for (const auto& folder : stored->mailbox_ids)
          if (std::find(now.begin(), now.end(), folder) == now.end()) left->push_back(folder);
      }
    } else {
      out.push_back(std::move(message));
    }
    seen.insert_or_assign(out.back().id, out.size() - 1);
  }
  return out;
}

std::uint32_t upsert_sync_messages(tovrin_store::MailStore& store, const std::vector<Message>& messages,
                                   const PendingFlagChanges& earlier, std::vector<MailboxId>* left) {
  if (messages.empty()) return 0;
  // One transaction for the batch: all of it is stored, or none of it; a local change and its
  // queued operation (one transaction too) land wholly before it or after it.
  store.in_write_transaction([&] {
    auto pending = pending_flag_changes(store.fetch_pending_mail_ops_for_account(messages.front().account_id));
    pending.add(earlier);
    std::vector<MailboxId> taken_out;
    store.upsert_messages(merge_with_stored_copies(store, messages, pending, left ? &taken_out : nullptr));
    if (left) left->insert(left->end(), taken_out.begin(), taken_out.end());
  });
  return saturating_add(0, messages.size());
}

std::vector<std::string> apply_provider_removals(tovrin_store::MailStore& store, const MailboxId& mailbox,
                                                 const std::vector<std::string>& removed_ids) {
  if (removed_ids.empty()) return {};
  const auto protected_ids = protected_ids_for(store, mailbox.account_id);
  const IdSet removal(removed_ids.begin(), removed_ids.end());
  std::vector<MessageId> doomed;
  for (const auto& m : store.list_message_ids(mailbox)) {
    const auto& id = m.provider_message_id;
    if (id.empty() || provider_id_matches_pending_suppression(id, protected_ids)) continue;
    if (provider_id_matches_removal(id, removal)) doomed.push_back(m);
  }
  if (doomed.empty()) return {};
  store.delete_messages(doomed);
  std::vector<std::string> out;
  out.reserve(doomed.size());
  for (const auto& id : doomed) out.push_back(id.provider_message_id);
  return out;
}

namespace {

constexpr std::size_t kFirstListingNewestPage = 200;
// A run of the walk after the first listing lists up to this many pages, the next asked of the
// server while the one before is stored: each run boundary waits for the run's answer, the
// application's reading of it and then the next run's first page (0.3-0.4 s). Such a run's
// answer names none of its rows (the list is read again): when it named them, ten pages'
// 20,000 rows took the window's peak past 200 MB, and five pages a run listed 20,000 in two.
constexpr std::size_t kWalkPagesARun = 10;

// The listed messages less those the store holds ready for the list in the same server version,
// compared without a large stored source (read whole, it was dropped unread),
// folders, labels, thread and importance with the same read, starred and draft states: the walk of a first listing meets its newest page again,
// and a stub written over such a copy would take its ready markers and have it fetched twice.
std::vector<Message> leave_out_unchanged_ready_copies(tovrin_store::MailStore& store, std::vector<Message> listed) {
  std::vector<Message> out;
  out.reserve(listed.size());
  const auto held = held_in_store(store, listed);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Message& m = listed[i];
    const auto stored =
        m.store_has_body_payload || !m.sync_version || !held[i] ? std::nullopt : store.load_message_to_rewrite(m.id);
    const auto same = [&](const std::optional<bool>& state, MessageFlag flag) {
      return !state || *state == has_flag(*stored, flag);
    };
    if (stored && stored->is_ready_for_mail_list() && stored->sync_version == m.sync_version &&
        stored->mailbox_ids == m.mailbox_ids && stored->labels == m.labels && stored->thread_id == m.thread_id &&
        stored->is_important == m.is_important && m.sync_read_state && same(m.sync_read_state, MessageFlag::read) &&
        same(m.sync_starred_state, MessageFlag::starred) && same(m.sync_draft_state, MessageFlag::draft))
      continue;
    out.push_back(std::move(listed[i]));
  }
  return out;
}

constexpr std::string_view kLookFailedText =
    "The server did not answer what became of this folder's messages; changes made to them elsewhere have not "
    "arrived.";

// An incremental listing names only mail newer than its position: the provider is asked what
// became of the mail listed before (removed on the server, or read, unread, starred or unstarred
// there, by another client), and the store follows. A failed question changes nothing and is answered (the next run
// asks again).
std::optional<ProviderError> follow_changes_to_listed_mail(tovrin_store::MailStore& store,
                                                           const tovrin_providers_common::MailProvider& provider,
                                                           const MailboxId& mailbox, const SyncToken& position,
                                                           MailboxSyncBatch& batch) {
  if (!provider.lists_only_newer_mail()) return std::nullopt;
  const AccountId& account = mailbox.account_id;
  // Flag changes pending now but sent before the server is asked must still hold over its answer.
  const auto flags_pending_before =
      in_store([&] { return pending_flag_changes(store.fetch_pending_mail_ops_for_account(account)); });
  const std::vector<std::string> changing(flags_pending_before.message_ids.begin(),
                                          flags_pending_before.message_ids.end());
  // A folder the server reports unchanged since it last matched: its ids are not read either.
  if (provider.listed_mail_unchanged(mailbox, position, changing)) return std::nullopt;
  const auto stored_ids = in_store([&] { return store.list_provider_message_ids_between(mailbox, std::nullopt, std::nullopt); });
  if (stored_ids.empty()) return std::nullopt;
  const auto stored_unread = in_store([&] { return store.list_unread_provider_message_ids(mailbox); });
  const auto stored_starred = in_store([&] { return store.list_starred_provider_message_ids(mailbox); });
  tovrin_providers_common::MailProvider::ListedChanges changes;
  try {
    changes = provider.listed_changes(mailbox, position, stored_ids, stored_unread, stored_starred, changing);
  } catch (const ProviderError& e) {
    // A connection that failed says so in its own words; a server's refusal in a sentence.
    using Kind = ProviderError::Kind;
    if (e.kind() == Kind::NetworkTimeout || e.kind() == Kind::AuthFailed || e.kind() == Kind::TlsFailed) return e;
    return ProviderError::server_rejected(std::string(kLookFailedText));
  }

  auto& removed = batch.removed_provider_message_ids;
  if (!changes.gone.empty()) {
    const auto protected_ids = in_store([&] { return protected_ids_for(store, account); });
    std::vector<MessageId> doomed;
    for (const auto& id : changes.gone)
      if (!provider_id_matches_pending_suppression(tovrin_domain::normalize(id), protected_ids))
        doomed.push_back(MessageId::create(account, id));
    if (!doomed.empty()) in_store([&] { store.delete_messages(doomed); });
    for (const auto& id : doomed)
      if (std::find(removed.begin(), removed.end(), id.provider_message_id) == removed.end())
        removed.push_back(id.provider_message_id);
  }

  // The server's read and starred states where they differ from the store's.
  struct ServerStates {
    std::optional<bool> read;
    std::optional<bool> starred;
  };
  std::map<std::string, ServerStates> server_states;
  for (const auto& id : changes.now_read) server_states[id].read = true;
  for (const auto& id : changes.now_unread) server_states[id].read = false;
  for (const auto& id : changes.now_starred) server_states[id].starred = true;
  for (const auto& id : changes.now_unstarred) server_states[id].starred = false;
  if (server_states.empty()) return std::nullopt;
  // In one transaction with the pending operations read again: a local change and its queued
  // operation land wholly before or after it, and a message deleted meanwhile is not written back.
  const auto written = in_store([&] {
    return store.in_write_transaction([&] {
      auto pending = pending_flag_changes(store.fetch_pending_mail_ops_for_account(account));
      pending.add(flags_pending_before);
      std::vector<Message> merged;
      for (const auto& [id, states] : server_states) {
        const auto stored = store.load_message_to_rewrite(MessageId::create(account, id));
        if (!stored || std::find(stored->mailbox_ids.begin(), stored->mailbox_ids.end(), mailbox) == stored->mailbox_ids.end())
          continue;
        Message server = *stored;
        server.sync_read_state = states.read;
        server.sync_starred_state = states.starred;
        auto next = merge_sync_stub(server, *stored, pending);
        // A pending local change holds: nothing to write.
        if (has_flag(next, MessageFlag::read) != has_flag(*stored, MessageFlag::read) ||
            has_flag(next, MessageFlag::starred) != has_flag(*stored, MessageFlag::starred))
          merged.push_back(std::move(next));
      }
      if (merged.empty()) return merged;
      store.upsert_messages(merged);
      return merged;
    });
  });
  for (const auto& m : written) batch.changed_provider_message_ids.push_back(tovrin_domain::normalize(m.provider_message_id));
  batch.outcome.upserts = saturating_add(batch.outcome.upserts, written.size());
  batch.outcome.list_ready_upserts = saturating_add(batch.outcome.list_ready_upserts, written.size());
  return std::nullopt;
}

MailboxSyncBatch run_pipeline(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                              const tovrin_providers_common::MailProvider& provider, const MailboxId& mailbox,
                              const HydrationBounds& hydration, ProviderType provider_type, const Clock& clock,
                              bool list_for_display, std::optional<CarriedBodies>* carried = nullptr) {
  const AccountId& account = mailbox.account_id;

  // What the folder's run before left is taken now: used below, or dropped with this run. Bodies
  // carried for another folder stay for its next run (a short run of another folder may come
  // between two of a large folder's).
  std::optional<CarriedBodies> carried_in;
  if (carried && *carried && (*carried)->mailbox == mailbox) carried_in = std::exchange(*carried, std::nullopt);
  auto first_token = in_store([&] { return store.load_sync_token(mailbox); });
  // What the store holds: a position the server answers again unchanged is not written again.
  std::optional<std::string> token_in_store = first_token;
  if (first_token && first_token->empty()) first_token.reset();
  if (carried_in && (!first_token || carried_in->position != *first_token)) carried_in.reset();
  bool full_sync = !first_token || *first_token == "0";
  bool renumbered = false;
  std::vector<std::string> forgotten;

  // Flag changes pending now but sent before the listing is read must still hold over it.
  auto flags_pending_before =
      in_store([&] { return pending_flag_changes(store.fetch_pending_mail_ops_for_account(account)); });

  // A walk after the first listing's run lists more than one page here, the next page asked for
  // while the one before is stored: the server's answer and the store's writes overlap, and the
  // walk takes fewer runs. A page's position is stored only once the page is.
  const bool walks_by_position = provider.lists_only_newer_mail();
  // A page of the walk on its way, listed from `from`. One asked for where the server says the
  // page before it ends tells that position (or none) first, through `told`.
  struct PageFetch {
    std::mutex lock;
    std::condition_variable changed;
    bool told = false;
    std::optional<SyncToken> from;
    std::optional<tovrin_domain::MailboxSyncResult> page;
    std::exception_ptr failure;
    std::jthread thread;
    void list(const tovrin_providers_common::MailProvider& provider, const MailboxId& mailbox) {
      try {
        page = provider.sync_mailbox(mailbox, from);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  };
  // The page after the next one, asked for beside it where the server says the next one ends:
  // the server answers a page's headers more slowly than the store writes them (one server
  // process a connection), so two pages are on their way at once. Taken only if the next page
  // starts where it was told to.
  std::unique_ptr<PageFetch> beyond;
  const auto ask_beyond = [&](const SyncToken& after) {
    beyond = std::make_unique<PageFetch>();
    beyond->thread = std::jthread([&provider, &mailbox, fetch = beyond.get(), after] {
      std::optional<SyncToken> from;
      try {
        from = provider.listing_end_after(mailbox, after);
      } catch (...) {
        from.reset();
      }
      {
        std::lock_guard told(fetch->lock);
        fetch->from = from;
        fetch->told = true;
      }
      fetch->changed.notify_all();
      if (from) fetch->list(provider, mailbox);
    });
  };
  // A walk the run before left unfinished here asks for its second page beside its first: at the
  // walk's start the first page's answer, then the second's on a connection of its own, were
  // all the store's writes waited for.
  if (walks_by_position && carried_in && carried_in->listing_goes_on && !full_sync)
    ask_beyond(SyncToken{*first_token});

  tovrin_domain::MailboxSyncResult result;
  try {
    result = provider.sync_mailbox(mailbox, as_token(first_token));
  } catch (const ProviderError& first_error) {
    std::optional<std::string> retry_token;
    if (is_graph_sync_state_expired(first_error)) {
      in_store([&] { store.save_sync_token(mailbox, ""); });
      token_in_store = "";
    } else if (is_eas_invalid_sync_collection_error(first_error)) {
      in_store([&] { store.save_sync_token(mailbox, "0"); });
      token_in_store = "0";
      retry_token = "0";
    } else if (is_imap_folder_renumbered(first_error)) {
      forgotten = in_store(
          [&] { return forget_renumbered_folder(store, mailbox, first_error.user_facing_description()); });
      token_in_store.reset();
      renumbered = true;
      full_sync = true;  // nothing of the old numbering is left to compare against
    } else {
      throw SyncError::provider(first_error);
    }
    result = at_provider([&] { return provider.sync_mailbox(mailbox, as_token(retry_token)); });
  }

  // A first listing that stopped at a full page walks up from the oldest mail, a page a run:
  // the newest page's headers come with it, so its first answer lists the newest mail at once. The walk lists those again later; a failure here leaves them to the walk.
  // Newer mail than the listing's page also tells that the listing is not complete: the probe
  // for it below is left out.
  bool known_incomplete = false;
  // A listing that came back a full page goes on in the next run (the walk of a first listing,
  // a page a run). The run answers more waiting even when it fetched every body it listed, so
  // that the next round follows at once: a run fetches up to hundreds of bodies, and could
  // otherwise catch up with the walk and leave the rest of the folder unlisted until a poll.
  bool listing_goes_on = result.next_sync_token && result.messages.size() >= kFirstListingNewestPage;
  if ((!first_token || renumbered) && listing_goes_on) {
    try {
      std::set<std::string> listed;
      for (const auto& m : result.messages) listed.insert(m.provider_message_id);
      auto newest = provider.newest_messages(mailbox, kFirstListingNewestPage);
      for (auto& m : newest)
        if (!listed.count(m.provider_message_id)) {
          result.messages.push_back(std::move(m));
          known_incomplete = true;
        }
    } catch (const ProviderError&) {
    }
  }

  const auto cutoff = in_store([&] { return effective_mail_sync_cutoff(store, account, provider_type, clock); });
  MailboxSyncBatch batch;
  SyncOutcome& outcome = batch.outcome;
  std::uint32_t ready = 0, still_pending = 0;
  // What kept the run from looking at the mail listed before.
  std::optional<ProviderError> look_failed;
  // The bodies this run fetched for the next.
  std::vector<Message> carry_out;
  for (std::size_t page = 1;; ++page) {
    std::unique_ptr<PageFetch> next;
    if (walks_by_position && first_token && !full_sync && listing_goes_on &&
        page < kWalkPagesARun) {
      // As for the run's first page: changes pending now, sent before that listing, still hold.
      auto pending_now =
          in_store([&] { return pending_flag_changes(store.fetch_pending_mail_ops_for_account(account)); });
      if (beyond) {
        std::unique_lock told(beyond->lock);
        beyond->changed.wait(told, [&] { return beyond->told; });
        const bool continues = beyond->from && beyond->from->value == result.next_sync_token->value;
        told.unlock();
        // One that starts elsewhere (this page ended before a message answered without its
        // headers, or the folder changed) is dropped once its own answer is in.
        if (continues) next = std::move(beyond);
        beyond.reset();
      }
      if (!next) {
        next = std::make_unique<PageFetch>();
        next->from = result.next_sync_token;
        next->thread = std::jthread([&provider, &mailbox, fetch = next.get()] { fetch->list(provider, mailbox); });
      }
      if (page + 1 < kWalkPagesARun) ask_beyond(*result.next_sync_token);
      flags_pending_before.add(pending_now);
    }

    // The pending deletes and moves, read once for the page: what they protect, and the copies
    // they made here.
    IdSet protected_ids, pending_copies;
    in_store([&] {
      const auto pending = store.fetch_pending_mail_ops_for_account(account);
      protected_ids = protecting_op_ids(pending, kDeleteOrMove);
      pending_copies = copies_of_pending_moves_in(store, mailbox, pending);
    });
    if (!pending_copies.empty())
      std::erase_if(result.messages, [&](const Message& m) {
        return pending_copies.count(tovrin_domain::normalize(m.provider_message_id)) != 0;
      });
    auto kept = filter_messages_for_sync_window(
        filter_sync_messages_excluding_pending_deletes(std::move(result.messages), protected_ids), cutoff);
    // Of the page, what the steps after its write need: a page is thousands of messages' headers,
    // held once.
    const auto drafts_listed = drafts_saved_here_listed(kept);
    IdSet server_ids;
    if (full_sync)
      for (const auto& m : kept) {
        auto id = tovrin_domain::normalize(m.provider_message_id);
        if (!id.empty()) server_ids.insert(std::move(id));
      }

    {
      const auto changed = in_store([&] { return leave_out_unchanged_ready_copies(store, std::move(kept)); });
      outcome.upserts = saturating_add(
          outcome.upserts,
          in_store([&] { return upsert_sync_messages(store, changed, flags_pending_before, &batch.left_mailbox_ids); }));
      // The sizes listed size the body requests.
      if (std::any_of(changed.begin(), changed.end(), [](const Message& m) { return m.size_bytes.has_value(); }))
        in_store([&] { store.save_message_sizes(changed); });
      for (const auto& m : changed)
        batch.changed_provider_message_ids.push_back(tovrin_domain::normalize(m.provider_message_id));
    }
#if defined(__GLIBC__)
    // A page listed on a thread of its own was built in that thread's heap and freed here once
    // stored (about 13 MB for a page of 2,000, which the heap kept while the next pages came):
    // given back, the walk holds only the pages on their way.
    if (page > 1) malloc_trim(0);
#endif

    // The stubs just written are listed already (their headers are all a row shows). While the
    // listing goes on, a run fetches no bodies: the whole folder is listed first, at the pace of
    // its listing, and the bodies follow newest first. A folder's first run otherwise answers after
    // one request of bodies.
    HydrationBounds bounds = hydration;
    if (!first_token || renumbered) {
      const std::uint32_t one_request = std::min(hydration.limit, hydration.batch);
      bounds = HydrationBounds(one_request, std::max(one_request, hydration.batch), std::nullopt, hydration.bytes,
                               hydration.most);
    }
    std::vector<std::string> gone;
    if (!listing_goes_on) {
      // Bodies go from run to run only while the folder keeps its numbering and position.
      const bool carries = carried && first_token && !renumbered && !full_sync && bounds.budget;
      std::vector<Message> carried_messages;
      if (carries && carried_in) carried_messages = std::move(carried_in->messages);
      carried_in.reset();
      std::tie(ready, still_pending) =
          hydrate_pending_messages(store, provider, mailbox, bounds, batch.changed_provider_message_ids, gone,
                                   std::move(carried_messages), carries ? &carry_out : nullptr);
    }

    for (auto& id : std::exchange(forgotten, {})) batch.removed_provider_message_ids.push_back(std::move(id));
    for (auto& id : gone) {
      auto& removed = batch.removed_provider_message_ids;
      if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(std::move(id));
    }
    for (auto& id :
         in_store([&] { return apply_provider_removals(store, mailbox, result.removed_provider_message_ids); })) {
      auto& removed = batch.removed_provider_message_ids;
      if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(std::move(id));
    }
    for (auto& id : in_store([&] { return replace_drafts_saved_here(store, mailbox, drafts_listed, protected_ids); }))
      batch.removed_provider_message_ids.push_back(std::move(id));

    if (full_sync) {
      if (!server_ids.empty() && !known_incomplete &&
          full_listing_is_complete(provider, mailbox, result.next_sync_token)) {
        const auto deleted = in_store([&] {
          return reconcile_local_deletions_against_server_ids(store, mailbox, server_ids,
                                                              protected_ids_for(store, account));
        });
        for (const auto& id : deleted) {
          auto& removed = batch.removed_provider_message_ids;
          if (std::find(removed.begin(), removed.end(), id.provider_message_id) == removed.end()) {
            removed.push_back(id.provider_message_id);
          }
        }
      }
    }

    // While a folder's bodies are still coming in (a first sync, a large arrival), the question
    // waits for the run that finishes them: it reads every stored id and the server's answer names
    // every message (about 0.3 s at 100,000), and that phase takes hundreds of runs.
    const bool bodies_still_coming = ready != 0 && still_pending != 0;
    if (!full_sync && !listing_goes_on && !bodies_still_coming && result.next_sync_token)
      look_failed = follow_changes_to_listed_mail(store, provider, mailbox, *result.next_sync_token, batch);

    // Only now are all changes the token covers stored.
    if (result.next_sync_token) {
      if (token_in_store != result.next_sync_token->value) {
        in_store([&] { store.save_sync_token(mailbox, result.next_sync_token->value); });
        token_in_store = result.next_sync_token->value;
      }
      batch.next_sync_token = result.next_sync_token->value;
    }

    if (!next) break;
    next->thread.join();
    // A page that could not be listed is asked for again by the next run, from the position stored.
    if (next->failure) {
      try {
        std::rethrow_exception(next->failure);
      } catch (const ProviderError&) {
        break;
      }
    }
    result = std::move(*next->page);
    first_token = batch.next_sync_token;
    listing_goes_on = result.next_sync_token && result.messages.size() >= kFirstListingNewestPage;
  }

  outcome.list_ready_upserts = saturating_add(outcome.upserts, ready);
  outcome.hydrated_count = ready;
  outcome.pending_hydrate_count = listing_goes_on ? 1u : still_pending;
  outcome.removals = saturating_add(0, batch.removed_provider_message_ids.size());
  outcome.sync_token_reset = renumbered;
  outcome.had_changes = outcome.list_ready_upserts != 0 || outcome.removals != 0;
  outcome.schedule_body_prefetch = outcome.pending_hydrate_count != 0;

  if (policy) {
    if (full_sync || outcome.removals != 0 || policy->should_run_full_list_reconcile(mailbox, outcome)) {
      policy->mark_full_list_reconcile_completed(mailbox);
    }
  }

  // A run that could not look says so, unless it brought changes of its own: those are shown now,
  // and the next run looks again.
  if (look_failed && !outcome.had_changes) throw SyncError::provider(*look_failed);
  if (list_for_display) batch.messages = in_store([&] { return store.list_messages_for_display(mailbox); });
  const bool walk_goes_on = walks_by_position && listing_goes_on;
  if (carried && (walk_goes_on || !carry_out.empty()) && outcome.pending_hydrate_count != 0) {
    // Tied to the position the folder is left at.
    if (auto position = in_store([&] { return store.load_sync_token(mailbox); }); position && !position->empty())
      *carried = CarriedBodies{mailbox, std::move(*position), std::move(carry_out), walk_goes_on};
  }
  return batch;
}

}  // namespace

MailboxSyncBatch run_mailbox_fetch_pipeline(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                                            const tovrin_providers_common::MailProvider& provider,
                                            const MailboxId& mailbox, const HydrationBounds& hydration,
                                            ProviderType provider_type, const Clock& clock) {
  return run_pipeline(policy, store, provider, mailbox, hydration, provider_type, clock, true);
}

MailboxSyncBatch run_mailbox_fetch_pipeline_changes(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                                                    const tovrin_providers_common::MailProvider& provider,
                                                    const MailboxId& mailbox, const HydrationBounds& hydration,
                                                    ProviderType provider_type, const Clock& clock,
                                                    std::optional<CarriedBodies>* carried) {
  return run_pipeline(policy, store, provider, mailbox, hydration, provider_type, clock, false, carried);
}

SyncOutcome run_mailbox_fetch_pipeline_outcome(ReconcilePolicy* policy, tovrin_store::MailStore& store,
                                               const tovrin_providers_common::MailProvider& provider,
                                               const MailboxId& mailbox, const HydrationBounds& hydration,
                                               ProviderType provider_type, const Clock& clock) {
  return run_pipeline(policy, store, provider, mailbox, hydration, provider_type, clock, false).outcome;
}

}  // namespace tovrin_sync
