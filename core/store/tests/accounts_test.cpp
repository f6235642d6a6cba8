/*
 * Checks how the store keeps accounts and their provider configs, with a new database file in a
 * temporary directory for each test. Input goes through MailStore, except for rows with upper-case
 * ids or unreadable times, which a raw connection inserts into the same file. The raw inserts rely
 * on the fixture having opened the store first, since they create no tables themselves. Results
 * are read back through the store or counted in the tables.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

class StoreAccounts : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so dir must come before path and path
  // before store. They are destroyed in reverse, so the store goes before its directory.
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
};

// The sort order passed in is ignored: both accounts ask for 7 and are stored as 0 and 1. A second
// upsert of the same id changes the name and update time but keeps the position and the first
// creation time, so at(1) is dropped.
TEST_F(StoreAccounts, SortOrderIsAssignedAndKept) {
  auto a = account(account_id(1), "a");
  a.sort_order = 7;
  auto b = account(account_id(2), "b");
  b.sort_order = 7;
  EXPECT_FALSE(store.is_seeded());
  store.upsert_account(a);
  EXPECT_TRUE(store.is_seeded());
  store.upsert_account(b);
  a.display_name = "renamed";
  a.created_at = at(1);
  a.updated_at = at(1800000000);
  store.upsert_account(a);
  auto list = store.list_accounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a.id);
  EXPECT_EQ(list[0].sort_order, 0);
  EXPECT_EQ(list[0].display_name, "renamed");
  EXPECT_EQ(list[0].created_at, at(1700000000));
  EXPECT_EQ(list[0].updated_at, at(1800000000));
  EXPECT_EQ(list[1].sort_order, 1);
}

TEST_F(StoreAccounts, ReorderingAndAppending) {
  for (int i = 1; i <= 3; ++i) store.upsert_account(account(account_id(i)));
  // The order of the ids in the list becomes the listing order, and an account added later goes
  // after them.
  store.update_account_sort_orders({account_id(2), account_id(1), account_id(3)});
  store.upsert_account(account(account_id(4)));
  auto list = store.list_accounts();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, account_id(2));
  EXPECT_EQ(list[1].id, account_id(1));
  EXPECT_EQ(list[2].id, account_id(3));
  EXPECT_EQ(list[3].id, account_id(4));
}

TEST_F(StoreAccounts, ListingToleratesCaseDuplicatesAndBadTimes) {
  store.set_clock(tovrin_domain::fixed_clock(at(42)));
  // The hex letters in 0xabc matter: an id of digits alone would read the same in both cases, and
  // the two rows would not differ.
  const auto id = account_id(0xabc);
  RawDb raw(path);
  // Both rows name one account, and the row updated in June beats the one from January. Its
  // 'Gmail' does not match in that spelling and reads as imapSmtp, and its createdAt 'x' reads as
  // the store's clock, 42.
  raw.exec("INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) VALUES "
           "('" + id.to_string() + "', 'old', 'e', 'gmail', 'weird', 'not a time', '2024-01-01T00:00:00+00:00'), ('" +
           id.uuid.to_upper_string() + "', 'new', 'e', 'Gmail', 'none', 'x', '2024-06-01T00:00:00+00:00')");
  auto list = store.list_accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "new");
  EXPECT_EQ(list[0].provider_type, tovrin_domain::ProviderType::imapSmtp);
  EXPECT_EQ(list[0].created_at, at(42));
}

TEST_F(StoreAccounts, InMemoryDedupeRules) {
  using tovrin_store::accounts::dedupe_accounts_in_memory;
  std::vector<tovrin_domain::Account> list;
  // a0 loses on its update time, 10 against 12. a1 and a2 tie at 12, so the lower sort order
  // decides, 1 against 3, and a2 stays.
  const int hours[] = {10, 12, 12};
  const int orders[] = {5, 3, 1};
  for (int i = 0; i < 3; ++i) {
    auto a = account(account_id(1), "a" + std::to_string(i));
    a.updated_at = at(hours[i] * 3600);
    a.sort_order = orders[i];
    list.push_back(a);
  }
  dedupe_accounts_in_memory(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "a2");

  list.clear();
  // These ids differ, so nothing is dropped and only the sorting by sort_order shows: 2, 0, 1
  // becomes 0, 1, 2.
  for (int order : {2, 0, 1}) {
    auto a = account(account_id(10 + order));
    a.sort_order = order;
    list.push_back(a);
  }
  dedupe_accounts_in_memory(list);
  EXPECT_EQ(list[0].sort_order, 0);
  EXPECT_EQ(list[1].sort_order, 1);
  EXPECT_EQ(list[2].sort_order, 2);
}

TEST_F(StoreAccounts, ConfigKeyFallbacks) {
  const auto id = account_id(1);
  store.upsert_account(account(id));
  // A config stored under "mapi" answers a request for "ews" but not one for "eas". Once "ews"
  // itself is stored, "eas" falls back to that.
  store.upsert_account_config(id, "mapi", tovrin_domain::ProviderType::exchangeEws, "{\"a\":1}");
  auto ews = store.load_account_config(id, "ews");
  ASSERT_TRUE(ews);
  EXPECT_EQ(ews->first, tovrin_domain::ProviderType::exchangeEws);
  EXPECT_EQ(ews->second, "{\"a\":1}");
  EXPECT_FALSE(store.load_account_config(id, "eas"));
  store.upsert_account_config(id, "ews", tovrin_domain::ProviderType::exchangeEws, "{}");
  EXPECT_FALSE(store.load_account_config(id, "imap"));
  EXPECT_EQ(store.load_account_config(id, "eas")->second, "{}");
  // Both the "ews" row and the "mapi" row it could fall back to must go, or the load below would
  // still find one.
  store.delete_account_configs(id);
  EXPECT_FALSE(store.load_account_config(id, "ews"));
}

TEST_F(StoreAccounts, ConfigNeedsAStoredAccountAndUsesItsText) {
  try {
    store.upsert_account_config(account_id(9), "ews", tovrin_domain::ProviderType::exchangeEws, "{}");
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "account not found");
  }
  const auto id = account_id(0xdef);
  RawDb(path).exec("INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) "
                   "VALUES ('" + id.uuid.to_upper_string() + "', 'u', 'e', 'gmail', 'none', 't', 't')");
  store.upsert_account_config(id, "ews", tovrin_domain::ProviderType::exchangeEws, "{}");
  // The config row takes the id as the accounts row spells it, here in upper case, and a load by
  // the parsed id still finds it.
  EXPECT_EQ(RawDb(path).text("SELECT accountId FROM accountConfigs"), id.uuid.to_upper_string());
  EXPECT_TRUE(store.load_account_config(id, "ews"));
}

TEST_F(StoreAccounts, DeleteAccountRemovesOwnedRowsKeepsCalendarTokens) {
  const auto id = account_id(1);
  store.seed({account(id)}, {mailbox(id, "INBOX")}, {message(id, "m1", {"INBOX"})});
  RawDb raw(path);
  // The insert names no columns, so it must give a value for each column in table order.
  raw.exec("INSERT INTO calendarSyncTokens VALUES ('" + id.to_string() + "', 'cal', 'tok', 't')");
  ASSERT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);
  store.delete_account(id);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxes"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM calendarSyncTokens"), 1);
  EXPECT_NO_THROW(store.delete_account(id));
}

TEST_F(StoreAccounts, SeedIsOneTransaction) {
  const auto id = account_id(1);
  auto bad = message(account_id(77), "m2", {});  // no such account
  // The account, mailbox and m1 are valid and come with the bad message, so is_seeded would be
  // true if any account row outlived the failure.
  EXPECT_THROW(store.seed({account(id)}, {mailbox(id, "INBOX")}, {message(id, "m1", {"INBOX"}), bad}), StoreError);
  EXPECT_FALSE(store.is_seeded());
}
