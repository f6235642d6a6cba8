/*
 * Reads and writes the store's account rows and their per-key configuration rows, binding all
 * values as SQL parameters. Writers turn an AccountId into the stored id text first, so that later
 * statements can match on plain equality. Listing goes through the in-memory dedupe, which also
 * settles the final order. A sort position belongs to the database row: saving an account keeps or
 * assigns it, and only the reordering method changes it for an existing row.
 */
#include <algorithm>

#include "common.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::Account;
using tovrin_domain::AccountId;

// Keeps one record per id: the later updated_at wins, then the lower sort_order, and on a full tie
// the first one seen. A winner replaces the whole record in place, sort_order included, so the
// list must be sorted again afterwards. The search is linear for each record, which suits short
// lists.
void accounts::dedupe_accounts_in_memory(std::vector<Account>& list) {
  std::vector<Account> kept;
  for (auto& a : list) {
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Account& k) { return k.id == a.id; });
    if (it == kept.end()) {
      kept.push_back(a);
    } else if (a.updated_at > it->updated_at || (a.updated_at == it->updated_at && a.sort_order < it->sort_order)) {
      *it = a;
    }
  }
  // Being stable, the sort leaves accounts equal in both sort_order and created_at in the order
  // they were kept.
  std::stable_sort(kept.begin(), kept.end(), [](const Account& x, const Account& y) {
    if (x.sort_order != y.sort_order) return x.sort_order < y.sort_order;
    return x.created_at < y.created_at;
  });
  list = std::move(kept);
}

std::vector<Account> MailStore::list_accounts() {
  auto stmt = db_->prepare(
      "SELECT id, displayName, senderDisplayName, emailAddress, providerType, authType, defaultColorHex, "
      "debugVerboseConnection, delegatedMailboxOwnerEmail, sortOrder, createdAt, updatedAt FROM accounts "
      "ORDER BY sortOrder ASC, createdAt ASC");
  std::vector<Account> out;
  // Read once, so that every row of this call gets the same fallback time.
  const auto now = this->now();
  while (stmt.step()) {
    Account a;
    // Column numbers follow the SELECT list, so a column added in the middle shifts all the later
    // ones.
    a.id = detail::account_or_nil(stmt.text(0));
    a.display_name = stmt.text(1);
    a.sender_display_name = stmt.opt_text(2);
    a.email_address = stmt.text(3);
    a.provider_type = util::parse_provider_type(stmt.text(4));
    // An unknown authType text becomes none, and the account is still listed.
    a.auth_type = tovrin_domain::enum_from_wire_name<tovrin_domain::AuthType>(stmt.text(5))
                      .value_or(tovrin_domain::AuthType::none);
    a.default_color_hex = stmt.opt_text(6);
    a.debug_verbose_connection = stmt.int32(7) != 0;
    a.delegated_mailbox_owner_email = stmt.opt_text(8);
    a.sort_order = stmt.int32(9);
    a.created_at = detail::time_or(stmt.text(10), now);
    a.updated_at = detail::time_or(stmt.text(11), now);
    out.push_back(std::move(a));
  }
  accounts::dedupe_accounts_in_memory(out);
  return out;
}

void MailStore::delete_account(const AccountId& id) {
  const auto text = detail::account_text(*db_, id);
  detail::Tx tx(*db_);
  db_->prepare("DELETE FROM accounts WHERE id = ?1").bind(1, text).run();
  tx.commit();
}

// Inserts the account or updates the row with its id. account.sort_order is not used: an existing
// row keeps its stored position and a new one goes last. createdAt is written only on insert, as
// the update list leaves it out.
void MailStore::upsert_account(const Account& account) {
  detail::Tx tx(*db_);
  const auto text = detail::account_text(*db_, account.id);
  std::optional<std::int64_t> sort_order;
  try {
    auto stmt = db_->prepare("SELECT sortOrder FROM accounts WHERE id = ?1");
    stmt.bind(1, text);
    if (stmt.step()) sort_order = stmt.int64(0);
  } catch (const StoreError&) {
  }
  if (!sort_order) {
    // On an empty table MAX is null, so this gives -1 + 1 = 0; with positions 0, 1 and 4 it gives
    // 5.
    auto stmt = db_->prepare("SELECT COALESCE(MAX(sortOrder), -1) + 1 FROM accounts");
    stmt.step();
    sort_order = stmt.int64(0);
  }
  db_->prepare(
         "INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt, "
         "defaultColorHex, debugVerboseConnection, delegatedMailboxOwnerEmail, sortOrder, senderDisplayName) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO UPDATE SET "
         "displayName = excluded.displayName, emailAddress = excluded.emailAddress, providerType = "
         "excluded.providerType, authType = excluded.authType, updatedAt = excluded.updatedAt, defaultColorHex = "
         "excluded.defaultColorHex, debugVerboseConnection = excluded.debugVerboseConnection, "
         "delegatedMailboxOwnerEmail = excluded.delegatedMailboxOwnerEmail, sortOrder = excluded.sortOrder, "
         "senderDisplayName = excluded.senderDisplayName")
      .bind(1, text)
      .bind(2, account.display_name)
      .bind(3, account.email_address)
      .bind(4, util::provider_type_str(account.provider_type))
      .bind(5, tovrin_domain::to_wire_name(account.auth_type))
      .bind(6, util::format_dt(account.created_at))
      .bind(7, util::format_dt(account.updated_at))
      .bind(8, account.default_color_hex)
      .bind(9, account.debug_verbose_connection ? 1 : 0)
      .bind(10, account.delegated_mailbox_owner_email)
      .bind(11, *sort_order)
      .bind(12, account.sender_display_name)
      .run();
  tx.commit();
}

// Each id's index becomes its position: {B, A} stores B as 0 and A as 1. Accounts left out keep
// their old number and may then tie with a listed one, which list_accounts settles by creation
// time. If an id is repeated, its last index stays.
void MailStore::update_account_sort_orders(const std::vector<AccountId>& ids) {
  detail::Tx tx(*db_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto text = detail::account_text(*db_, ids[i]);
    db_->prepare("UPDATE accounts SET sortOrder = ?1 WHERE id = ?2")
        .bind(1, static_cast<std::int64_t>(i))
        .bind(2, text)
        .run();
  }
  tx.commit();
}

void MailStore::seed(const std::vector<Account>& accounts, const std::vector<tovrin_domain::Mailbox>& mailboxes,
                     const std::vector<tovrin_domain::Message>& messages) {
  // upsert_account opens a Tx of its own while this one is open, so Tx has to allow nesting.
  // Accounts go in first, ahead of the mailboxes and messages.
  detail::Tx tx(*db_);
  for (const auto& a : accounts) upsert_account(a);
  for (const auto& m : mailboxes) upsert_mailbox(m);
  for (const auto& m : messages) upsert_message(m);
  tx.commit();
}

// True while at least one account row exists, however it got there; deleting the last account
// makes it false again.
bool MailStore::is_seeded() {
  auto stmt = db_->prepare("SELECT COUNT(*) FROM accounts");
  stmt.step();
  return stmt.int64(0) > 0;
}

std::optional<std::pair<tovrin_domain::ProviderType, std::string>> MailStore::load_account_config(
    const AccountId& id, std::string_view config_key) {
  const auto text = detail::account_text(*db_, id);
  // The requested key is tried first and the first row found wins: "ews" tries ews, mapi, eas,
  // while "eas" tries eas, then ews, but not mapi. The result doesn't say which key matched.
  std::vector<std::string_view> keys{config_key};
  if (config_key == "ews") {
    keys.push_back("mapi");
    keys.push_back("eas");
  } else if (config_key == "eas" || config_key == "mapi") {
    keys.push_back("ews");
  }
  for (auto key : keys) {
    auto stmt = db_->prepare("SELECT providerType, configJSON FROM accountConfigs WHERE accountId = ?1 AND configKey = ?2");
    stmt.bind(1, text).bind(2, key);
    if (stmt.step()) return std::make_pair(util::parse_provider_type(stmt.text(0)), stmt.text(1));
  }
  return std::nullopt;
}

void MailStore::upsert_account_config(const AccountId& id, std::string_view config_key,
                                      tovrin_domain::ProviderType provider_type, std::string_view config_json) {
  // Throws when the account has no row, so a configuration can't be stored ahead of its account.
  const auto text = util::resolve_stored_account_id(*db_, id);
  db_->prepare(
         "INSERT INTO accountConfigs (accountId, configKey, providerType, configJSON, updatedAt) VALUES (?1, ?2, "
         "?3, ?4, ?5) ON CONFLICT(accountId, configKey) DO UPDATE SET providerType = excluded.providerType, "
         "configJSON = excluded.configJSON, updatedAt = excluded.updatedAt")
      .bind(1, text)
      .bind(2, config_key)
      .bind(3, util::provider_type_str(provider_type))
      .bind(4, config_json)
      .bind(5, util::format_dt(now()))
      .run();
}

void MailStore::delete_account_configs(const AccountId& id) {
  db_->prepare("DELETE FROM accountConfigs WHERE accountId = ?1").bind(1, detail::account_text(*db_, id)).run();
}

}  // namespace tovrin_store
