/*
 * Decides per mailbox whether a reconcile pass is due, from the time each kind of pass was last
 * marked complete. Marks come from the store, are compared with the clock and with what a sync run
 * changed, and are set again by the mark methods. Those changes stay in memory until persist is
 * called.
 */
#include "tovrin_sync/reconcile_policy.hpp"

#include <utility>

namespace tovrin_sync {

ReconcilePolicy::ReconcilePolicy(Clock clock) : clock_(std::move(clock)) {}

ReconcilePolicy ReconcilePolicy::load_from_store(tovrin_store::MailStore& store, Clock clock) {
  ReconcilePolicy policy(std::move(clock));
  policy.marks_ = store.load_all_reconcile_marks();
  return policy;
}

// Writes only marks that are set, so an unset one does not erase what the store holds. Keys that
// do not decode, or whose mailbox part is empty once normalized, are skipped; the normalized form
// serves only that test.
void ReconcilePolicy::persist(tovrin_store::MailStore& store) const {
  using Kind = tovrin_store::ReconcileMarkKind;
  for (const auto& [key, marks] : marks_) {
    auto decoded = tovrin_domain::decode_storage_key(1, key);
    if (!decoded || tovrin_domain::normalize(decoded->parts[0]).empty()) continue;
    const MailboxId mailbox{decoded->account_id, decoded->parts[0]};
    if (marks.list) store.save_reconcile_mark(mailbox, Kind::list, *marks.list);
    if (marks.import) store.save_reconcile_mark(mailbox, Kind::import, *marks.import);
    if (marks.flags) store.save_reconcile_mark(mailbox, Kind::flags, *marks.flags);
    if (marks.eas_del) store.save_reconcile_mark(mailbox, Kind::easDel, *marks.eas_del);
  }
}

// `kind` picks which of the mailbox's marks to look at. No entry, or no mark of that kind, counts
// as due. With an interval of 3600, a mark 3599 seconds old is not due and one 3600 seconds old
// is.
bool ReconcilePolicy::interval_due(const MailboxId& mailbox, std::optional<Timestamp> ReconcileMarks::*kind,
                                   std::int64_t interval_secs) const {
  auto it = marks_.find(storage_key(mailbox));
  if (it == marks_.end()) return true;
  const auto& mark = it->second.*kind;
  if (!mark) return true;
  // A mark in the future gives a negative elapsed time: never due.
  return whole_seconds_between(*mark, clock_()) >= interval_secs;
}

// Creates the entry if the mailbox has none; its other kinds stay unset and therefore due.
void ReconcilePolicy::mark(const MailboxId& mailbox, std::optional<Timestamp> ReconcileMarks::*kind) {
  marks_[storage_key(mailbox)].*kind = clock_();
}

// A token reset or any removal runs the pass whatever the mark says. With 5 upserts, no removals
// and a mark 600 seconds old, it waits.
bool ReconcilePolicy::should_run_full_list_reconcile(const MailboxId& mailbox, const SyncOutcome& outcome) const {
  if (outcome.sync_token_reset) return true;
  if (outcome.removals != 0) return true;
  if (outcome.upserts == 0) return false;
  return interval_due(mailbox, &ReconcileMarks::list, 3600);
}

// Unlike the full list pass, a removal here only counts as a change and still waits for the hour.
bool ReconcilePolicy::should_run_gmail_server_import_reconcile(const MailboxId& mailbox,
                                                               const SyncOutcome& outcome) const {
  if (outcome.sync_token_reset) return true;
  if (outcome.upserts == 0 && outcome.removals == 0) return false;
  return interval_due(mailbox, &ReconcileMarks::import, 3600);
}

bool ReconcilePolicy::should_run_flag_reconcile(const MailboxId& mailbox, const SyncOutcome& outcome) const {
  if (outcome.sync_token_reset) return true;
  if (outcome.upserts == 0 && outcome.removals == 0) return false;
  return interval_due(mailbox, &ReconcileMarks::flags, 3600);
}

// Takes no outcome, so a quiet mailbox is probed too, every 900 seconds at the soonest.
bool ReconcilePolicy::should_run_eas_deletion_probe(const MailboxId& mailbox) const {
  return interval_due(mailbox, &ReconcileMarks::eas_del, 900);
}

// Call this after the pass has succeeded: marked earlier, a failed pass would wait out the
// interval.
void ReconcilePolicy::mark_full_list_reconcile_completed(const MailboxId& mailbox) {
  mark(mailbox, &ReconcileMarks::list);
}
void ReconcilePolicy::mark_gmail_server_import_reconcile_completed(const MailboxId& mailbox) {
  mark(mailbox, &ReconcileMarks::import);
}
void ReconcilePolicy::mark_flag_reconcile_completed(const MailboxId& mailbox) { mark(mailbox, &ReconcileMarks::flags); }
void ReconcilePolicy::mark_eas_deletion_probe_completed(const MailboxId& mailbox) {
  mark(mailbox, &ReconcileMarks::eas_del);
}

}  // namespace tovrin_sync
