/*
 * Keeps the persistent queue of mail operations and the marks of the store's own deletions. An
 * operation is enqueued, fetched once due, claimed by moving its run time to the end of a lease,
 * and then deleted on completion or given a new run time. The attempts count doubles as a version:
 * claiming, marking as going out and withdrawing act only if the caller's count still matches the
 * row. Rows whose id or type does not read are passed over by the fetches and listed separately.
 */
#include "common.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::MailOpRecord;

namespace {

// map_mail_op_row reads these columns by position, 0 to 8, so the order here and there must change
// together. The trailing space lets callers append a WHERE clause.
constexpr const char* kColumns =
    "SELECT id, accountId, type, payloadJSON, attempts, nextRunAt, lastError, createdAt, dedupKey FROM mailOpQueue ";

// A row whose id or type does not read gives none: running it under a made-up id or as another
// kind of operation would repeat a send forever or apply a payload as the wrong change.
std::optional<MailOpRecord> map_mail_op_row(const detail::Stmt& r, Timestamp now) {
  const auto id_text = r.text(0);
  const auto account_text = r.text(1);
  const auto type_text = r.text(2);
  MailOpRecord op;
  op.payload_json = r.text(3);
  op.attempts = r.int32(4);
  op.next_run_at = detail::time_or(r.text(5), now);
  op.last_error = r.opt_text(6);
  op.created_at = detail::time_or(r.text(7), now);
  op.dedup_key = r.opt_text(8);
  auto id = tovrin_domain::Uuid::try_parse(id_text);
  auto type = tovrin_domain::enum_from_wire_name<tovrin_domain::MailOpType>(type_text);
  if (!id || !type) return std::nullopt;
  op.id = *id;
  op.type = *type;
  op.account_id = detail::account_or_nil(account_text);
  return op;
}

// The stored id may be written in either case by other writers.
void bind_id(detail::Stmt& stmt, const tovrin_domain::Uuid& id) {
  // Takes parameters 1 and 2, so a statement using it matches with IN (?1, ?2) and numbers its
  // other values from ?3.
  stmt.bind(1, id.to_string()).bind(2, id.to_upper_string());
}

// The limit counts operations returned, not rows read: with a limit of 2 and the rows unreadable,
// good, good, good, three rows are read and two returned. A LIMIT in the SQL would let unreadable
// rows at the head use up the batch and hold back the ones behind them. A negative limit means no
// limit.
std::vector<MailOpRecord> collect(detail::Stmt& stmt, Timestamp now, std::int32_t limit = -1) {
  std::vector<MailOpRecord> out;
  while ((limit < 0 || static_cast<std::int64_t>(out.size()) < limit) && stmt.step()) {
    if (auto op = map_mail_op_row(stmt, now)) out.push_back(std::move(*op));
  }
  return out;
}

}  // namespace

// Runs inside commit_mail_change's transaction as well as alone, so detail::Tx has to work when
// nested.
void MailStore::enqueue_mail_op(const MailOpRecord& op) {
  const auto account = detail::account_text(*db_, op.account_id);
  const auto type = tovrin_domain::to_wire_name(op.type);
  // The superseded operations go only together with the insert of their replacement.
  detail::Tx tx(*db_);
  // Operations with the same account, type and key collapse into the newest one. Without a key
  // nothing is removed, and equal operations queue side by side.
  if (op.dedup_key) {
    db_->prepare("DELETE FROM mailOpQueue WHERE accountId = ?1 AND type = ?2 AND dedupKey = ?3")
        .bind(1, account)
        .bind(2, type)
        .bind(3, *op.dedup_key)
        .run();
  }
  db_->prepare(
         "INSERT INTO mailOpQueue (id, accountId, type, payloadJSON, attempts, nextRunAt, lastError, createdAt, "
         "dedupKey) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .bind(1, op.id.to_string())
      .bind(2, account)
      .bind(3, type)
      .bind(4, op.payload_json)
      .bind(5, op.attempts)
      .bind(6, util::format_dt(op.next_run_at))
      .bind(7, op.last_error)
      .bind(8, util::format_dt(op.created_at))
      .bind(9, op.dedup_key)
      .run();
  tx.commit();
}

// Fetching reserves nothing: two callers can get the same operation, and claim_mail_op decides
// which of them runs it. The now passed in selects the rows, while the store's own clock only
// stands in for stored times that do not read.
std::vector<MailOpRecord> MailStore::fetch_due_mail_ops(std::int32_t limit, Timestamp now) {
  if (limit == 0) return {};
  auto stmt = db_->prepare(std::string(kColumns) + "WHERE nextRunAt <= ?1 ORDER BY nextRunAt ASC, createdAt ASC");
  stmt.bind(1, util::format_dt(now));
  return collect(stmt, this->now(), limit);
}

// Adds one to the stored count whatever it is, unlike mark_mail_op_retry. Clearing the claim lets
// withdraw_mail_op take the operation back during the wait.
void MailStore::mark_mail_op_failed(const tovrin_domain::Uuid& id, std::string_view error, Timestamp next_run_at) {
  // The run lets go of it: from here it only waits for its next try.
  auto stmt = db_->prepare(
      "UPDATE mailOpQueue SET attempts = attempts + 1, lastError = ?3, nextRunAt = ?4, claimedUntil = NULL "
      "WHERE id IN (?1, ?2)");
  bind_id(stmt, id);
  stmt.bind(3, error).bind(4, util::format_dt(next_run_at)).run();
}

// Sets the count outright, so a caller can give an attempt back: if mark_mail_op_going_out raised
// it from 2 to 3, passing 2 here leaves the count as it was before that try.
void MailStore::mark_mail_op_retry(const tovrin_domain::Uuid& id, std::int32_t attempts, std::string_view error,
                                   Timestamp next_run_at) {
  auto stmt = db_->prepare(
      "UPDATE mailOpQueue SET attempts = ?3, lastError = ?4, nextRunAt = ?5, claimedUntil = NULL "
      "WHERE id IN (?1, ?2)");
  bind_id(stmt, id);
  stmt.bind(3, attempts).bind(4, error).bind(5, util::format_dt(next_run_at)).run();
}

// Leaves attempts, run time and claim alone, so a run holding the operation keeps its hold.
void MailStore::update_mail_op_payload(const tovrin_domain::Uuid& id, std::string_view payload_json) {
  auto stmt = db_->prepare("UPDATE mailOpQueue SET payloadJSON = ?3 WHERE id IN (?1, ?2)");
  bind_id(stmt, id);
  stmt.bind(3, payload_json).run();
}

// The test and the change are one UPDATE, so only one of several callers can win. With now at
// 10:00 and a lease to 10:05, the first moves nextRunAt to 10:05; a second asking at 10:00 with
// the same count matches no row and gets false. The count does not change, and a run that never
// reports back leaves the row due again at 10:05.
bool MailStore::claim_mail_op(const tovrin_domain::Uuid& id, std::int32_t attempts, Timestamp now,
                              Timestamp lease_until) {
  auto stmt = db_->prepare(
      "UPDATE mailOpQueue SET nextRunAt = ?4, claimedUntil = ?4 WHERE id IN (?1, ?2) AND attempts = ?3 AND "
      "nextRunAt <= ?5");
  bind_id(stmt, id);
  stmt.bind(3, attempts).bind(4, util::format_dt(lease_until)).bind(5, util::format_dt(now)).run();
  // changes() speaks of the latest write on the connection, so it has to be read before another
  // one runs.
  return db_->changes() == 1;
}

// Counts the attempt before its outcome is known, so a run that ends abruptly still leaves the
// raised count and the mark in the row. Due time is not tested, because the claim has already
// moved it ahead. After a success the caller's count is out of date: it passed 2, the row holds 3,
// and later calls that compare the count need 3.
bool MailStore::mark_mail_op_going_out(const tovrin_domain::Uuid& id, std::int32_t attempts, std::string_view mark,
                                       Timestamp lease_until) {
  auto stmt = db_->prepare(
      "UPDATE mailOpQueue SET attempts = attempts + 1, lastError = ?4, nextRunAt = ?5, claimedUntil = ?5 "
      "WHERE id IN (?1, ?2) AND attempts = ?3");
  bind_id(stmt, id);
  stmt.bind(3, attempts).bind(4, mark).bind(5, util::format_dt(lease_until)).run();
  return db_->changes() == 1;
}

MailStore::WithdrawOutcome MailStore::withdraw_mail_op(const tovrin_domain::Uuid& id, std::int32_t attempts,
                                                        Timestamp now) {
  detail::Tx tx(*db_);
  // A claim holds until its lease ends by this store's clock, whatever moment the caller asks
  // at: a caller reaching for a retry's wait asks past the run time, which a claim also moves.
  auto del = db_->prepare(
      "DELETE FROM mailOpQueue WHERE id IN (?1, ?2) AND attempts = ?3 AND nextRunAt <= ?4 AND "
      "(claimedUntil IS NULL OR claimedUntil <= ?5)");
  bind_id(del, id);
  // Two clocks are bound here: the caller's moment is held against nextRunAt, the store's own
  // against claimedUntil.
  del.bind(3, attempts).bind(4, util::format_dt(now)).bind(5, util::format_dt(this->now())).run();
  if (db_->changes() == 1) {
    tx.commit();
    return WithdrawOutcome::withdrawn;
  }
  // Nothing was deleted, so this tells the two reasons apart: a row that is still there has
  // another count, a later run time or a live claim and is held, while a missing one is not
  // queued. Sharing the delete's transaction keeps the answer consistent with it.
  auto exists = db_->prepare("SELECT COUNT(*) FROM mailOpQueue WHERE id IN (?1, ?2)");
  bind_id(exists, id);
  exists.step();
  const bool queued = exists.int64(0) > 0;
  tx.commit();
  return queued ? WithdrawOutcome::held : WithdrawOutcome::notQueued;
}

// Counts all rows, including claimed, waiting and unreadable ones, so it can exceed what the
// fetches return.
std::uint64_t MailStore::pending_mail_op_count() {
  auto stmt = db_->prepare("SELECT COUNT(*) FROM mailOpQueue");
  stmt.step();
  return static_cast<std::uint64_t>(stmt.int64(0));
}

// Returns the removed operations so the caller can still act on them. An unreadable row stays
// however high its count, because collect passes it over and only collected ids are deleted.
std::vector<MailOpRecord> MailStore::prune_dead_letter_ops() {
  detail::Tx tx(*db_);
  std::vector<MailOpRecord> removed;
  {
    // The inner block ends the SELECT before rows of the same table are deleted.
    auto stmt = db_->prepare(std::string(kColumns) + "WHERE attempts >= ?1");
    stmt.bind(1, kDeadLetterAttempts);
    removed = collect(stmt, now());
  }
  for (const auto& op : removed) mark_mail_op_completed(op.id);
  tx.commit();
  return removed;
}

// Completion leaves no record: the row is deleted, and an id that is not queued changes nothing.
void MailStore::mark_mail_op_completed(const tovrin_domain::Uuid& id) {
  auto stmt = db_->prepare("DELETE FROM mailOpQueue WHERE id IN (?1, ?2)");
  bind_id(stmt, id);
  stmt.run();
}

void MailStore::complete_mail_op_with_message_id(const tovrin_domain::Uuid& op_id, const tovrin_domain::MessageId& from,
                                                 const tovrin_domain::MessageId& to,
                                                 const std::vector<MailOpRecord>& rewritten_ops) {
  detail::Tx tx(*db_);
  // With equal ids the steps below would store the message and then delete that same row.
  if (from != to) {
    if (auto moved = load_message(from)) {
      // Fields a sync stored under the new id meanwhile give way to the row the user acted on.
      moved->id = to;
      moved->provider_message_id = to.provider_message_id;
      // The version named the old id (an IMAP one its folder's numbering): the new id's comes with
      // the next listing, and until then a change checks the message itself.
      moved->sync_version.reset();
      upsert_message(*moved);
      delete_message(from);
    }
  }
  // Only the payload and the dedup key are taken from these records; an absent key clears the
  // stored one. They commit with the move, so no queued payload is left naming the old id.
  for (const auto& op : rewritten_ops) {
    auto stmt = db_->prepare("UPDATE mailOpQueue SET payloadJSON = ?3, dedupKey = ?4 WHERE id IN (?1, ?2)");
    bind_id(stmt, op.id);
    stmt.bind(3, op.payload_json).bind(4, op.dedup_key).run();
  }
  mark_mail_op_completed(op_id);
  tx.commit();
}

// Filters by account alone, so operations that are claimed or not yet due are included, in no set
// order.
std::vector<MailOpRecord> MailStore::fetch_pending_mail_ops_for_account(const tovrin_domain::AccountId& id) {
  auto stmt = db_->prepare(std::string(kColumns) + "WHERE accountId = ?1");
  stmt.bind(1, detail::account_text(*db_, id));
  return collect(stmt, now());
}

// Applies the same two checks as map_mail_op_row, the other way round; a change to one needs the
// other, or rows would show up in both places or in neither.
std::vector<UnreadableMailOp> MailStore::list_unreadable_mail_ops() {
  auto stmt = db_->prepare("SELECT id, accountId, type, attempts, lastError FROM mailOpQueue");
  std::vector<UnreadableMailOp> out;
  while (stmt.step()) {
    UnreadableMailOp op{stmt.text(0), stmt.text(1), stmt.text(2), stmt.int32(3), stmt.opt_text(4)};
    if (tovrin_domain::Uuid::try_parse(op.id) &&
        tovrin_domain::enum_from_wire_name<tovrin_domain::MailOpType>(op.type))
      continue;
    out.push_back(std::move(op));
  }
  return out;
}

namespace {

// collect_marks reads these by position, 0 to 6.
constexpr const char* kMarkColumns =
    "SELECT mailbox, uidValidity, uid, providerMessageId, copyMailbox, copyUidValidity, copyUid FROM "
    "ownDeletionMarks ";

// Out-of-range values become 0 instead of wrapping: a plain cast would turn 4294967297 into 1,
// which looks like a real number.
std::uint32_t u32(const detail::Stmt& r, int col) {
  const auto v = r.int64(col);
  return v < 0 || v > 0xFFFFFFFFLL ? 0 : static_cast<std::uint32_t>(v);
}

std::vector<MailStore::OwnDeletionMark> collect_marks(detail::Stmt& stmt) {
  std::vector<MailStore::OwnDeletionMark> out;
  while (stmt.step()) {
    MailStore::OwnDeletionMark m;
    m.mailbox = stmt.text(0);
    m.uid_validity = u32(stmt, 1);
    m.uid = u32(stmt, 2);
    m.provider_message_id = stmt.text(3);
    m.copy_mailbox = stmt.opt_text(4);
    // Without a copy mailbox its two numbers are stored as null, so they are not read and keep
    // their defaults.
    if (m.copy_mailbox) {
      m.copy_uid_validity = u32(stmt, 5);
      m.copy_uid = u32(stmt, 6);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

// A mark that collides with a stored one on the table's key replaces it whole, copy fields
// included.
void MailStore::keep_own_deletion_mark(const tovrin_domain::AccountId& account, const OwnDeletionMark& mark) {
  auto stmt = db_->prepare(
      "INSERT OR REPLACE INTO ownDeletionMarks (accountId, mailbox, uidValidity, uid, providerMessageId, copyMailbox, "
      "copyUidValidity, copyUid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  stmt.bind(1, detail::account_text(*db_, account))
      .bind(2, mark.mailbox)
      .bind(3, static_cast<std::int64_t>(mark.uid_validity))
      .bind(4, static_cast<std::int64_t>(mark.uid))
      .bind(5, mark.provider_message_id)
      .bind(6, mark.copy_mailbox);
  if (mark.copy_mailbox)
    stmt.bind(7, static_cast<std::int64_t>(mark.copy_uid_validity)).bind(8, static_cast<std::int64_t>(mark.copy_uid));
  else
    stmt.bind_null(7).bind_null(8);
  stmt.run();
}

// The validity value is part of the match because IMAP UIDs identify messages only within one
// UIDVALIDITY of a mailbox.
std::vector<MailStore::OwnDeletionMark> MailStore::own_deletion_marks_in(const tovrin_domain::AccountId& account,
                                                                         std::string_view mailbox,
                                                                         std::uint32_t uid_validity) {
  auto stmt = db_->prepare(std::string(kMarkColumns) +
                           "WHERE accountId = ?1 AND mailbox = ?2 AND uidValidity = ?3 ORDER BY uid");
  stmt.bind(1, detail::account_text(*db_, account)).bind(2, mailbox).bind(3, static_cast<std::int64_t>(uid_validity));
  return collect_marks(stmt);
}

std::vector<MailStore::OwnDeletionMark> MailStore::own_deletion_marks_of(const tovrin_domain::AccountId& account,
                                                                         std::string_view provider_message_id) {
  auto stmt = db_->prepare(std::string(kMarkColumns) +
                           "WHERE accountId = ?1 AND providerMessageId = ?2 ORDER BY mailbox, uidValidity, uid");
  stmt.bind(1, detail::account_text(*db_, account)).bind(2, provider_message_id);
  return collect_marks(stmt);
}

// The marks go together or not at all; a uid with no mark is no error.
void MailStore::forget_own_deletion_marks(const tovrin_domain::AccountId& account, std::string_view mailbox,
                                          std::uint32_t uid_validity, const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) return;
  const auto account_id = detail::account_text(*db_, account);
  detail::Tx tx(*db_);
  for (std::uint32_t uid : uids)
    db_->prepare("DELETE FROM ownDeletionMarks WHERE accountId = ?1 AND mailbox = ?2 AND uidValidity = ?3 AND uid = ?4")
        .bind(1, account_id)
        .bind(2, mailbox)
        .bind(3, static_cast<std::int64_t>(uid_validity))
        .bind(4, static_cast<std::int64_t>(uid))
        .run();
  tx.commit();
}

}  // namespace tovrin_store
