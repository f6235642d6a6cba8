/*
 * Runs the store against a real SQLite file and checks what it keeps about phishing scans, about
 * marks that a message or sender is not phishing, and about application logs. The phishing tests
 * share one fixture with an account, a mailbox and two messages, and look at the same file through
 * a second, raw connection where the store's own answers would not show enough. The log test opens
 * its own store, since logs need no account. Within a test the steps build on each other, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_domain::AppLogEntry;
using tovrin_domain::AppLogLevel;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

class StorePhishing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents go in first: the mailbox names the account, and each message names both.
    store.upsert_account(account(id));
    store.upsert_mailbox(mailbox(id, "INBOX"));
    store.upsert_message(message(id, "m1", {"INBOX"}));
    // The spaces around this id are deliberate: they show where the store keeps an id as written
    // and where it comes back trimmed.
    store.upsert_message(message(id, " m2 ", {"INBOX"}));
  }
  tovrin_domain::PhishingScanPersistedRecord result(const std::string& msg, const std::string& hash) {
    // The last value, 3, is the engine the listing test asks for; asking with 4 makes these
    // results count as absent.
    return {id, tovrin_domain::MessageId{id, msg}, hash, "{\"severity\":1}", at(100), 3};
  }
  // Members are built in this order: path needs dir, and both connections need path.
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  RawDb raw{path};
  tovrin_domain::AccountId id = account_id(1);
};

TEST_F(StorePhishing, ScanResults) {
  // A result for a message that is not stored is dropped without an error, so the table stays
  // empty.
  store.upsert_phishing_scan_result(result("missing", "h"));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM phishingScanResults"), 0);
  store.upsert_phishing_scan_result(result("m1", "h1"));
  // A second result for the same message replaces the first: only h2 is read back.
  store.upsert_phishing_scan_result(result("m1", "h2"));
  auto loaded = store.load_phishing_scan_result(id, "m1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, result("m1", "h2"));
  EXPECT_FALSE(store.load_phishing_scan_result(id, "m9"));
  store.upsert_phishing_scan_result(result(" m2 ", "h"));
  EXPECT_EQ(store.load_phishing_scan_result(id, " m2 ")->message_id.provider_message_id, "m2");
  // An account that is not stored is an error, unlike the missing message above.
  EXPECT_THROW(store.upsert_phishing_scan_result({account_id(5), {account_id(5), "m1"}, "h", "{}", at(1), 1}),
               StoreError);
}

// The background scan's list: messages with a body and no result of this engine, in the order of
// their server ids as stored (untrimmed) after the cursor, a page at a time; a row without its
// body, or judged by this engine, is not on it, nor another account's.
TEST_F(StorePhishing, MessagesWithoutAScanResult) {
  auto stub = message(id, "m3", {"INBOX"});
  stub.body_plain.reset();
  store.upsert_message(stub);
  auto html = message(id, "m4", {"INBOX"});
  html.body_plain.reset();
  html.body_html = "<p>hi</p>";
  store.upsert_message(html);
  store.upsert_account(account(account_id(2)));
  store.upsert_mailbox(mailbox(account_id(2), "INBOX"));
  store.upsert_message(message(account_id(2), "m5", {"INBOX"}));
  using List = std::vector<std::string>;
  // A space sorts before a letter, so " m2 " leads. m4 is listed on its HTML body alone.
  EXPECT_EQ(store.list_messages_without_phishing_scan(id, std::nullopt, 3, 10), (List{" m2 ", "m1", "m4"}));
  EXPECT_EQ(store.list_messages_without_phishing_scan(id, std::nullopt, 3, 2), (List{" m2 ", "m1"}));
  // The cursor itself is excluded: after m1 only m4 is left, although the page has room for two.
  EXPECT_EQ(store.list_messages_without_phishing_scan(id, std::string("m1"), 3, 2), (List{"m4"}));
  store.upsert_phishing_scan_result(result("m1", "h1"));
  EXPECT_EQ(store.list_messages_without_phishing_scan(id, std::nullopt, 3, 10), (List{" m2 ", "m4"}));
  EXPECT_EQ(store.list_messages_without_phishing_scan(id, std::nullopt, 4, 10), (List{" m2 ", "m1", "m4"}))
      << "a result of another engine is no result";
  // A verdict made on the headers alone goes once the body is stored; one made on a body stays
  // when the message is written again.
  store.upsert_phishing_scan_result(result("m3", "headers"));
  stub.body_plain = "Body of m3";
  store.upsert_message(stub);
  store.upsert_message(message(id, "m1", {"INBOX"}));
  EXPECT_FALSE(store.load_phishing_scan_result(id, "m3"));
  EXPECT_TRUE(store.load_phishing_scan_result(id, "m1"));
  EXPECT_EQ(store.list_messages_without_phishing_scan(id, std::nullopt, 3, 10), (List{" m2 ", "m3", "m4"}));
  EXPECT_EQ(store.list_messages_without_phishing_scan(account_id(2), std::nullopt, 3, 10), (List{"m5"}));
}

TEST_F(StorePhishing, MarksForMessagesAndSenders) {
  store.set_clock(tovrin_domain::fixed_clock(at(10)));
  store.insert_phishing_not_phishing_rule(id, "m1");
  store.set_clock(tovrin_domain::fixed_clock(at(20)));
  // Marking again adds no row but renews the time, from 10 to 20.
  store.insert_phishing_not_phishing_rule(id, "m1");
  // Senders are trimmed and lowercased, so this and the next spelling make one rule, whose time
  // moves from 20 to 30.
  store.insert_phishing_not_phishing_sender(id, "  Eve@Example.COM ");
  store.set_clock(tovrin_domain::fixed_clock(at(30)));
  store.insert_phishing_not_phishing_sender(id, "eve@example.com");
  EXPECT_TRUE(store.is_message_marked_not_phishing(id, "m1"));
  EXPECT_TRUE(store.is_sender_marked_not_phishing(id, " EVE@example.com"));
  auto rules = store.list_phishing_not_phishing_rules(id);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].sender_email_lower, "eve@example.com");
  EXPECT_EQ(rules[0].created_at, at(30));
  EXPECT_EQ(rules[1].message_id->provider_message_id, "m1");
  EXPECT_EQ(rules[1].created_at, at(20));
  // Blank senders need no account.
  EXPECT_FALSE(store.is_sender_marked_not_phishing(account_id(9), "  "));
  EXPECT_NO_THROW(store.insert_phishing_not_phishing_sender(account_id(9), " "));
  EXPECT_THROW(store.insert_phishing_not_phishing_rule(id, "not-stored"), StoreError);
  // The message's mark goes with the message; the sender's mark hangs on no message and stays.
  store.delete_message(tovrin_domain::MessageId{id, "m1"});
  EXPECT_FALSE(store.is_message_marked_not_phishing(id, "m1"));
  EXPECT_TRUE(store.is_sender_marked_not_phishing(id, "eve@example.com"));
  store.delete_phishing_not_phishing_rule(rules[0].id);
  // Deleting an id that matches no rule does nothing and does not throw.
  store.delete_phishing_not_phishing_rule(tovrin_domain::Uuid::create_v4());
  EXPECT_TRUE(store.list_phishing_not_phishing_rules(id).empty());
}

TEST(StoreLogs, AppendListPurge) {
  TempDir dir;
  auto store = MailStore::open(dir.file("db.sqlite"));
  // Each entry carries the id 999, yet the ids read back differ: the store gives out its own.
  for (int i = 1; i <= 5; ++i)
    store.append_log(AppLogEntry{999, at(100 * i), AppLogLevel::warning, "mail.op.queue", "m" + std::to_string(i),
                                 i == 1 ? std::optional<std::string>("not json") : std::nullopt});
  auto newest = store.list_logs(std::nullopt, 3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].message, "m5");
  EXPECT_EQ(newest[0].level, AppLogLevel::warning);
  EXPECT_GT(newest[0].id, newest[1].id);
  // The lower bound is inclusive (300, 400 and 500 remain) and a limit of -1 means no limit, while
  // 0 gives no rows.
  EXPECT_EQ(store.list_logs(at(300), -1).size(), 3u);
  EXPECT_TRUE(store.list_logs(std::nullopt, 0).empty());
  EXPECT_EQ(store.list_logs(std::nullopt, -1).back().context_json, "not json");
  // The purge bound is exclusive: the entry at 100 goes, the one at 200 stays, leaving four.
  store.purge_logs(at(200));
  EXPECT_EQ(store.list_logs(std::nullopt, -1).size(), 4u);
  // Read before the table is emptied, to show that ids keep rising and are not used again.
  const auto highest = store.list_logs(std::nullopt, 1)[0].id;
  store.delete_all_logs();
  store.append_log(AppLogEntry{0, at(1), AppLogLevel::debug, "s", "after", std::nullopt});
  EXPECT_GT(store.list_logs(std::nullopt, 1)[0].id, highest);
  RawDb raw(dir.file("db.sqlite"));
  // The capitalised level is not recognised, and such a row reads as info instead of failing the
  // list.
  raw.exec("UPDATE appLogs SET level = 'Warning'");
  EXPECT_EQ(store.list_logs(std::nullopt, 1)[0].level, AppLogLevel::info);
}
