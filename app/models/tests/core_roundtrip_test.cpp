// Round trips of the application's records through the real core store on a real SQLite
// file: what the application writes, the core reads and stores; what the core answers, the
// application reads back unchanged.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "core_store.hpp"
#include "tovrin_app/account.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {
namespace {

using testing::CoreStore;

// Short form for whole-second times; the tests that need fractions call instantFromUnixSeconds
// themselves.
Instant at(std::int64_t s) { return instantFromUnixSeconds(s); }

// Each test gets a fresh database that already holds one account and its inbox, so counts of
// mailboxes include that inbox.
class CoreRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // without a store.
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<CoreStore>(dir.filePath("tovrinmail.sqlite").toStdString());
    // Written in upper case here, while the JSON form of an id is lower case; the id must compare
    // equal after the trip all the same.
    account.id = AccountID(*Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    account.displayName = "Work";
    account.emailAddress = "me@example.test";
    account.providerType = ProviderType::exchangeEws;
    account.authType = AuthType::usernamePassword;
    account.debugVerboseConnection = true;
    account.createdAt = at(1700000000);
    account.updatedAt = at(1700000100);
    store->invoke("upsertAccount", toJson(account));
    inbox = Mailbox(std::nullopt, account.id, "ewsdf:inbox", "Inbox", MailboxRole::inbox);
    store->invoke("upsertMailbox", toJson(inbox));
  }

  // Lower-case text is also the form toJson gives an AccountID, so the filter matches the id as it
  // was written.
  std::string accountPayload() const { return nlohmann::json{{"accountId", account.id.rawValue.lowerText()}}.dump(); }

  // Declared before the store on purpose: members are destroyed in reverse order, so the store
  // closes its database before the directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<CoreStore> store;
  Account account;
  Mailbox inbox;
};

TEST_F(CoreRoundTrip, AccountComesBackEqual) {
  // No payload is passed, which reaches the core as an absent optional, not as empty text.
  auto accounts = fromJsonArray<Account>(store->invoke("listAccounts"));
  ASSERT_EQ(accounts.size(), 1u);
  // The core owns the sort order of a new account (0 in an empty store).
  EXPECT_EQ(accounts[0], account);
  // Optional keys the account lacks come back as absent (the core writes null).
  EXPECT_FALSE(accounts[0].senderDisplayName);
}

TEST_F(CoreRoundTrip, MailboxWithParentComesBackEqual) {
  // The parent is the inbox that SetUp stored. The two counts differ, so a mix-up between them
  // would break the equality below.
  Mailbox child(std::nullopt, account.id, "ewsfid:child", "Projects", MailboxRole::custom, inbox.id, 3, 7);
  store->invoke("upsertMailbox", toJson(child));
  auto boxes = fromJsonArray<Mailbox>(store->invoke("listMailboxes", accountPayload()));
  // The inbox from SetUp and the child.
  ASSERT_EQ(boxes.size(), 2u);
  // The order of the answer is not relied on; the child is found by its provider id.
  const auto& found = boxes[0].providerMailboxId == "ewsfid:child" ? boxes[0] : boxes[1];
  EXPECT_EQ(found, child);
}

// Fills nearly every field with a distinct value, so that a field lost or swapped on the way shows
// up in a comparison.
Message sampleMessage(const Account& a, const Mailbox& box) {
  Message m(a.id, "ewsitem:AAA=");
  m.threadId = "conv-1";
  m.mailboxIds = {box.id};
  m.from = MailAddress{"Ann Example", "ann@example.test"};
  // One address without a name and one with letters outside ASCII cover both forms of the name.
  m.to = {MailAddress{std::nullopt, "me@example.test"}};
  m.cc = {MailAddress{"Bö Ñame", "b@example.test"}};
  m.subject = "Quarterly numbers";
  m.receivedAt = at(1710000000);
  // Ten seconds before receivedAt, so the two times cannot be confused unnoticed.
  m.sentAt = at(1709999990);
  m.flags = {MessageFlag::read, MessageFlag::starred};
  m.labels = {"x"};
  m.snippet = "Hello";
  m.bodyPlain = "Hello there";
  m.bodyHtml = SharedText("<p>Hello there</p>");
  // The final 0xFF can never occur in valid UTF-8, so this source survives only if it is carried
  // as bytes and not as plain text.
  m.rawRFC822 = Bytes{'F', 'r', 'o', 'm', ':', ' ', 'a', '\r', '\n', '\r', '\n', 'x', 0xFF};
  m.attachments = {MessageAttachment{"a.pdf", "application/pdf", 1234, 2, std::nullopt}};
  m.internetMessageId = "<id@example.test>";
  m.references = {"<r1@x>", "<r2@x>"};
  m.syncVersion = "ck1";
  m.isImportant = true;
  m.followUpAt = at(1710086400);
  m.category = MessageColorCategory::blue;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

TEST_F(CoreRoundTrip, MessageKeepsEveryFieldAndItsRawSource) {
  const Message m = sampleMessage(account, inbox);
  store->invoke("upsertMessage", toJson(m));
  // toJson gives JSON text, so it is parsed back into a value first; put in directly, the id would
  // arrive as a quoted string instead of an object.
  const auto loaded = fromJson<Message>(
      store->invoke("loadMessage", nlohmann::json{{"messageId", nlohmann::json::parse(toJson(m.id))}}.dump()));
  EXPECT_EQ(loaded, m);
  // Fields outside the list equality survive too.
  EXPECT_EQ(loaded.to, m.to);
  EXPECT_EQ(loaded.cc, m.cc);
  EXPECT_EQ(loaded.sentAt, m.sentAt);
  EXPECT_EQ(loaded.references, m.references);
  EXPECT_EQ(loaded.internetMessageId, m.internetMessageId);
  // The raw source crosses the boundary in both directions.
  ASSERT_TRUE(loaded.rawRFC822);
  EXPECT_EQ(*loaded.rawRFC822, *m.rawRFC822);
  EXPECT_EQ(loaded.bodyHtml->str(), m.bodyHtml->str());
}

TEST_F(CoreRoundTrip, MessageListWithoutBodiesReads) {
  store->invoke("upsertMessage", toJson(sampleMessage(account, inbox)));
  // Filters by the composite mailbox id, parsed into a JSON value as for loadMessage above.
  const auto list = fromJsonArray<Message>(
      store->invoke("listMessages", nlohmann::json{{"mailboxId", nlohmann::json::parse(toJson(inbox.id))}}.dump()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].bodyHtml);
  EXPECT_FALSE(list[0].rawRFC822);
  // The flag stays true although the list leaves the bodies out, which lets a reader tell "not
  // loaded" from "has no body".
  EXPECT_TRUE(list[0].storeHasBodyPayload);
}

TEST_F(CoreRoundTrip, TaskWithoutIdFromTheCoreGetsItsIdentity) {
  // The constructor takes the task id before the list id, while ReminderTaskID takes the list
  // first. The blanks around both must be gone by the time the id is compared.
  ReminderTask t(std::nullopt, account.id, " task-1 ", " list-A ", "Buy milk");
  t.dueDate = at(1710000000);
  t.priority = 5;
  store->invoke("upsertTask", toJson(t));
  const auto answer = store->invoke("listTasks", accountPayload());
  EXPECT_EQ(nlohmann::json::parse(answer)[0].count("id"), 0u);  // the core's form carries no id
  const auto tasks = fromJsonArray<ReminderTask>(answer);
  ASSERT_EQ(tasks.size(), 1u);
  // The answer held no id, so this value can only have been built while decoding, from the
  // account, list and task ids.
  EXPECT_EQ(tasks[0].id, ReminderTaskID(account.id, "list-A", "task-1"));
  EXPECT_EQ(tasks[0].title, "Buy milk");
  EXPECT_EQ(tasks[0].dueDate, t.dueDate);
  EXPECT_EQ(tasks[0].priority, t.priority);
}

TEST_F(CoreRoundTrip, ContactsReadWhateverPhotoFormTheCoreWrites) {
  Contact c(std::nullopt, account.id, "c-1", "Ann Example");
  c.emails = {"ann@example.test"};
  c.phones = {"+1 555"};
  // Holds a zero byte and a byte that is not valid text, so the picture has to travel in an
  // encoded form.
  c.photoData = Bytes{0x89, 'P', 'N', 'G', 0};
  // The core reads the picture in the form this side writes.
  store->invoke("upsertContact", toJson(c));
  const auto contacts = fromJsonArray<Contact>(store->invoke("listContacts", accountPayload()));
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].displayName, "Ann Example");
  EXPECT_EQ(contacts[0].emails, c.emails);
  // The store keeps no pictures and answers null for them.
  EXPECT_FALSE(contacts[0].photoData);
}

TEST_F(CoreRoundTrip, CalendarEventComesBackEqual) {
  // Lasts 1800 seconds, half an hour.
  CalendarEvent e(std::nullopt, account.id, "cal-1", "ev-1", "Standup", at(1710000000), at(1710001800));
  e.showAs = CalendarEventShowAs::free;
  // Exactly one day (86400 seconds) after the start.
  e.recurrenceExceptions = {at(1710086400)};
  e.organizer = MailAddress{"Boss", "boss@example.test"};
  // This attendee has no name while the organizer has one, so both address forms are read back
  // inside an event.
  e.attendees = {CalendarAttendee{MailAddress{std::nullopt, "me@example.test"}, MeetingResponseStatus::accepted, true}};
  e.icalSequence = 3;
  store->invoke("upsertCalendarEvent", toJson(e));
  const auto events = fromJsonArray<CalendarEvent>(store->invoke("listCalendarEvents", accountPayload()));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], e);
}

// Builds a queue record that is due at `next` and was created ten seconds earlier. Each call draws
// a random id, so two records are told apart even when the rest is alike.
MailOpRecord op(const AccountID& a, std::int64_t next, MailOpType type) {
  MailOpRecord r;
  r.id = Uuid::random();
  r.accountId = a;
  r.type = type;
  r.payloadJSON = R"({"k":1})";
  r.nextRunAt = at(next);
  r.createdAt = at(next - 10);
  return r;
}

TEST_F(CoreRoundTrip, QueuedOperationsRoundTripAndFractionalRescheduleTimesRead) {
  MailOpRecord a = op(account.id, 1700000000, MailOpType::moveMessage);
  // Only this record has a key; the other leaves it unset, so both the present and the absent form
  // make the trip.
  a.dedupKey = "move:1";
  const MailOpRecord b = op(account.id, 1700000050, MailOpType::sendMessage);
  store->invoke("enqueueMailOp", toJson(a));
  store->invoke("enqueueMailOp", toJson(b));
  // "now" lies in 2030, years after both run times from 2023, so both operations are due, and the
  // limit of 10 leaves room for them.
  auto due = decodeMailOpRecords(
      store->invoke("fetchDueMailOps", nlohmann::json{{"limit", 10}, {"now", "2030-01-01T00:00:00Z"}}.dump()));
  // Checked first, because a record that failed to decode would land here and not in `ops`.
  ASSERT_TRUE(due.setAside.empty());
  ASSERT_EQ(due.ops.size(), 2u);
  // The operation due 50 seconds earlier comes first.
  EXPECT_EQ(due.ops[0], a);
  EXPECT_EQ(due.ops[1], b);

  // A failure rescheduled with a fractional second is read back with it.
  store->invoke(
      "markMailOpFailed",
      nlohmann::json{{"id", a.id.lowerText()}, {"error", "HTTP 503"}, {"nextRunAt", "2024-01-01T00:00:00.25Z"}}.dump());
  // The new run time in 2024 is still before this "now", so the failed operation is fetched again.
  due = decodeMailOpRecords(
      store->invoke("fetchDueMailOps", nlohmann::json{{"limit", 10}, {"now", "2030-01-01T00:00:00Z"}}.dump()));
  ASSERT_EQ(due.ops.size(), 2u);
  // Rescheduling may have changed the order, so the record is found by its id.
  const auto& failed = due.ops[0].id == a.id ? due.ops[0] : due.ops[1];
  EXPECT_EQ(failed.attempts, 1);
  EXPECT_EQ(failed.lastError, "HTTP 503");
  // 1704067200 is 2024-01-01T00:00:00Z, and .25 seconds are 250000000 nanoseconds.
  EXPECT_EQ(failed.nextRunAt, instantFromUnixSeconds(1704067200, 250000000));
}

TEST_F(CoreRoundTrip, OneUnreadableQueuedOperationIsSetAsideNotFatal) {
  store->invoke("enqueueMailOp", toJson(op(account.id, 1700000000, MailOpType::deleteMessage)));
  store->invoke("enqueueMailOp", toJson(op(account.id, 1700000001, MailOpType::updateFlags)));
  // The answer is kept as a JSON tree so that one record can be altered below; the rows in the
  // store stay as they were.
  auto answer = nlohmann::json::parse(
      store->invoke("fetchDueMailOps", nlohmann::json{{"limit", 10}, {"now", "2030-01-01T00:00:00Z"}}.dump()));
  ASSERT_EQ(answer.size(), 2u);
  // A record of a kind this application does not know (a newer core, a damaged row).
  answer[0]["type"] = "archiveThread";
  // The altered record is put aside with its details, and decoding goes on to the next one.
  const auto batch = decodeMailOpRecords(answer.dump());
  ASSERT_EQ(batch.ops.size(), 1u);
  EXPECT_EQ(batch.ops[0].type, MailOpType::updateFlags);
  ASSERT_EQ(batch.setAside.size(), 1u);
  // The index is the record's position in the answer, not in `ops`.
  EXPECT_EQ(batch.setAside[0].index, 0u);
  EXPECT_EQ(batch.setAside[0].typeText, "archiveThread");
  EXPECT_TRUE(batch.setAside[0].idText.has_value());
  // The message names the key that could not be read.
  EXPECT_NE(batch.setAside[0].error.find("type"), std::string::npos);
  // The all-or-nothing reader still refuses the whole answer.
  EXPECT_THROW(fromJsonArray<MailOpRecord>(answer.dump()), JsonDecodeError);
}

}  // namespace
}  // namespace tovrin_app
