#pragma once
// Spaces out the expensive reconcile passes of a mailbox.
#include <map>
#include <optional>
#include <string>

#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/sync_outcome.hpp"

#include "tovrin_store/store.hpp"

namespace tovrin_sync {

// Completion times per kind: list, import, flags, eas-del.
using tovrin_store::ReconcileMarks;

class ReconcilePolicy {
 public:
  explicit ReconcilePolicy(Clock clock = system_clock());

  // Every stored mark; throws StoreError.
  static ReconcilePolicy load_from_store(tovrin_store::MailStore& store, Clock clock = system_clock());
  // Writes every present mark; throws the first StoreError (rows before it stay written).
  void persist(tovrin_store::MailStore& store) const;

  bool should_run_full_list_reconcile(const MailboxId& mailbox, const SyncOutcome& outcome) const;
  bool should_run_gmail_server_import_reconcile(const MailboxId& mailbox, const SyncOutcome& outcome) const;
  bool should_run_flag_reconcile(const MailboxId& mailbox, const SyncOutcome& outcome) const;
  bool should_run_eas_deletion_probe(const MailboxId& mailbox) const;

  void mark_full_list_reconcile_completed(const MailboxId& mailbox);
  void mark_gmail_server_import_reconcile_completed(const MailboxId& mailbox);
  void mark_flag_reconcile_completed(const MailboxId& mailbox);
  void mark_eas_deletion_probe_completed(const MailboxId& mailbox);

  // Keyed by mailbox storage key.
  std::map<std::string, ReconcileMarks>& marks() { return marks_; }
  const std::map<std::string, ReconcileMarks>& marks() const { return marks_; }

 private:
  bool interval_due(const MailboxId& mailbox, std::optional<Timestamp> ReconcileMarks::*kind,
                    std::int64_t interval_secs) const;
  void mark(const MailboxId& mailbox, std::optional<Timestamp> ReconcileMarks::*kind);

  std::map<std::string, ReconcileMarks> marks_;
  Clock clock_;
};

}  // namespace tovrin_sync
