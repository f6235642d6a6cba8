#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mail_op.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_store/error.hpp"

struct sqlite3;

namespace tovrin_wire {
class Writer;
}

namespace tovrin_store {

// SQL functions that the store file's full-text view and its delete trigger call. Every
// connection to a store file that reads the indexed text or deletes message rows needs them;
// the store's own connections have them.
void register_text_functions(sqlite3* conn);

namespace detail {
class Db;
}

using tovrin_domain::Timestamp;

// The four reconcile passes whose completion is kept per folder.
enum class ReconcileMarkKind { list, import, flags, easDel };
// Stored text of a kind: "list", "import", "flags", "eas-del".
std::string_view reconcile_mark_kind_text(ReconcileMarkKind kind);

// Completion times of one folder, one per kind in the order of ReconcileMarkKind.
struct ReconcileMarks {
  std::optional<Timestamp> list;
  std::optional<Timestamp> import;
  std::optional<Timestamp> flags;
  std::optional<Timestamp> eas_del;
  friend bool operator==(const ReconcileMarks&, const ReconcileMarks&) = default;
};

// Where a page of a folder's display list continues: the last row of the page before.
struct DisplayListCursor {
  Timestamp received_at;
  std::string provider_message_id;
};

struct MessageCounts {
  std::int32_t unread = 0;
  std::int32_t total = 0;
  friend bool operator==(const MessageCounts&, const MessageCounts&) = default;
};

// Where the full-text index's rebuild stands (after its rules changed, it is made again from the
// message rows in steps); `done` of `total` messages, both as counted when it began.
struct SearchIndexRebuild {
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool finished = true;
  friend bool operator==(const SearchIndexRebuild&, const SearchIndexRebuild&) = default;
};

struct RecentRecipient {
  std::string email;
  std::string display_name;
  tovrin_domain::AccountId account_id;
  Timestamp last_used_at{};
  friend bool operator==(const RecentRecipient&, const RecentRecipient&) = default;
};

// A folder's display list as the JSON array of its Message records, and how many there are.
struct DisplayListJson {
  std::string json;
  std::uint64_t count = 0;
};

// A queued mail operation whose id or type does not read: never run, reported instead.
struct UnreadableMailOp {
  std::string id;
  std::string account_id;
  std::string type;
  std::int32_t attempts = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const UnreadableMailOp&, const UnreadableMailOp&) = default;
};

// Failures at or above this many attempts are dead letters.
inline constexpr std::int32_t kDeadLetterAttempts = 20;

// The core's store: one SQLite connection, used by one thread at a time (the owner
// serialises calls). Exists only fully opened and migrated. Every operation that writes
// more than one row runs in one transaction; batches run in one transaction per batch.
class MailStore {
 public:
  // Opens (creating when missing, readable by its owner only) the database file and
  // migrates it. The folder must exist.
  static MailStore open(const std::string& path);
  // A private in-memory database with the full schema.
  static MailStore open_in_memory();

  MailStore(MailStore&&) noexcept;
  MailStore& operator=(MailStore&&) noexcept;
  ~MailStore();

  // Where "now" comes from (tests pin it); the system clock by default.
  void set_clock(tovrin_domain::Clock clock);
  Timestamp now() const;

  // Runs `writes` with every commit synced to disk before it returns (synchronous=FULL),
  // for the few records that must survive a power loss; the connection is back to its
  // usual setting afterwards, also when `writes` throws.
  template <class F>
  void durably(F&& writes) {
    set_full_sync(true);
    try {
      writes();
    } catch (...) {
      set_full_sync(false);
      throw;
    }
    set_full_sync(false);
  }
  void set_full_sync(bool on);

  // This connection's page cache holds at most `kib` KiB (the default is 16 MB); pages above
  // it are let go at once.
  void set_page_cache_limit_kib(std::int64_t kib);
  // Lets go of this connection's cached pages and of its log's write buffers (it keeps its
  // prepared statements); the next reads take the pages from the file again.
  void release_page_cache() noexcept;

  // Runs `writes` with no checkpoint at their commits: the log's pages reach the file at the
  // next commit that checkpoints (this connection's or another's), not before `writes`
  // returns. For a large batch whose caller answers as soon as it is stored. With
  // synchronous=NORMAL only a checkpoint syncs a commit either way.
  template <class F>
  auto without_checkpoints(F&& writes) -> decltype(writes()) {
    struct Restore {
      MailStore& store;
      ~Restore() { store.set_checkpoints_at_commit(true); }
    } restore{*this};
    set_checkpoints_at_commit(false);
    return writes();
  }
  void set_checkpoints_at_commit(bool on) noexcept;
  // When the log starts again from its beginning, its file is cut back to `bytes` if larger
  // (the store's own limit is 4 MB): up to there, the next commits write over pages the system
  // holds already instead of growing it again.
  void set_log_size_limit(std::int64_t bytes);
  void reset_log_size_limit();
  // Copies the log into the file and cuts it to nothing, unless another connection is reading
  // it; never waits for one.
  void cut_log_back() noexcept;
  // Copies the log into the file and waits up to `readers_wait` for other connections' readers
  // to leave it, so that this connection's next write transaction starts it again; past that,
  // leaves it as it is.
  void copy_log_for_its_start(std::chrono::milliseconds readers_wait) noexcept;

  // Runs `work` in one write transaction (or inside the one already open): what it reads cannot
  // change under it before its writes commit, as other connections wait. Rolled back on a throw.
  template <class F>
  auto in_write_transaction(F&& work) -> decltype(work()) {
    const bool owner = begin_write_transaction();
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        if (owner) commit_write_transaction();
      } else {
        auto result = work();
        if (owner) commit_write_transaction();
        return result;
      }
    } catch (...) {
      if (owner) rollback_write_transaction();
      throw;
    }
  }
  // True when this call opened the transaction (false: it joins an open one).
  bool begin_write_transaction();
  void commit_write_transaction();
  void rollback_write_transaction() noexcept;

  // --- schema
  void migrate();
  std::int32_t schema_version();

  // --- accounts and configurations
  std::vector<tovrin_domain::Account> list_accounts();
  void delete_account(const tovrin_domain::AccountId& id);
  void upsert_account(const tovrin_domain::Account& account);
  void update_account_sort_orders(const std::vector<tovrin_domain::AccountId>& ids);
  void seed(const std::vector<tovrin_domain::Account>& accounts, const std::vector<tovrin_domain::Mailbox>& mailboxes,
            const std::vector<tovrin_domain::Message>& messages);
  bool is_seeded();
  std::optional<std::pair<tovrin_domain::ProviderType, std::string>> load_account_config(
      const tovrin_domain::AccountId& id, std::string_view config_key);
  void upsert_account_config(const tovrin_domain::AccountId& id, std::string_view config_key,
                             tovrin_domain::ProviderType provider_type, std::string_view config_json);
  void delete_account_configs(const tovrin_domain::AccountId& id);

  // --- mailboxes, sync tokens, reconcile marks
  std::vector<tovrin_domain::Mailbox> list_mailboxes(const tovrin_domain::AccountId& id);
  void upsert_mailbox(const tovrin_domain::Mailbox& mailbox);
  void delete_mailbox(const tovrin_domain::MailboxId& id);
  void delete_mailboxes(const tovrin_domain::AccountId& id);
  void replace_mailboxes(const tovrin_domain::AccountId& id, const std::vector<tovrin_domain::Mailbox>& mailboxes);
  void purge_messages_in_mailbox(const tovrin_domain::MailboxId& id);
  std::optional<std::string> load_sync_token(const tovrin_domain::MailboxId& id);
  void save_sync_token(const tovrin_domain::MailboxId& id, std::string_view token);
  void save_reconcile_mark(const tovrin_domain::MailboxId& id, ReconcileMarkKind kind, Timestamp completed_at);
  std::map<std::string, ReconcileMarks> load_all_reconcile_marks();

  // --- messages
  void upsert_message(const tovrin_domain::Message& message);
  // The stored message for a merge written back: a source past 1 MB is left out (an empty one
  // in its place). A write of a message without a source keeps the stored one as it is.
  std::optional<tovrin_domain::Message> load_message_to_rewrite(const tovrin_domain::MessageId& id);
  // The stored source of `id` handed to `each` in order, up to `piece` bytes at a time, never held
  // whole; nothing for a message not stored or stored without a source.
  void read_source_in_pieces(const tovrin_domain::MessageId& id, std::size_t piece,
                             const std::function<void(std::string_view)>& each);
  // The content of the stored source's part numbered `part_index` (as its attachments are
  // numbered) written to the open file `fd` as it is decoded, with one copy of the source in
  // memory: the bytes written, or nothing when no source is stored or it holds no such part.
  // Throws std::system_error when the file cannot be written.
  std::optional<std::uint64_t> write_source_part(const tovrin_domain::MessageId& id, std::int32_t part_index, int fd);
  // The stored message as far as a sync's merge over it reads it (with_preserved_local_metadata:
  // sender, subject, received time, flags, snippet, bodies, source, attachments, follow-up,
  // category); its other fields are left empty. The source as load_message gives it, or with
  // `large_source` false as load_message_to_rewrite does. Only a row holding a source is read whole.
  std::optional<tovrin_domain::Message> load_message_to_merge(const tovrin_domain::MessageId& id, bool large_source);
  void upsert_messages(const std::vector<tovrin_domain::Message>& messages);
  // The same for a list the call may take apart: each message's source and bodies go to its
  // write instead of a copy of them.
  void upsert_messages(std::vector<tovrin_domain::Message>&& messages);
  // Writes each message in order, as upsert_message one after the other would: the first
  // failure ends the call and the messages before it stay written. One commit for all of them.
  // `bodies_from_source[i]` true says message i's bodies were decoded from its own source just
  // now, exactly as a body fetch decodes it: the store does not decode the source again to
  // learn whether it may read them from there.
  void upsert_messages_in_order(const std::vector<tovrin_domain::Message>& messages,
                                const std::vector<bool>& bodies_from_source = {});
  // The same for messages the caller owns: their sources and bodies are lent to the writes
  // instead of copied, and the messages are left as they were.
  void upsert_messages_in_order(std::vector<tovrin_domain::Message>& messages,
                                const std::vector<bool>& bodies_from_source = {});
  // What the write of a body fetch does with each message.
  enum class FetchedWrite : std::uint8_t {
    // Written as above.
    whole,
    // A body fetch's answer: merged with its row as the write's transaction finds it, so what
    // the person changed while the body was on its way (flags, folders, follow-up, category) is
    // kept, and one deleted meanwhile is not written back. Its folders stay the row's; its
    // fetched payload counts as complete, and one still not complete for the list is not written.
    body,
    // A row complete already whose folder still waits for it (a mark an earlier version left):
    // only its id is read, and its row as the write's transaction finds it is written again,
    // which sets the mark. Not written when gone.
    as_stored,
  };
  // The same for a body fetch's messages, each written as `kinds[i]` says (whole past its end).
  // Answers, for each message, whether it was written.
  std::vector<bool> upsert_fetched_messages_in_order(std::vector<tovrin_domain::Message>& messages,
                                                     const std::vector<bool>& bodies_from_source,
                                                     const std::vector<FetchedWrite>& kinds);
  void delete_message(const tovrin_domain::MessageId& id);
  // Clears the follow-up date and/or the colour category of a stored message. A write of the
  // message keeps stored local values it does not carry, so clearing needs its own operation.
  // False when the message is not stored.
  bool clear_message_metadata(const tovrin_domain::MessageId& id, bool follow_up_date, bool color_category);
  // Writes a loaded or repaired body into the stored row in one transaction: bodies, raw source,
  // attachments, a snippet when it brings one, and the payload markers. Flags, folders and every
  // other field stay as stored, so a copy taken before a network wait undoes nothing; a body
  // without a source, or an attachment without its data, leaves the stored one. False when the
  // message is not stored (it is not written back).
  bool commit_message_body(tovrin_domain::Message body);
  void delete_messages(const std::vector<tovrin_domain::MessageId>& ids);
  // Spares unsent mail in the local outbox.
  void delete_messages_received_before(const tovrin_domain::AccountId& id, Timestamp before);

  // Keeps the sizes the server listed the stored messages with (Message::size_bytes), for the
  // body runs to size their requests by; messages not stored, or listed without one, are passed over.
  void save_message_sizes(const std::vector<tovrin_domain::Message>& messages);
  // A message too large to download whole, with its size; `at_least` where the server did not
  // say it, and `bytes` is the least it can be (one more than the program holds).
  struct TooLargeMark {
    tovrin_domain::MessageId id;
    std::uint64_t bytes = 0;
    bool at_least = false;
  };
  // Marks stored messages as too large to download whole, each with its size: their rows show
  // it (Message::too_large_bytes, too_large_at_least) and the body runs no longer list them as
  // waiting.
  void mark_messages_too_large(const std::vector<TooLargeMark>& messages);
  std::optional<tovrin_domain::Message> load_message(const tovrin_domain::MessageId& id);
  // The message as load_message gives it, less its source and attachment data: what a reader of
  // its text needs. A source its bodies are read from is read for them and dropped; any other is
  // not read at all (a large message's source is mostly its attachments). A stored source is
  // given as an empty one.
  std::optional<tovrin_domain::Message> load_message_text(const tovrin_domain::MessageId& id);
  std::map<tovrin_domain::MessageId, tovrin_domain::Message> load_messages(
      const std::vector<tovrin_domain::MessageId>& ids);
  // Whether the account holds a message under each of `provider_message_ids` (as stored), in one
  // query: a listing's page is mostly mail not stored yet, whose lookups one by one cost more
  // than the page's writes.
  std::vector<bool> holds_messages(const tovrin_domain::AccountId& id,
                                   const std::vector<std::string>& provider_message_ids);
  // The folders that list any of the account's messages under `provider_message_ids` (as
  // stored), each once, in the order of their storage keys.
  std::vector<tovrin_domain::MailboxId> folders_listing_messages(const tovrin_domain::AccountId& id,
                                                                 const std::vector<std::string>& provider_message_ids);
  // Newest first, ties in descending provider message id order.
  std::vector<tovrin_domain::Message> list_messages(const tovrin_domain::MailboxId& id);
  // The ids of list_messages, in its order, without reading the rows.
  std::vector<tovrin_domain::MessageId> list_message_ids(const tovrin_domain::MailboxId& id);
  // Only the rows of list_messages under the given provider message ids (as stored, byte for byte),
  // in its order; each is looked up by its folder-index key, so the folder is not walked. Ids the
  // folder does not hold are left out, an id named twice gives its row once.
  std::vector<tovrin_domain::Message> list_messages_named(const tovrin_domain::MailboxId& id,
                                                          const std::vector<std::string>& provider_message_ids);
  // The provider message ids (as stored) of the folder's messages from `from` up to but not
  // including `before` in byte order (a missing bound: no end there), ascending: one seek on the
  // folder-index key, only the ids in the range read.
  std::vector<std::string> list_provider_message_ids_between(const tovrin_domain::MailboxId& id,
                                                             const std::optional<std::string>& from,
                                                             const std::optional<std::string>& before);
  // The provider message ids (as stored) of the folder's messages stored unread, ascending.
  std::vector<std::string> list_unread_provider_message_ids(const tovrin_domain::MailboxId& id);
  // The provider message ids (as stored) of the folder's messages stored starred, ascending.
  std::vector<std::string> list_starred_provider_message_ids(const tovrin_domain::MailboxId& id);
  // The display list: every message the folder holds, newest first, from the moment its header
  // is stored (a listing's stub); its body and attachment mark come later, in place.
  std::vector<tovrin_domain::Message> list_messages_for_display(const tovrin_domain::MailboxId& id);
  // The newest `limit` rows of the display list (the first page of a long folder).
  std::vector<tovrin_domain::Message> list_messages_for_display(const tovrin_domain::MailboxId& id,
                                                                std::int32_t limit);
  // One page of the display list, newest first with ties in descending message id order:
  // the `limit` rows after `after` (the last row of the page before), or the first rows.
  std::vector<tovrin_domain::Message> list_messages_for_display_page(const tovrin_domain::MailboxId& id,
                                                                     std::int32_t limit,
                                                                     const std::optional<DisplayListCursor>& after);
  // The same list as the JSON text of its records (byte for byte what writing the records of
  // list_messages_for_display gives), read and written in one pass without building them.
  DisplayListJson list_messages_for_display_json(const tovrin_domain::MailboxId& id);
  // The same array written into `w` where it stands (inside a larger document); answers the row count.
  std::uint64_t write_messages_for_display_json(const tovrin_domain::MailboxId& id, tovrin_wire::Writer& w);
  // Only the listed rows of the given provider message ids, in the list's order, written as the
  // same array; the ids of those the folder does not hold (gone, or moved away) are added to
  // `unlisted`. Answers the row count.
  std::uint64_t write_display_rows_json(const tovrin_domain::MailboxId& id,
                                        const std::vector<std::string>& provider_message_ids, tovrin_wire::Writer& w,
                                        std::vector<std::string>& unlisted);
  // The folder's messages whose body is not complete yet (Message::is_ready_for_mail_list),
  // newest first: what the body fetch and an open still have to fetch. They are listed all the same.
  std::vector<tovrin_domain::Message> list_messages_pending_list_display(const tovrin_domain::MailboxId& id,
                                                                         std::int32_t limit);
  MessageCounts message_counts(const tovrin_domain::MailboxId& id, std::optional<Timestamp> since = std::nullopt);
  // The counts of several folders together, each message once however many of them hold it (a
  // label copy); folders of different accounts never share a message.
  MessageCounts message_counts_together(const std::vector<tovrin_domain::MailboxId>& ids,
                                        std::optional<Timestamp> since = std::nullopt);
  // Searches answer list rows (no bodies, no raw source), as list_messages_for_display does;
  // load_message gives the whole message.
  std::vector<tovrin_domain::Message> search_messages(const tovrin_domain::AccountId& id, std::string_view query,
                                                      std::int32_t limit);
  std::vector<tovrin_domain::Message> search_messages_advanced(const tovrin_domain::AccountId& id,
                                                               std::string_view match_expression,
                                                               const std::optional<std::string>& provider_mailbox_id,
                                                               std::int32_t limit);
  // Indexes up to `max_messages` more messages of a rebuild in one transaction, each as a write
  // would index it; what a step did stays done when the process ends after it. Messages not
  // reached yet are not found by searches. Nothing to do: finished.
  SearchIndexRebuild rebuild_search_index(std::int32_t max_messages);
  SearchIndexRebuild search_index_rebuild_state();

  // --- calendar
  std::vector<tovrin_domain::CalendarEvent> list_calendar_events(const tovrin_domain::AccountId& id);
  void upsert_calendar_event(const tovrin_domain::CalendarEvent& event);
  void delete_calendar_event(const tovrin_domain::CalendarEventId& id);
  void delete_calendar_events(const tovrin_domain::AccountId& id, std::string_view calendar_id);
  void replace_calendar_events(const tovrin_domain::AccountId& id, std::string_view calendar_id,
                               const std::vector<tovrin_domain::CalendarEvent>& events);
  std::optional<std::string> load_calendar_sync_token(const tovrin_domain::AccountId& id,
                                                      std::string_view calendar_id);
  void save_calendar_sync_token(const tovrin_domain::AccountId& id, std::string_view calendar_id,
                                std::string_view token);
  void delete_calendar_sync_token(const tovrin_domain::AccountId& id, std::string_view calendar_id);

  // --- contacts, tasks, recent recipients
  std::vector<tovrin_domain::Contact> list_contacts(const tovrin_domain::AccountId& id);
  void upsert_contact(const tovrin_domain::Contact& contact);
  std::vector<tovrin_domain::Contact> search_contacts(const tovrin_domain::AccountId& id, std::string_view query,
                                                      std::int32_t limit);
  void replace_contacts(const tovrin_domain::AccountId& id, const std::vector<tovrin_domain::Contact>& contacts);
  std::vector<tovrin_domain::ReminderTask> list_tasks(const tovrin_domain::AccountId& id);
  void upsert_task(const tovrin_domain::ReminderTask& task);
  // A list's changed tasks in one transaction: all of them are stored or none.
  void upsert_tasks(const std::vector<tovrin_domain::ReminderTask>& tasks);
  void delete_task(const tovrin_domain::ReminderTaskId& id);
  std::optional<std::string> load_task_list_sync_token(const tovrin_domain::AccountId& id, std::string_view list_id);
  void save_task_list_sync_token(const tovrin_domain::AccountId& id, std::string_view list_id,
                                 std::string_view token);
  void record_recent_recipient(std::string_view email, std::string_view display_name,
                               const tovrin_domain::AccountId& id);
  std::vector<RecentRecipient> search_recent_recipients(std::string_view query,
                                                        const std::optional<tovrin_domain::AccountId>& id,
                                                        std::int32_t limit);

  // --- mail actions
  // One stored message's fields that a mail action changes; the rest stays as stored.
  struct MessagePatch {
    tovrin_domain::MessageId message_id;
    std::optional<std::vector<tovrin_domain::MailboxId>> mailbox_ids;
    std::vector<tovrin_domain::MessageFlag> set_flags;
    std::vector<tovrin_domain::MessageFlag> clear_flags;
  };
  // A local change and the queued operations that carry it to the server, in one transaction:
  // patches, then deletes, then the operations (each replacing a queued one with its key).
  // A patched message that is not stored fails the whole change; nothing of it is kept.
  void commit_mail_change(const std::vector<MessagePatch>& patches,
                          const std::vector<tovrin_domain::MessageId>& delete_ids,
                          const std::vector<tovrin_domain::MailOpRecord>& ops);

  // --- mail-operation queue
  void enqueue_mail_op(const tovrin_domain::MailOpRecord& op);
  std::vector<tovrin_domain::MailOpRecord> fetch_due_mail_ops(std::int32_t limit, Timestamp now);
  // Counts a failed attempt and sets the next try; a claim on the operation ends with it.
  void mark_mail_op_failed(const tovrin_domain::Uuid& id, std::string_view error, Timestamp next_run_at);
  // The run lets go of it with `attempts` as its count of failed tries, whatever a send's
  // going-out mark made of it: the count the run claimed it with for a try that never reached the
  // server, one more for a failed try. The error and the next try are kept; a claim ends with it.
  void mark_mail_op_retry(const tovrin_domain::Uuid& id, std::int32_t attempts, std::string_view error,
                          Timestamp next_run_at);
  // Claims one operation for a run, in one statement: leases it until `lease_until` (its next run
  // time moves there too) only while it is still due at `now` and still has `attempts` failed
  // attempts. True for the one caller that wins; false once another connection claimed, ran or
  // removed it. A run that dies leaves the operation due again once the lease ends.
  bool claim_mail_op(const tovrin_domain::Uuid& id, std::int32_t attempts, Timestamp now, Timestamp lease_until);
  // The run that claimed the operation with `attempts` failed attempts marks it as going out
  // (an attempt counted, `mark` as its error) and keeps it leased until `lease_until`. False when
  // the operation is gone or another run took it meanwhile: then this run must not carry it out.
  bool mark_mail_op_going_out(const tovrin_domain::Uuid& id, std::int32_t attempts, std::string_view mark,
                              Timestamp lease_until);
  // Removes a queued operation on behalf of the user: only while it is due at `now` with
  // `attempts` failed attempts and no run's claim on it is still leased (by this store's clock),
  // so never while a run holds it.
  enum class WithdrawOutcome { withdrawn, held, notQueued };
  WithdrawOutcome withdraw_mail_op(const tovrin_domain::Uuid& id, std::int32_t attempts, Timestamp now);
  std::uint64_t pending_mail_op_count();
  std::vector<tovrin_domain::MailOpRecord> prune_dead_letter_ops();
  void mark_mail_op_completed(const tovrin_domain::Uuid& id);
  // A move the server answered with the message's new id: the stored row takes that id (over a
  // row a sync already stored under it), the given queued operations are written back (payload
  // and key) and the move leaves the queue, in one transaction.
  void complete_mail_op_with_message_id(const tovrin_domain::Uuid& op_id, const tovrin_domain::MessageId& from,
                                        const tovrin_domain::MessageId& to,
                                        const std::vector<tovrin_domain::MailOpRecord>& rewritten_ops);
  std::vector<tovrin_domain::MailOpRecord> fetch_pending_mail_ops_for_account(const tovrin_domain::AccountId& id);
  // What a run learnt for the operation's later tries (where a move's copy went), written into its
  // payload; nothing when the operation has gone.
  void update_mail_op_payload(const tovrin_domain::Uuid& id, std::string_view payload_json);
  // Queued rows whose id or type does not read; they are left out of every list above.
  std::vector<UnreadableMailOp> list_unreadable_mail_ops();

  // --- deletion marks of our own (IMAP \Deleted on a server without UID EXPUNGE)
  // A mark this program set, kept until the server no longer holds it: in `mailbox` under its
  // UIDVALIDITY, on `uid`, by the change on the message `provider_message_id` names; for a move,
  // where the copy went. A mark kept again replaces the one before.
  struct OwnDeletionMark {
    std::string mailbox;
    std::uint32_t uid_validity = 0;
    std::uint32_t uid = 0;
    std::string provider_message_id;
    std::optional<std::string> copy_mailbox;
    std::uint32_t copy_uid_validity = 0;
    std::uint32_t copy_uid = 0;
    friend bool operator==(const OwnDeletionMark&, const OwnDeletionMark&) = default;
  };
  void keep_own_deletion_mark(const tovrin_domain::AccountId& account, const OwnDeletionMark& mark);
  // The marks kept in one folder, by UID.
  std::vector<OwnDeletionMark> own_deletion_marks_in(const tovrin_domain::AccountId& account, std::string_view mailbox,
                                                     std::uint32_t uid_validity);
  // The marks the changes on one message set, wherever they are.
  std::vector<OwnDeletionMark> own_deletion_marks_of(const tovrin_domain::AccountId& account,
                                                     std::string_view provider_message_id);
  void forget_own_deletion_marks(const tovrin_domain::AccountId& account, std::string_view mailbox,
                                 std::uint32_t uid_validity, const std::vector<std::uint32_t>& uids);

  // --- phishing
  std::optional<tovrin_domain::PhishingScanPersistedRecord> load_phishing_scan_result(
      const tovrin_domain::AccountId& id, std::string_view provider_message_id);
  void upsert_phishing_scan_result(const tovrin_domain::PhishingScanPersistedRecord& record);
  // The same for several, all or none.
  void upsert_phishing_scan_results(const std::vector<tovrin_domain::PhishingScanPersistedRecord>& records);
  // The account's messages with a stored body and no result of `engine_version`, by server id
  // after `after`, at most `limit`: what the background scan still has to judge.
  std::vector<std::string> list_messages_without_phishing_scan(const tovrin_domain::AccountId& id,
                                                               const std::optional<std::string>& after,
                                                               std::int32_t engine_version, std::int32_t limit);
  bool is_sender_marked_not_phishing(const tovrin_domain::AccountId& id, std::string_view sender);
  bool is_message_marked_not_phishing(const tovrin_domain::AccountId& id, std::string_view provider_message_id);
  std::vector<tovrin_domain::PhishingNotPhishingRule> list_phishing_not_phishing_rules(
      const tovrin_domain::AccountId& id);
  void delete_phishing_not_phishing_rule(const tovrin_domain::Uuid& id);
  void insert_phishing_not_phishing_rule(const tovrin_domain::AccountId& id, std::string_view provider_message_id);
  void insert_phishing_not_phishing_sender(const tovrin_domain::AccountId& id, std::string_view sender);

  // --- application log
  void append_log(const tovrin_domain::AppLogEntry& entry);
  void purge_logs(Timestamp before);
  void delete_all_logs();
  std::vector<tovrin_domain::AppLogEntry> list_logs(std::optional<Timestamp> since, std::int32_t limit);

  // The underlying connection (tests, diagnostics).
  sqlite3* connection() const noexcept;
  detail::Db& db() const noexcept { return *db_; }
  // Wraps an opened connection and migrates it (used by open).
  static MailStore from_db(std::unique_ptr<detail::Db> db);

 private:
  explicit MailStore(std::unique_ptr<detail::Db> db);
  // `owned`: the same vector as `messages`, not const, when its sources and bodies may be lent.
  // `kinds`: how each message is written (every one whole without it).
  std::vector<bool> write_messages_in_order(const std::vector<tovrin_domain::Message>& messages,
                                            const std::vector<bool>& bodies_from_source,
                                            std::vector<tovrin_domain::Message>* owned,
                                            const std::vector<FetchedWrite>* kinds);
  std::unique_ptr<detail::Db> db_;
  tovrin_domain::Clock clock_;
};

// Sets the 30-second busy time-out on a connection.
void configure_connection(sqlite3* conn);

namespace accounts {
// One account per id (later updatedAt, then smaller sortOrder, then first met), sorted by
// sortOrder, then createdAt.
void dedupe_accounts_in_memory(std::vector<tovrin_domain::Account>& accounts);
}  // namespace accounts

}  // namespace tovrin_store
