/*
 * Stores each account's folders along with their sync tokens and the times their reconcile passes
 * completed. Folder and token rows are keyed by account text and provider folder id, with the
 * account id first resolved to its stored text, while reconcile marks use the folder's storage
 * key. A fresh server listing goes through replace_mailboxes, which drops what is no longer listed
 * and upserts the rest. Tokens depend on that order, since one is saved only once its folder is
 * stored.
 */
#include "common.hpp"
#include "json_columns.hpp"
#include "messages_internal.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::AccountId;
using tovrin_domain::Mailbox;
using tovrin_domain::MailboxId;

// These texts are what the kind column holds, and load_all_reconcile_marks compares against the
// same literals. A new kind has to be added in both places, or its saved marks are skipped on
// loading.
std::string_view reconcile_mark_kind_text(ReconcileMarkKind kind) {
  switch (kind) {
    case ReconcileMarkKind::list: return "list";
    case ReconcileMarkKind::import: return "import";
    case ReconcileMarkKind::flags: return "flags";
    case ReconcileMarkKind::easDel: return "eas-del";
  }
  return "list";
}

std::vector<Mailbox> MailStore::list_mailboxes(const AccountId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt = db_->prepare(
      "SELECT accountId, providerMailboxId, name, role, parentProviderMailboxId, unreadCount, totalCount "
      "FROM mailboxes WHERE accountId = ?1");
  stmt.bind(1, text);
  std::vector<Mailbox> out;
  while (stmt.step()) {
    Mailbox m;
    m.account_id = detail::account_or_nil(stmt.text(0));
    m.provider_mailbox_id = stmt.text(1);
    // The id carries the normalized folder id while provider_mailbox_id keeps the stored text, so
    // the two can differ.
    m.id = MailboxId{m.account_id, tovrin_domain::normalize(m.provider_mailbox_id)};
    m.name = stmt.text(2);
    // An unknown role reads as custom, which keeps the folder in the list.
    m.role = tovrin_domain::enum_from_wire_name<tovrin_domain::MailboxRole>(stmt.text(3))
                 .value_or(tovrin_domain::MailboxRole::custom);
    m.parent_provider_mailbox_id = stmt.opt_text(4);
    m.unread_count = stmt.int32(5);
    m.total_count = stmt.int32(6);
    out.push_back(std::move(m));
  }
  return out;
}

// On a conflict the existing row is updated in place and takes all the non-key values, so an
// absent parent clears the stored one.
void MailStore::upsert_mailbox(const Mailbox& mailbox) {
  const auto text = util::resolve_stored_account_id(*db_, mailbox.account_id);
  db_->prepare(
         "INSERT INTO mailboxes (accountId, providerMailboxId, name, role, parentProviderMailboxId, unreadCount, "
         "totalCount) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(accountId, providerMailboxId) DO UPDATE SET "
         "name = excluded.name, role = excluded.role, parentProviderMailboxId = excluded.parentProviderMailboxId, "
         "unreadCount = excluded.unreadCount, totalCount = excluded.totalCount")
      .bind(1, text)
      .bind(2, mailbox.provider_mailbox_id)
      .bind(3, mailbox.name)
      .bind(4, tovrin_domain::to_wire_name(mailbox.role))
      .bind(5, mailbox.parent_provider_mailbox_id)
      .bind(6, mailbox.unread_count)
      .bind(7, mailbox.total_count)
      .run();
}

// Messages and folder row go in one transaction, so a failure cannot leave the folder gone with
// its messages half removed.
void MailStore::delete_mailbox(const MailboxId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id.account_id);
  detail::Tx tx(*db_);
  messages::delete_messages_exclusive_to_mailbox(*db_, text, id.provider_mailbox_id);
  db_->prepare("DELETE FROM mailboxes WHERE accountId = ?1 AND providerMailboxId = ?2")
      .bind(1, text)
      .bind(2, id.provider_mailbox_id)
      .run();
  tx.commit();
}

// Removes only the folder rows; unlike delete_mailbox it calls no message cleanup.
void MailStore::delete_mailboxes(const AccountId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  db_->prepare("DELETE FROM mailboxes WHERE accountId = ?1").bind(1, text).run();
}

void MailStore::replace_mailboxes(const AccountId& id, const std::vector<Mailbox>& mailboxes) {
  // An empty listing changes nothing. Without this return, NOT IN over an empty array would match
  // all rows and drop every folder that is not local.
  if (mailboxes.empty()) return;
  const auto text = util::resolve_stored_account_id(*db_, id);
  std::vector<std::string> keep;
  keep.reserve(mailboxes.size());
  for (auto& m : mailboxes) keep.push_back(m.provider_mailbox_id);
  detail::Tx tx(*db_);
  // The kept ids travel as one JSON array, so no list is too long for the engine's parameter limit.
  // The server never lists the local outbox or other local-only folders, so they are never dropped.
  db_->prepare(
         "DELETE FROM mailboxes WHERE accountId = ?1 AND providerMailboxId NOT IN (SELECT value FROM json_each(?2)) "
         "AND providerMailboxId <> 'local-outbox' AND substr(providerMailboxId, 1, 6) <> 'local:'")
      .bind(1, text)
      .bind(2, detail::json::write_strings(keep))
      .run();
  // With A, B and local-outbox stored and B and C listed, the delete above drops A, and this loop
  // updates B and adds C, leaving local-outbox untouched.
  for (auto& m : mailboxes) upsert_mailbox(m);
  tx.commit();
}

// Empties the folder but keeps its row, unlike delete_mailbox.
void MailStore::purge_messages_in_mailbox(const MailboxId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id.account_id);
  detail::Tx tx(*db_);
  messages::delete_messages_indexed_in_mailbox(*db_, text, id.provider_mailbox_id);
  tx.commit();
}

// None means no token row; a stored empty token comes back as an empty string.
std::optional<std::string> MailStore::load_sync_token(const MailboxId& id) {
  auto stmt = db_->prepare("SELECT token FROM syncTokens WHERE accountId = ?1 AND providerMailboxId = ?2");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  if (stmt.step()) return stmt.text(0);
  return std::nullopt;
}

// For a folder that is not stored this writes nothing and reports nothing, so folders have to be
// saved before their tokens. The WHERE also keeps SQLite from reading ON CONFLICT as a join
// condition after the SELECT.
void MailStore::save_sync_token(const MailboxId& id, std::string_view token) {
  const auto text = detail::account_text(*db_, id.account_id);
  // A token is only kept for a folder that is stored.
  db_->prepare(
         "INSERT INTO syncTokens (accountId, providerMailboxId, token, updatedAt) SELECT ?1, ?2, ?3, ?4 WHERE "
         "EXISTS (SELECT 1 FROM mailboxes WHERE accountId = ?1 AND providerMailboxId = ?2) "
         "ON CONFLICT(accountId, providerMailboxId) DO UPDATE SET token = excluded.token, updatedAt = "
         "excluded.updatedAt")
      .bind(1, text)
      .bind(2, id.provider_mailbox_id)
      .bind(3, token)
      .bind(4, util::format_dt(now()))
      .run();
}

void MailStore::save_reconcile_mark(const MailboxId& id, ReconcileMarkKind kind, Timestamp completed_at) {
  db_->prepare("INSERT OR REPLACE INTO syncReconcileMarks (mailboxStorageKey, kind, completedAt) VALUES (?1, ?2, ?3)")
      .bind(1, id.storage_key())
      .bind(2, reconcile_mark_kind_text(kind))
      .bind(3, util::format_dt(completed_at))
      .run();
}

std::map<std::string, ReconcileMarks> MailStore::load_all_reconcile_marks() {
  auto stmt = db_->prepare("SELECT mailboxStorageKey, kind, completedAt FROM syncReconcileMarks");
  std::map<std::string, ReconcileMarks> out;
  while (stmt.step()) {
    const auto kind = stmt.text(1);
    // Points at the field of ReconcileMarks to fill. It is chosen before the map is touched, so a
    // row of unknown kind creates no empty entry for its folder.
    std::optional<Timestamp> ReconcileMarks::*slot = nullptr;
    if (kind == "list") slot = &ReconcileMarks::list;
    else if (kind == "import") slot = &ReconcileMarks::import;
    else if (kind == "flags") slot = &ReconcileMarks::flags;
    else if (kind == "eas-del") slot = &ReconcileMarks::eas_del;
    else continue;
    // The first row for a folder creates its entry, and rows of other kinds fill the remaining
    // fields of that same entry.
    auto& marks = out[stmt.text(0)];
    marks.*slot = detail::opt_time(stmt.text(2));
  }
  return out;
}

}  // namespace tovrin_store
