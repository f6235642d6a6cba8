/*
 * Keeps contacts, reminder tasks, task list sync tokens and recently used recipients in SQLite,
 * each tied to an account. Account ids pass through detail::account_text, which falls back to the
 * canonical text when no account row matches, so reading for an unknown account finds rows under
 * that text or none, rather than throwing. Contacts and tasks are upserted on a storage key
 * computed from the account and provider ids, while tokens and recipients conflict on their own
 * column pairs. Bulk writes wrap the single-row upserts in one transaction.
 */
#include "common.hpp"
#include "json_columns.hpp"
#include "text.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::AccountId;
using tovrin_domain::Contact;
using tovrin_domain::ReminderTask;

namespace {

// Shared by list_contacts and search_contacts, which append their WHERE directly: the trailing
// space is needed. The column order is the one map_contact_row reads by index.
constexpr const char* kContactColumns =
    "SELECT accountId, providerContactId, displayName, givenName, familyName, emailsJSON, phonesJSON FROM contacts ";

Contact map_contact_row(const detail::Stmt& r) {
  Contact c;
  c.account_id = detail::account_or_nil(r.text(0));
  c.provider_contact_id = r.text(1);
  // The table's id column is not selected; the id is put together again from the account and
  // provider ids.
  c.id = tovrin_domain::ContactId{c.account_id, c.provider_contact_id};
  c.display_name = r.text(2);
  c.given_name = r.opt_text(3);
  c.family_name = r.opt_text(4);
  // Unreadable JSON gives an empty list here and for the phones, and the contact is still
  // returned.
  c.emails = detail::json::read_strings(r.text(5)).value_or(std::vector<std::string>{});
  c.phones = detail::json::read_strings(r.text(6)).value_or(std::vector<std::string>{});
  return c;
}

// Unlike calendar events, a date that cannot be parsed becomes no date, not now: a task with an
// unreadable completedAt comes out as not completed, though list_tasks has already sorted it among
// the completed ones.
ReminderTask map_task_row(const detail::Stmt& r) {
  ReminderTask t;
  t.account_id = detail::account_or_nil(r.text(0));
  t.list_id = r.text(1);
  t.provider_task_id = r.text(2);
  t.title = r.text(3);
  t.notes = r.opt_text(4);
  t.due_date = detail::opt_time(r.opt_text(5));
  t.start_date = detail::opt_time(r.opt_text(6));
  t.completed_at = detail::opt_time(r.opt_text(7));
  t.priority = r.opt_int32(8);
  t.recurrence_rule = r.opt_text(9);
  return t;
}

RecentRecipient map_recent_recipient(const detail::Stmt& r, Timestamp now) {
  RecentRecipient rr;
  rr.email = r.text(0);
  rr.display_name = r.text(1);
  rr.account_id = detail::account_or_nil(r.text(2));
  rr.last_used_at = detail::time_or(r.text(3), now);
  return rr;
}

}  // namespace

// Asks for no NOCASE, as search_contacts does, so the two may order names that differ in case
// differently.
std::vector<Contact> MailStore::list_contacts(const AccountId& id) {
  auto stmt = db_->prepare(std::string(kContactColumns) + "WHERE accountId = ?1 ORDER BY displayName ASC");
  stmt.bind(1, detail::account_text(*db_, id));
  std::vector<Contact> out;
  while (stmt.step()) out.push_back(map_contact_row(stmt));
  return out;
}

// The row is found by the key computed from account_id and provider_contact_id; c.id is not read.
// On a conflict the names, emails and phones are all overwritten, and empty lists go through
// write_strings too instead of becoming NULL.
void MailStore::upsert_contact(const Contact& c) {
  db_->prepare(
         "INSERT INTO contacts (id, accountId, providerContactId, displayName, givenName, familyName, emailsJSON, "
         "phonesJSON) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET displayName = "
         "excluded.displayName, givenName = excluded.givenName, familyName = excluded.familyName, emailsJSON = "
         "excluded.emailsJSON, phonesJSON = excluded.phonesJSON")
      .bind(1, util::entity_storage_key(c.account_id, {c.provider_contact_id}))
      .bind(2, detail::account_text(*db_, c.account_id))
      .bind(3, c.provider_contact_id)
      .bind(4, c.display_name)
      .bind(5, c.given_name)
      .bind(6, c.family_name)
      .bind(7, detail::json::write_strings(c.emails))
      .bind(8, detail::json::write_strings(c.phones))
      .run();
}

// SQLite takes a negative LIMIT as no limit, and 0 returns nothing; limit is passed on unchanged.
std::vector<Contact> MailStore::search_contacts(const AccountId& id, std::string_view query, std::int32_t limit) {
  const auto trimmed = tovrin_domain::trim_unicode_whitespace(query);
  const auto text = detail::account_text(*db_, id);
  std::vector<Contact> out;
  // A blank query, spaces alone included, lists the account's first contacts by name instead of
  // searching. The limit is ?2 in this statement and ?3 in the one below.
  if (trimmed.empty()) {
    auto stmt = db_->prepare(std::string(kContactColumns) +
                             "WHERE accountId = ?1 ORDER BY displayName COLLATE NOCASE ASC LIMIT ?2");
    stmt.bind(1, text).bind(2, limit);
    while (stmt.step()) out.push_back(map_contact_row(stmt));
    return out;
  }
  // The user's % and _ are matched literally.
  auto stmt = db_->prepare(std::string(kContactColumns) +
                           "WHERE accountId = ?1 AND (displayName LIKE ?2 ESCAPE '\\' OR emailsJSON LIKE ?2 ESCAPE "
                           "'\\' OR COALESCE(givenName, '') LIKE ?2 ESCAPE '\\' OR COALESCE(familyName, '') LIKE ?2 "
                           "ESCAPE '\\') ORDER BY displayName COLLATE NOCASE ASC LIMIT ?3");
  // One pattern serves all four LIKE tests through ?2. The emails are tested as their stored JSON
  // text, so a match within one address of several is enough.
  stmt.bind(1, text).bind(2, detail::like_contains_pattern(trimmed)).bind(3, limit);
  while (stmt.step()) out.push_back(map_contact_row(stmt));
  return out;
}

// An empty list leaves the account with no contacts. The delete goes by id but each contact is
// stored under its own account_id, so the two must name the same account.
void MailStore::replace_contacts(const AccountId& id, const std::vector<Contact>& contacts) {
  // All or nothing: a failure half-way must not leave the account without its contacts.
  detail::Tx tx(*db_);
  db_->prepare("DELETE FROM contacts WHERE accountId = ?1").bind(1, detail::account_text(*db_, id)).run();
  for (const auto& c : contacts) upsert_contact(c);
  tx.commit();
}

// The first two sort terms are 0 or 1, and 0 comes first: open tasks before completed ones, then
// dated before undated within each group. An open task due 3 May, an open one without a date and a
// completed one due 1 May come out in just that order.
std::vector<ReminderTask> MailStore::list_tasks(const AccountId& id) {
  auto stmt = db_->prepare(
      "SELECT accountId, listId, providerTaskId, title, notes, dueDate, startDate, completedAt, priority, "
      "recurrenceRule FROM tasks WHERE accountId = ?1 ORDER BY completedAt IS NOT NULL, dueDate IS NULL, dueDate "
      "ASC, title COLLATE NOCASE ASC");
  stmt.bind(1, detail::account_text(*db_, id));
  std::vector<ReminderTask> out;
  while (stmt.step()) out.push_back(map_task_row(stmt));
  return out;
}

// The list id is part of the storage key, so the same provider task id in two lists makes two
// rows. A task moved to another list is therefore a new row, and the old one stays until
// delete_task removes it.
void MailStore::upsert_task(const ReminderTask& t) {
  auto stmt = db_->prepare(
      "INSERT INTO tasks (id, accountId, providerTaskId, listId, title, notes, dueDate, startDate, completedAt, "
      "priority, recurrenceRule) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE "
      "SET title = excluded.title, notes = excluded.notes, dueDate = excluded.dueDate, startDate = "
      "excluded.startDate, completedAt = excluded.completedAt, priority = excluded.priority, recurrenceRule = "
      "excluded.recurrenceRule");
  // The INSERT names providerTaskId before listId, the SELECT in list_tasks the other way round:
  // the list id is bound at ?4 and read at index 1.
  stmt.bind(1, util::entity_storage_key(t.account_id, {t.list_id, t.provider_task_id}))
      .bind(2, detail::account_text(*db_, t.account_id))
      .bind(3, t.provider_task_id)
      .bind(4, t.list_id)
      .bind(5, t.title)
      .bind(6, t.notes)
      .bind(7, detail::opt_format(t.due_date))
      .bind(8, detail::opt_format(t.start_date))
      .bind(9, detail::opt_format(t.completed_at));
  // Priority 0 is stored as 0; NULL stands for a task without one.
  if (t.priority)
    stmt.bind(10, *t.priority);
  else
    stmt.bind_null(10);
  stmt.bind(11, t.recurrence_rule).run();
}

// Adds and updates only: stored tasks that are not in the list stay, unlike in replace_contacts.
// If one upsert throws, the whole batch is undone.
void MailStore::upsert_tasks(const std::vector<ReminderTask>& tasks) {
  detail::Tx tx(*db_);
  for (const auto& t : tasks) upsert_task(t);
  tx.commit();
}

// Matches the id columns themselves, so the storage key is not needed here.
void MailStore::delete_task(const tovrin_domain::ReminderTaskId& id) {
  db_->prepare("DELETE FROM tasks WHERE accountId = ?1 AND listId = ?2 AND providerTaskId = ?3")
      .bind(1, detail::account_text(*db_, id.account_id))
      .bind(2, id.list_id)
      .bind(3, id.provider_task_id)
      .run();
}

// nullopt means that no token was saved for this list.
std::optional<std::string> MailStore::load_task_list_sync_token(const AccountId& id, std::string_view list_id) {
  auto stmt = db_->prepare("SELECT token FROM taskListSyncTokens WHERE accountId = ?1 AND listId = ?2");
  stmt.bind(1, detail::account_text(*db_, id)).bind(2, list_id);
  if (stmt.step()) return stmt.text(0);
  return std::nullopt;
}

void MailStore::save_task_list_sync_token(const AccountId& id, std::string_view list_id, std::string_view token) {
  db_->prepare(
         "INSERT INTO taskListSyncTokens (accountId, listId, token, updatedAt) VALUES (?1, ?2, ?3, ?4) ON "
         "CONFLICT(accountId, listId) DO UPDATE SET token = excluded.token, updatedAt = excluded.updatedAt")
      .bind(1, detail::account_text(*db_, id))
      .bind(2, list_id)
      .bind(3, token)
      .bind(4, util::format_dt(now()))
      .run();
}

// An address whose canonical form is empty is not recorded. In the update, useCount is the stored
// row's count, so three calls for one address and account leave 3. The latest display name
// replaces the earlier one, even when it is blank.
void MailStore::record_recent_recipient(std::string_view email, std::string_view display_name, const AccountId& id) {
  const auto address = detail::canonical_address(email);
  if (address.empty()) return;
  db_->prepare(
         "INSERT INTO recentRecipients (email, displayName, accountId, lastUsedAt, useCount) VALUES (?1, ?2, ?3, ?4, "
         "1) ON CONFLICT(email, accountId) DO UPDATE SET displayName = excluded.displayName, lastUsedAt = "
         "excluded.lastUsedAt, useCount = useCount + 1")
      .bind(1, address)
      .bind(2, tovrin_domain::trim_unicode_whitespace(display_name))
      .bind(3, detail::account_text(*db_, id))
      .bind(4, util::format_dt(now()))
      .run();
}

// Newest use first; useCount plays no part in the order. Without an account it searches them all,
// and an address used from two accounts comes back twice, once for each.
std::vector<RecentRecipient> MailStore::search_recent_recipients(std::string_view query,
                                                                 const std::optional<AccountId>& id,
                                                                 std::int32_t limit) {
  const auto trimmed = tovrin_domain::trim_unicode_whitespace(query);
  // "WHERE 1" is true for every row, so that each filter can be added with AND whether or not the
  // other is there.
  std::string sql = "SELECT email, displayName, accountId, lastUsedAt FROM recentRecipients WHERE 1";
  if (id) sql += " AND accountId = ?1";
  if (!trimmed.empty()) sql += " AND (email LIKE ?2 ESCAPE '\\' OR displayName LIKE ?2 ESCAPE '\\')";
  sql += " ORDER BY lastUsedAt DESC LIMIT ?3";
  auto stmt = db_->prepare(sql);
  // The placeholders keep their numbers when a filter is left out, so limit is always ?3. Each
  // bind must follow the same condition as its filter above.
  if (id) stmt.bind(1, detail::account_text(*db_, *id));
  if (!trimmed.empty()) stmt.bind(2, detail::like_contains_pattern(trimmed));
  stmt.bind(3, limit);
  std::vector<RecentRecipient> out;
  const auto now = this->now();
  while (stmt.step()) out.push_back(map_recent_recipient(stmt, now));
  return out;
}

}  // namespace tovrin_store
