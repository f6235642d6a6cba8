// The store adapter against a real store file and the real core library: every operation
// family, the payloads it sends and the answers it reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QDateTime>

#include <chrono>
#include <future>
#include <thread>

#include "store_fixture.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_platform/app_log.hpp"
#include "tovrin_bindings/errors.hpp"

using namespace adapters_test;
using nlohmann::json;

namespace {

// Parses a recorded payload so tests compare fields instead of raw text. A call without a payload
// gives a JSON null, on which `contains` is false for every key, so a test that means "no payload
// at all" looks at `payload` itself. Reading an absent key with `[]` gives null, which fails the
// comparison instead of throwing.
json sent(const Call& c) { return c.payload ? json::parse(*c.payload) : json(); }

// A second connection to the same file, straight through SQLite.
struct RawConnection {
  explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
  // Closing rolls back a transaction that is still open, so a test that stops between BEGIN and
  // COMMIT doesn't leave the file locked.
  ~RawConnection() { sqlite3_close(db); }
  // Returns void because a gtest ASSERT needs that. A failed statement marks the test as failed
  // and leaves this helper, but the calling test runs on.
  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }
  sqlite3* db = nullptr;
};

// gtest builds a new fixture object for each test, so no test sees rows or recorded calls of
// another. `a` and `b` are the ids that account(1) and account(2) carry.
class CoreMailStoreTest : public ::testing::Test {
 protected:
  StoreFixture f;
  // Bound while the fixture is constructed, so it has to stay below `f`: members are initialised
  // in declaration order. Replacing `f.store` later would leave this reference dangling.
  CoreMailStore& store = *f.store;
  AccountID a = accountId(1);
  AccountID b = accountId(2);
};

}  // namespace

TEST_F(CoreMailStoreTest, AccountsConfigurationAndSyncTokens) {
  EXPECT_FALSE(store.isSeeded());
  // A call without arguments records an absent payload, not "{}" or "null".
  EXPECT_FALSE(f.handle->last().payload);  // no payload at all
  EXPECT_TRUE(store.listAccounts().empty());
  EXPECT_FALSE(f.handle->last().payload);

  store.upsertAccount(account(1));
  auto third = account(2);
  // Gives account 2 a stored order of its own, which the reorder to {b, a} below has to replace.
  third.sortOrder = 7;
  store.upsertAccount(third);
  EXPECT_EQ(sent(f.handle->last())["id"], b.rawValue.lowerText());  // lower-case in JSON
  EXPECT_TRUE(store.isSeeded());

  // The position in the list becomes the order: b comes first although a was stored first.
  store.updateAccountSortOrders({b, a});
  auto accounts = store.listAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].id, b);
  EXPECT_EQ(accounts[1].id, a);
  // An empty reorder is still sent, as an object with an empty array.
  store.updateAccountSortOrders({});
  EXPECT_EQ(*f.handle->last().payload, R"({"orderedIds":[]})");

  // A configuration that was never stored reads as absent, not as an error.
  EXPECT_FALSE(store.loadAccountConfig(a, "ews"));
  store.upsertAccountConfig(a, "ews", ProviderType::exchangeEws, R"({"a":1})");
  EXPECT_EQ(sent(f.handle->last())["configJSON"], R"({"a":1})");  // a string, not an object
  EXPECT_EQ(store.loadAccountConfig(a, "ews"), (StoredAccountConfig{ProviderType::exchangeEws, R"({"a":1})"}));
  // Only "ews" was written, yet asking for "mapi" finds that same configuration.
  EXPECT_EQ(store.loadAccountConfig(a, "mapi")->configJSON, R"({"a":1})");  // the core's fallback
  // try/catch instead of EXPECT_THROW, because the message is checked too. Only a part of it is
  // compared, so the text around it may change.
  try {
    store.upsertAccountConfig(accountId(9), "ews", ProviderType::exchangeEws, "{}");
    FAIL() << "an unknown account must fail";
  } catch (const tovrin_bindings::StoreBridgeError& e) {
    EXPECT_NE(std::string(e.message()).find("account not found"), std::string::npos);
  }
  // Removes the configurations but not the accounts: both are still listed afterwards.
  store.deleteAccountConfigs(a);
  EXPECT_FALSE(store.loadAccountConfig(a, "ews"));
  EXPECT_EQ(store.listAccounts().size(), 2u);

  const MailboxID inbox(a, "INBOX");
  store.saveSyncToken(inbox, "t1");  // folder not stored: nothing kept
  EXPECT_FALSE(store.loadSyncToken(inbox));
  store.upsertMailbox(mailbox(a, "INBOX"));
  EXPECT_TRUE(sent(f.handle->last()).contains("providerMailboxId"));  // the record itself
  // An empty token is a stored value and must not be confused with an absent one.
  store.saveSyncToken(inbox, "");
  EXPECT_EQ(store.loadSyncToken(inbox), std::optional<std::string>(""));
  // The four letters "null" are a valid token. They travel as a quoted JSON string, so the reader
  // must not take them for a JSON null, which means absent.
  store.saveSyncToken(inbox, "null");
  EXPECT_EQ(store.loadSyncToken(inbox), std::optional<std::string>("null"));

  store.deleteAccount(b);
  EXPECT_EQ(store.listAccounts().size(), 1u);
}

TEST_F(CoreMailStoreTest, MailboxesMessagesCountsAndSearch) {
  store.upsertAccount(account(1));
  store.replaceMailboxes(a, {mailbox(a, "INBOX"), mailbox(a, "Archive", MailboxRole::archive)});
  EXPECT_EQ(store.listMailboxes(a).size(), 2u);

  // Counted and listed for display only once ready: bodies and confirmed attachments.
  auto m1 = message(a, "m1", "INBOX", 1000);
  m1.subject = "Invoice for March";
  // The rows behind the numbers below: INBOX holds m1 at 1000 s and m2 at 2000 s, Archive holds m3
  // at 3000 s.
  store.upsertMessage(m1);
  store.upsertMessages({message(a, "m2", "INBOX", 2000), message(a, "m3", "Archive", 3000)});
  EXPECT_TRUE(sent(f.handle->last()).contains("messages"));

  auto inbox = store.listMessages(MailboxID(a, "INBOX"));
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].providerMessageId, "m2");  // newest first

  // An unknown id gives an absent message, not an exception.
  EXPECT_FALSE(store.loadMessage(MessageID(a, "missing")));
  auto loaded = store.loadMessage(MessageID(a, "m1"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bodyPlain, std::optional<std::string>("Body of m1"));

  // Unknown ids are left out of the result map: three are asked for and two come back, without an
  // entry for "nope".
  auto many = store.loadMessages({MessageID(a, "m1"), MessageID(a, "m3"), MessageID(a, "nope")});
  EXPECT_EQ(many.size(), 2u);
  EXPECT_EQ(many.at(MessageID(a, "m3")).subject, "Subject m3");
  // Forgets the earlier calls, so the payload read next can only come from the empty load. That
  // load still goes to the core instead of being answered early.
  f.handle->clear();
  EXPECT_TRUE(store.loadMessages({}).empty());
  EXPECT_EQ(*f.handle->last().payload, R"({"messageIds":[]})");

  // Without a lower bound the key is left out of the payload altogether, not sent as null.
  auto counts = store.messageCounts(MailboxID(a, "INBOX"), std::nullopt);
  EXPECT_EQ(counts.total, 2);
  EXPECT_EQ(counts.unread, 2);
  EXPECT_FALSE(sent(f.handle->last()).contains("receivedOnOrAfter"));
  // The bound is 1500 s, which is 25 minutes after the epoch and so 00:25:00Z in the payload. m1
  // at 1000 s falls before it and m2 at 2000 s after it, which leaves one.
  counts = store.messageCounts(MailboxID(a, "INBOX"), at(1500));
  EXPECT_EQ(counts.total, 1);
  EXPECT_EQ(sent(f.handle->last())["receivedOnOrAfter"], "1970-01-01T00:25:00Z");

  // Search: nothing to search for calls nothing; both forms send the same expression.
  f.handle->clear();
  EXPECT_TRUE(store.searchMessages(a, std::nullopt, std::string("   "), 10).empty());
  EXPECT_TRUE(f.handle->calls().empty());
  // The plain text form. "invoice" finds "Invoice for March", so the match ignores case.
  auto found = store.searchMessages(a, std::nullopt, std::string("invoice"), 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].providerMessageId, "m1");
  auto first = sent(f.handle->last());
  EXPECT_EQ(f.handle->last().operation, "searchMessagesAdvanced");
  EXPECT_FALSE(first.contains("mailboxId"));
  // The structured form with the same words. Its result is ignored: only the expression sent and
  // the folder restriction are compared with the first call.
  MailSearchQuery query;
  query.freeText = "invoice";
  store.searchMessages(a, MailboxID(a, "Archive"), query, 10);
  EXPECT_EQ(sent(f.handle->last())["ftsMatch"], first["ftsMatch"]);
  EXPECT_EQ(sent(f.handle->last())["mailboxId"]["providerMailboxId"], "Archive");

  // The overload that takes a time removes what was received before it: m1 at 1000 s goes, m2 and
  // m3 stay. The core operation has a different name from the method, hence the check on it.
  store.deleteMessages(a, at(1500));
  EXPECT_EQ(f.handle->last().operation, "deleteMessagesReceivedBefore");
  EXPECT_FALSE(store.loadMessage(MessageID(a, "m1")));
  // Spelling out the vector type selects the overload that takes ids.
  store.deleteMessages(std::vector<MessageID>{MessageID(a, "m2")});
  store.deleteMessage(MessageID(a, "m3"));
  EXPECT_TRUE(store.listMessages(MailboxID(a, "Archive")).empty());
  // Removes one folder and leaves INBOX. The call after it removes all folders of the account.
  store.deleteMailbox(MailboxID(a, "Archive"));
  EXPECT_EQ(store.listMailboxes(a).size(), 1u);
  store.deleteMailboxes(a);
  EXPECT_TRUE(store.listMailboxes(a).empty());
}

// A cleared follow-up date or colour category stays cleared: a later write of the message
// without them no longer brings the stored values back.
TEST_F(CoreMailStoreTest, ClearedLocalMetadataStaysCleared) {
  store.upsertAccount(account(1));
  store.upsertMailbox(mailbox(a, "INBOX"));
  auto m = message(a, "m1", "INBOX", 1000);
  m.followUpAt = at(5000);
  m.category = MessageColorCategory::red;
  store.upsertMessage(m);
  // The same message id as `m`, but with neither a follow-up date nor a category.
  auto plain = message(a, "m1", "INBOX", 1000);
  store.upsertMessage(plain);
  EXPECT_EQ(store.loadMessage(m.id)->category, MessageColorCategory::red);  // the merge keeps it

  // Both fields are cleared in one call. The same plain copy is then written again: before the
  // clear that write kept red, after it there must be no value left to keep.
  EXPECT_TRUE(store.clearMessageMetadata(m.id, true, true));
  store.upsertMessage(plain);
  auto now = store.loadMessage(m.id).value();
  EXPECT_FALSE(now.category);
  EXPECT_FALSE(now.followUpAt);
  // The result tells whether there was a message to clear, so an unknown id answers false.
  EXPECT_FALSE(store.clearMessageMetadata(MessageID(a, "missing"), true, false));
}

// A body written from a copy taken before the flags and folders changed touches only the body.
TEST_F(CoreMailStoreTest, BodyCommitKeepsFlagsAndFoldersAsStored) {
  store.upsertAccount(account(1));
  store.upsertMailbox(mailbox(a, "INBOX"));
  store.upsertMailbox(mailbox(a, "Archive"));
  auto stale = message(a, "m1", "INBOX", 1000);
  store.upsertMessage(stale);
  // Moves the stored message to Archive and flags it, while `stale` in memory still says INBOX and
  // knows nothing of the flags.
  store.commitMailChange(MailChange{{MessagePatch{stale.id, std::vector<MailboxID>{MailboxID(a, "Archive")},
                                                  {MessageFlag::read, MessageFlag::starred}, {}}},
                                    {},
                                    {}});
  // Fills in only what a body fetch brings. The folder and flags in `stale` are left outdated on
  // purpose, so that writing them back would show up below.
  stale.bodyHtml = SharedText("<p>fetched</p>");
  stale.bodyPlain = "fetched";
  stale.rawRFC822 = Bytes{'x'};
  stale.attachments = {MessageAttachment{"a.pdf", "application/pdf", 3, 0, std::nullopt}};
  stale.storeHasBodyPayload = true;
  stale.attachmentMetadataConfirmed = true;
  ASSERT_TRUE(store.commitMessageBody(stale));
  const auto now = store.loadMessage(stale.id).value();
  // Folder and flags must be those of the patch; the body and attachments must be those of
  // `stale`.
  EXPECT_EQ(now.mailboxIds, std::vector<MailboxID>{MailboxID(a, "Archive")});
  EXPECT_EQ(now.flags, (std::set<MessageFlag>{MessageFlag::read, MessageFlag::starred}));
  EXPECT_EQ(now.bodyHtml->str(), "<p>fetched</p>");
  EXPECT_EQ(now.bodyPlain, "fetched");
  EXPECT_EQ(now.attachments, stale.attachments);
  EXPECT_TRUE(now.storeHasBodyPayload);
  // A body for a message that isn't stored is refused with false and doesn't create the message.
  EXPECT_FALSE(store.commitMessageBody(message(a, "missing", "INBOX", 1)));
  EXPECT_FALSE(store.loadMessage(MessageID(a, "missing")));
}

TEST_F(CoreMailStoreTest, MailOperationQueueAndWithdrawUnderTheClaim) {
  store.upsertAccount(account(1));
  MailOpRecord op;
  op.id = Uuid::random();
  op.accountId = a;
  op.type = MailOpType::sendMessage;
  op.payloadJSON = R"({"draft":{}})";
  // The operation is due from 100 s on, which is what the due checks below are measured against.
  op.nextRunAt = at(100);
  op.createdAt = at(100);
  store.enqueueMailOp(op);

  // The due time is inclusive: an operation set for 100 s is returned at 100 and not yet at 99.
  auto due = store.fetchDueMailOps(20, at(100));
  ASSERT_EQ(due.ops.size(), 1u);
  EXPECT_EQ(due.ops[0].id, op.id);
  EXPECT_TRUE(store.fetchDueMailOps(20, at(99)).ops.empty());
  // The pending list takes no time, so it also shows operations that aren't due yet.
  EXPECT_EQ(store.fetchAllPendingMailOps(a).ops.size(), 1u);

  // Records the error, counts one attempt and sets the next run to 200 s. The local `op` keeps the
  // old attempt count, which the withdraw checks below make use of.
  store.markMailOpFailed(op.id, "HTTP 500", at(200));
  // Operation ids are sent in upper case, unlike the account ids above, which are lower case in
  // JSON.
  EXPECT_EQ(sent(f.handle->last())["id"], op.id.upperText());
  auto failed = store.fetchAllPendingMailOps(a).ops.at(0);
  EXPECT_EQ(failed.attempts, 1);
  EXPECT_EQ(failed.lastError, std::optional<std::string>("HTTP 500"));

  // A run claims the operation (the claim leases it by moving its next run time on).
  RawConnection runner(f.path);
  // Moves the next run to 600 s without going through the adapter, so `failed` keeps the attempt
  // count that is stored while its run time is out of date.
  runner.exec("UPDATE mailOpQueue SET nextRunAt = '1970-01-01T00:10:00Z'");
  // At 250 s the lease, which runs to 600 s, still holds, so the withdraw is refused and the row
  // stays.
  EXPECT_EQ(store.withdrawMailOp(failed, at(250)), CoreMailStore::WithdrawOutcome::alreadySending);
  EXPECT_EQ(store.fetchAllPendingMailOps(a).ops.size(), 1u);
  // A withdraw that read an older attempt count loses too.
  EXPECT_EQ(store.withdrawMailOp(op, at(700)), CoreMailStore::WithdrawOutcome::alreadySending);
  // At 700 s the lease is over and the attempt count in `failed` matches the stored one, so the
  // row is removed. Repeating the same call finds no row and reports that as its own outcome,
  // apart from a lost race.
  EXPECT_EQ(store.withdrawMailOp(failed, at(700)), CoreMailStore::WithdrawOutcome::withdrawn);
  EXPECT_EQ(store.withdrawMailOp(failed, at(700)), CoreMailStore::WithdrawOutcome::notQueued);
  EXPECT_TRUE(store.fetchAllPendingMailOps(a).ops.empty());

  // The withdrawn row is gone, so the same id can be queued again.
  store.enqueueMailOp(op);
  store.markMailOpCompleted(op.id);
  // Completing sends the bare id as a JSON string, not an object.
  EXPECT_EQ(*f.handle->last().payload, "\"" + op.id.upperText() + "\"");
  EXPECT_TRUE(store.fetchAllPendingMailOps(a).ops.empty());

  store.recordRecentRecipient("Ann@Example.test", "Ann", a);
  store.recordRecentRecipient("bob@example.test", "", a);
  // Without an account the search covers all accounts, and the key is left out of the payload.
  auto rows = store.searchRecentRecipients("ann", std::nullopt, 8);
  EXPECT_FALSE(sent(f.handle->last()).contains("accountId"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].email, "ann@example.test");
  EXPECT_EQ(rows[0].accountId, a);
  // An empty search text matches every recipient of the account, including bob, who has no name.
  EXPECT_EQ(store.searchRecentRecipients("", a, 12).size(), 2u);
}

TEST_F(CoreMailStoreTest, TasksEventsAndContacts) {
  store.upsertAccount(account(1, ProviderType::microsoftGraph));
  ReminderTask task(std::nullopt, a, "t1", "list", "Buy milk");
  task.dueDate = at(4000);
  store.upsertTask(task);
  ASSERT_EQ(store.listTasks(a).size(), 1u);
  EXPECT_EQ(store.listTasks(a)[0].title, "Buy milk");
  store.deleteTask(task.id);
  EXPECT_TRUE(sent(f.handle->last()).contains("providerTaskId"));  // the identity itself
  EXPECT_TRUE(store.listTasks(a).empty());
  // For tasks an unknown account is an empty list. Calendar events differ: listing them for an
  // unknown account throws, as checked further down.
  EXPECT_TRUE(store.listTasks(accountId(9)).empty());
  ReminderTask second(std::nullopt, a, "t2", "list", "Call Ann");
  // Writes t1 again after its deletion together with the new t2, so a deleted task can come back
  // under the same identity.
  store.upsertTasks({task, second});
  EXPECT_EQ(store.listTasks(a).size(), 2u);
  store.deleteTask(task.id);
  store.deleteTask(second.id);

  // Task lists and calendars share one kind of sync token: the same account, list and token give
  // equal payloads from either method. The JSON is compared parsed, so key order doesn't matter.
  store.saveTaskListSyncToken(a, "list", "tok");
  auto taskTokenPayload = sent(f.handle->last());
  store.saveCalendarSyncToken(a, "list", "tok");
  EXPECT_EQ(sent(f.handle->last()), taskTokenPayload);
  EXPECT_EQ(store.loadTaskListSyncToken(a, "list"), std::optional<std::string>("tok"));
  EXPECT_EQ(store.loadCalendarSyncToken(a, "list"), std::optional<std::string>("tok"));
  // Loading sends the same record shape as saving, with an empty token in place of a value.
  EXPECT_EQ(sent(f.handle->last())["token"], "");
  store.deleteCalendarSyncToken(a, "list");
  EXPECT_FALSE(store.loadCalendarSyncToken(a, "list"));

  CalendarEvent e1(std::nullopt, a, "cal", "e1", "Standup", at(10000), at(11000));
  // Set so that the listing below can show that the value survives the way into the store and
  // back.
  e1.showAs = CalendarEventShowAs::free;
  CalendarEvent e2(std::nullopt, a, "cal", "e2", "Review", at(20000), at(21000));
  store.upsertCalendarEvent(e1);
  store.upsertCalendarEvent(e2);
  auto events = store.listCalendarEvents(a);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].showAs, CalendarEventShowAs::free);
  EXPECT_THROW(store.listCalendarEvents(accountId(9)), tovrin_bindings::StoreBridgeError);

  // Replacing is all or nothing: an event the core refuses leaves the calendar as it was.
  CalendarEvent stray(std::nullopt, accountId(9), "cal", "x", "Stray", at(1), at(2));
  // e1 is acceptable and `stray` belongs to an unknown account. If the replace weren't undone as a
  // whole, e2 would be missing afterwards.
  EXPECT_THROW(store.replaceCalendarEvents(a, "cal", {e1, stray}), tovrin_bindings::StoreBridgeError);
  EXPECT_EQ(store.listCalendarEvents(a).size(), 2u);
  // A replace that succeeds drops what isn't in the new list: e1 goes and e2 stays.
  store.replaceCalendarEvents(a, "cal", {e2});
  EXPECT_EQ(store.listCalendarEvents(a).size(), 1u);
  store.deleteCalendarEvent(e2.id);
  EXPECT_TRUE(store.listCalendarEvents(a).empty());
  store.upsertCalendarEvent(e1);
  store.deleteCalendarEvents(a, "cal");
  EXPECT_TRUE(store.listCalendarEvents(a).empty());

  Contact c1(std::nullopt, a, "c1", "Ann Lee");
  c1.emails = {"ann@example.test"};
  c1.organization = "Org";
  Contact c2(std::nullopt, a, "c2", "Bob Stone");
  store.upsertContact(c1);
  // c1 is already stored and also in the new list, and must end up there once: two contacts, not
  // three.
  store.replaceContacts(a, {c1, c2});
  auto contacts = store.listContacts(a);
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_FALSE(contacts[0].organization);  // the store keeps no organisation
  // "stone" finds "Bob Stone", so contact search ignores case as well.
  EXPECT_EQ(store.searchContacts(a, "stone", 10).size(), 1u);
  // A blank query isn't "no result" here: it lists contacts up to the limit, so one of the two
  // comes back.
  EXPECT_EQ(store.searchContacts(a, "   ", 1).size(), 1u);
  // Replacing with an empty list removes all contacts of the account.
  store.replaceContacts(a, {});
  EXPECT_TRUE(store.listContacts(a).empty());
}

TEST_F(CoreMailStoreTest, LogsAndPhishingRecords) {
  AppLogEntry entry;
  // Both entries are sent with this id. The listing below must still show two different ids, so
  // the store assigns its own.
  entry.id = 5;
  entry.createdAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
  entry.level = AppLogLevel::warning;
  entry.source = "sync";
  entry.message = "first";
  store.appendLog(entry);
  auto p = sent(f.handle->last());
  // An unset context is left out, and the log payload uses snake_case names, so "createdAt" must
  // not appear. 1000 s is 16 minutes 40 seconds, hence 00:16:40Z.
  EXPECT_FALSE(p.contains("context_json"));
  EXPECT_FALSE(p.contains("createdAt"));
  EXPECT_EQ(p["created_at"], "1970-01-01T00:16:40Z");
  entry.message = "second";
  entry.contextJSON = R"({"k":1})";
  entry.createdAt = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
  store.appendLog(entry);
  EXPECT_EQ(sent(f.handle->last())["context_json"], R"({"k":1})");

  auto logs = store.listLogs(std::nullopt, 10);
  EXPECT_EQ(*f.handle->last().payload, R"({"limit":10})");
  ASSERT_EQ(logs.size(), 2u);
  // The newest entry comes first: "second" at 2000 s before "first" at 1000 s.
  EXPECT_EQ(logs[0].message, "second");
  EXPECT_NE(logs[0].id, logs[1].id);
  // The lower bound is inclusive: the entry at exactly 2000 s is listed.
  EXPECT_EQ(store.listLogs(at(2000), 10).size(), 1u);
  // The purge bound is exclusive, so the entry at 1000 s goes and the one at exactly 2000 s stays.
  store.purgeLogs(at(2000));
  EXPECT_EQ(store.listLogs(std::nullopt, 10).size(), 1u);
  store.deleteAllLogs();
  EXPECT_FALSE(f.handle->last().payload);
  EXPECT_TRUE(store.listLogs(std::nullopt, 10).empty());

  store.upsertAccount(account(1));
  store.upsertMailbox(mailbox(a, "INBOX"));
  store.upsertMessage(message(a, "m1", "INBOX", 1000));
  const MessageID m1(a, "m1");
  EXPECT_FALSE(store.loadPhishingScanResult(a, m1));
  PhishingScanPersistedRecord scan{a, m1, "hash", R"({"findings":[]})", at(3000), 2};
  store.upsertPhishingScanResult(scan);
  // Loaded through account b although the record was saved for a: the message id decides, and the
  // account argument doesn't narrow the lookup.
  EXPECT_EQ(store.loadPhishingScanResult(b, m1), std::optional<PhishingScanPersistedRecord>(scan));
  scan.messageId = MessageID(a, "not-stored");
  // A record for a message that isn't stored is dropped without an error, so a caller can't tell
  // from the call itself.
  store.upsertPhishingScanResult(scan);
  EXPECT_FALSE(store.loadPhishingScanResult(a, scan.messageId));
  // Several at once: the stored message's record is written, the other's is not.
  store.upsertMessage(message(a, "m2", "INBOX", 1001));
  const MessageID m2(a, "m2");
  PhishingScanPersistedRecord second{a, m2, "hash2", R"({"findings":[1]})", at(3100), 2};
  PhishingScanPersistedRecord again{a, m1, "hash1", R"({"findings":[2]})", at(3200), 3};
  // `again` replaces the first record of m1, `second` is new for m2, and `scan` still names the
  // message that isn't stored. Its place in the middle shows that skipping one doesn't stop those
  // after it.
  store.upsertPhishingScanResults({again, scan, second});
  EXPECT_EQ(store.loadPhishingScanResult(a, m1), std::optional<PhishingScanPersistedRecord>(again));
  EXPECT_EQ(store.loadPhishingScanResult(a, m2), std::optional<PhishingScanPersistedRecord>(second));
  EXPECT_FALSE(store.loadPhishingScanResult(a, scan.messageId));

  EXPECT_FALSE(store.isMessageMarkedNotPhishing(a, m1));
  // Marked once through each account and then asked through b. The two marks count as one in the
  // total below.
  store.insertPhishingNotPhishingRule(b, m1);
  store.insertPhishingNotPhishingRule(a, m1);
  EXPECT_TRUE(store.isMessageMarkedNotPhishing(b, m1));
  store.insertPhishingNotPhishingSender(a, " Ann@Example.TEST ");
  store.insertPhishingNotPhishingSender(a, "ann@example.test");
  EXPECT_TRUE(store.isSenderMarkedNotPhishing(a, "ann@example.test"));
  EXPECT_FALSE(store.isSenderMarkedNotPhishing(a, "  "));
  auto marks = store.listPhishingNotPhishingRules(a);
  // Four inserts leave two marks, one for the message and one for the sender. An ASSERT, because
  // `marks.back()` below needs a list that isn't empty.
  ASSERT_EQ(marks.size(), 2u);
  for (const auto& mark : marks) store.deletePhishingNotPhishingRule(mark.id);
  EXPECT_EQ(*f.handle->last().payload, "\"" + marks.back().id.upperText() + "\"");
  EXPECT_TRUE(store.listPhishingNotPhishingRules(a).empty());
}

// A list answer of "null" is an error, never an empty list; an optional one is absent.
TEST_F(CoreMailStoreTest, CodecReadsNoValueAnswers) {
  namespace codec = CoreStoreCodec;
  EXPECT_THROW(codec::decodeArray<Account>("null"), PersistenceError);
  // An empty answer is an error as well; only "[]" stands for an empty list.
  EXPECT_THROW(codec::decodeArray<Account>(""), PersistenceError);
  EXPECT_TRUE(codec::decodeArray<Account>("[]").empty());
  EXPECT_FALSE(codec::decodeOptional<Message>("null"));
  // Only the exact text "null" means absent. Another case or a leading space is an error, not a
  // missing message.
  EXPECT_THROW(codec::decodeOptional<Message>("NULL"), std::exception);
  EXPECT_THROW(codec::decodeOptional<Message>(" null"), std::exception);
  EXPECT_TRUE(codec::decodeBool("true"));
  // With its quotes, "null" is an ordinary string value. This is what lets a sync token of that
  // text survive.
  EXPECT_EQ(codec::decodeOptionalString(R"("null")"), std::optional<std::string>("null"));
  try {
    codec::decodeBool("null");
    FAIL();
  } catch (const PersistenceError& e) {
    EXPECT_EQ(e.message(), codec::kEmptyResponse);
  }
  // Text that is not UTF-8 never reaches the core.
  EXPECT_THROW(store.upsertAccountConfig(a, "k", ProviderType::gmail, "\xff\xfe"), PersistenceError);
}

TEST_F(CoreMailStoreTest, SecretsGoToTheSecretStoreNeverTheDatabase) {
  // Two keys under one account and one key shared by two accounts, so a mix-up of either part of
  // the lookup would show in the values read below.
  store.saveAccountSecret(a, "imap", "pw-one");
  store.saveAccountSecret(a, "smtp", "pw-two");
  store.saveAccountSecret(b, "imap", "pw-three");
  // The handle records the calls to the core, so an empty record shows that none of the three
  // saves went there.
  EXPECT_TRUE(f.handle->calls().empty());
  EXPECT_EQ(store.loadAccountSecret(a, "imap"), std::optional<std::string>("pw-one"));
  EXPECT_FALSE(store.loadAccountSecret(a, "never"));
  store.saveAccountSecret(a, "imap", "");  // empty removes
  EXPECT_FALSE(store.loadAccountSecret(a, "imap"));
  EXPECT_TRUE(store.loadAccountSecret(a, "smtp"));
  // Removes all keys of this account only; the other account's "imap" secret is still readable
  // afterwards.
  store.deleteAccountSecrets(a);
  EXPECT_FALSE(store.loadAccountSecret(a, "smtp"));
  EXPECT_EQ(store.loadAccountSecret(b, "imap"), std::optional<std::string>("pw-three"));
}

// While another connection holds the write lock, a write waits inside the core and completes
// once the lock is released; a read meanwhile still answers (WAL).
TEST_F(CoreMailStoreTest, WaitsForAnotherConnectionsWriteLock) {
  store.upsertAccount(account(1));
  RawConnection other(f.path);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would take it only with the first write.
  other.exec("BEGIN IMMEDIATE");
  other.exec("UPDATE accounts SET displayName = 'held'");
  // Read first: a read queued behind the waiting write would wait as long as it does.
  EXPECT_EQ(store.listAccounts().size(), 1u);
  // The explicit async policy matters: a deferred task wouldn't start until get(), and wait_for
  // would report "deferred" instead of "timeout".
  auto write = std::async(std::launch::async, [&] { store.upsertAccount(account(2)); });
  // Still running after 300 ms, so the write neither failed on the lock nor got past it.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  other.exec("COMMIT");
  // get() rethrows an exception from the writing thread, so a write that gave up would fail the
  // test here.
  write.get();
  EXPECT_EQ(store.listAccounts().size(), 2u);
}

// Many calls from many threads at once all complete.
TEST_F(CoreMailStoreTest, ConcurrentCallsAllComplete) {
  store.upsertAccount(account(1));
  store.upsertMailbox(mailbox(a, "INBOX"));
  std::vector<std::future<void>> calls;
  // `k` is captured by value because the loop changes it while the threads already run. Each
  // thread writes its own id, m0 to m15, and then reads, so writes and reads overlap.
  for (int k = 0; k < 16; ++k)
    calls.push_back(std::async(std::launch::async, [&, k] {
      store.upsertMessage(message(a, "m" + std::to_string(k), "INBOX", 1000 + k));
      store.listMessages(MailboxID(a, "INBOX"));
    }));
  // get() waits for each thread and rethrows its exception, so a failed call can't go unnoticed.
  for (auto& c : calls) c.get();
  EXPECT_EQ(store.listMessages(MailboxID(a, "INBOX")).size(), 16u);
}

// Needs no fixture, since the constructor itself has to fail. SQLite can create a missing database
// file but not the folder it belongs in.
TEST(CoreMailStoreOpen, MissingFolderFailsWithTheCoresOpenError) {
  try {
    CoreMailStore store("/nonexistent-folder/tovrinmail.sqlite", std::make_shared<MemorySecretStore>());
    FAIL() << "the open must fail";
  } catch (const tovrin_bindings::StoreBridgeError& e) {
    EXPECT_EQ(e.errorCase(), tovrin_bindings::StoreBridgeError::Case::OpenFailed);
  }
}

// A mail action's local change and its queued operation travel as one store call.
TEST_F(CoreMailStoreTest, MailChangeIsOneCall) {
  store.upsertAccount(account(1));
  store.upsertMailbox(mailbox(a, "INBOX"));
  store.upsertMailbox(mailbox(a, "Trash", MailboxRole::trash));
  store.upsertMessage(message(a, "7", "INBOX", 100));
  store.upsertMessage(message(a, "8", "INBOX", 200));
  MailOpRecord op;
  op.id = Uuid::random();
  op.accountId = a;
  op.type = MailOpType::moveMessage;
  op.payloadJSON = "{}";
  op.nextRunAt = at(1);
  op.createdAt = at(1);
  // Compared along with the other fields when the operation is read back at the end.
  op.dedupKey = "7";
  MailChange change;
  // One change of each kind: message 7 moves to Trash and becomes read, message 8 is deleted, and
  // one operation is queued.
  change.patches.push_back({MessageID(a, "7"), std::vector<MailboxID>{MailboxID(a, "Trash")}, {MessageFlag::read}, {}});
  change.deleteIds.push_back(MessageID(a, "8"));
  change.ops.push_back(op);
  // Drops the set-up calls from the record, so the count of one below covers the commit alone.
  f.handle->clear();
  store.commitMailChange(change);
  ASSERT_EQ(f.handle->calls().size(), 1u);
  EXPECT_EQ(f.handle->last().operation, "commitMailChange");
  auto moved = store.loadMessage(MessageID(a, "7")).value();
  EXPECT_EQ(moved.mailboxIds, std::vector<MailboxID>{MailboxID(a, "Trash")});
  EXPECT_TRUE(moved.flags.contains(MessageFlag::read));
  EXPECT_FALSE(store.loadMessage(MessageID(a, "8")));
  // Due from 1 s and asked for at 5 s. The whole record is compared, so a field lost on the way
  // would fail here.
  EXPECT_EQ(store.fetchDueMailOps(10, at(5)).ops, std::vector<MailOpRecord>{op});
}

// Display list pages: the cursor taken from a page's last row continues after exactly that row,
// also between messages of one received time (kept to the millisecond).
TEST_F(CoreMailStoreTest, DisplayListPagesContinueAfterTheCursor) {
  store.upsertAccount(account(1));
  store.upsertMailbox(mailbox(a, "INBOX"));
  std::vector<Message> batch;
  for (int i = 0; i < 7; ++i) {
    auto m = message(a, "p" + std::to_string(i), "INBOX", 1000);
    // Integer division pairs the messages: p0 and p1 share 1000.000 s, p2 and p3 1000.250 s, p4
    // and p5 1000.500 s, and p6 stands alone at 1000.750 s.
    m.receivedAt += std::chrono::milliseconds(250 * (i / 2));
    batch.push_back(m);
  }
  store.upsertMessages(batch);
  const MailboxID inbox(a, "INBOX");
  std::vector<std::string> walked;
  std::optional<DisplayListCursor> after;
  // Seven rows make pages of 3, 3 and 1, so three rounds are enough. The limit of ten ends the
  // loop if the cursor ever stopped moving on.
  for (int pages = 0; pages < 10; ++pages) {
    auto page = store.listMessagesForDisplayPage(inbox, 3, after);
    for (const auto& m : page) walked.push_back(m.providerMessageId);
    // A short page is the last one. Past this check the page has three rows, so `page.back()` is
    // valid.
    if (page.size() < 3) break;
    after = DisplayListCursor::after(page.back());
  }
  // Within one received time the higher id comes first. The second page ends at p1 and p0 has the
  // same time, so a cursor holding the time alone would skip p0 or repeat p1.
  EXPECT_EQ(walked, (std::vector<std::string>{"p6", "p5", "p4", "p3", "p2", "p1", "p0"}));
  // The last request was the one for the third page, so its cursor names p1, the final row of the
  // second.
  EXPECT_EQ(sent(f.handle->last())["afterProviderMessageId"], "p1");
  // Without a cursor the page starts at the newest row, and the cursor keys are left out.
  EXPECT_EQ(store.listMessagesForDisplayPage(inbox, 2, std::nullopt).size(), 2u);
  EXPECT_FALSE(sent(f.handle->last()).contains("afterReceivedAt"));
}
