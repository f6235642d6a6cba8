/*
 * Checks contacts, reminder tasks and recent recipients: what is stored, in which order it is
 * listed and how a search matches. Small builders make the records, the store writes them, and a
 * raw connection reads single columns or damages them. A second account is present so that
 * searches can be shown to keep to the account asked for. Batches end in a record for an account
 * that does not exist, to show that a failure undoes the whole batch.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_domain::Contact;
using tovrin_domain::ReminderTask;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

namespace {

Contact contact(const tovrin_domain::AccountId& id, const std::string& pid, const std::string& name,
                std::vector<std::string> emails = {}) {
  Contact c;
  c.account_id = id;
  c.provider_contact_id = pid;
  c.id = tovrin_domain::ContactId{id, pid};
  c.display_name = name;
  c.emails = std::move(emails);
  return c;
}

std::vector<std::string> names(const std::vector<Contact>& list) {
  std::vector<std::string> out;
  for (auto& c : list) out.push_back(c.display_name);
  return out;
}

// Tasks go in list "L" unless the test changes it afterwards. Without a due time the due date
// stays absent, and done sets a fixed completion time.
ReminderTask task(const tovrin_domain::AccountId& id, const std::string& pid, const std::string& title,
                  std::optional<int64_t> due, bool done = false) {
  ReminderTask t;
  t.account_id = id;
  t.provider_task_id = pid;
  t.list_id = "L";
  t.title = title;
  if (due) t.due_date = at(*due);
  if (done) t.completed_at = at(1);
  return t;
}

}  // namespace

class StoreContacts : public ::testing::Test {
 protected:
  // Both accounts must be stored first, since a record for an account that is not stored is
  // refused.
  void SetUp() override {
    store.upsert_account(account(id));
    store.upsert_account(account(other, "other"));
  }
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  RawDb raw{path};
  tovrin_domain::AccountId id = account_id(1);
  tovrin_domain::AccountId other = account_id(2);
};

// The listing leaves out the organization and the photo even though the contact was given both. An
// upsert with the family name absent clears the stored one.
TEST_F(StoreContacts, StoredFieldsAndOrder) {
  auto c = contact(id, "1", "bob");
  c.organization = "Org";
  c.photo_data = tovrin_domain::Bytes{1, 2};
  c.family_name = "Builder";
  store.upsert_contact(c);
  store.upsert_contact(contact(id, "2", "Alice"));
  // No emails are stored as an empty JSON list, unlike a calendar event's empty lists, which
  // become NULL.
  EXPECT_EQ(raw.text("SELECT emailsJSON FROM contacts WHERE providerContactId = '1'"), "[]");
  auto list = store.list_contacts(id);
  EXPECT_EQ(names(list), (std::vector<std::string>{"Alice", "bob"}));
  EXPECT_FALSE(list[1].organization);
  EXPECT_FALSE(list[1].photo_data);
  c.family_name.reset();
  c.display_name = "Bob";
  store.upsert_contact(c);
  store.upsert_contact(contact(id, "3", "alice"));
  // Names sort by their bytes, so upper case comes before lower case: "Bob" stands before "alice".
  // An order blind to case would put the two Alices together.
  EXPECT_EQ(names(store.list_contacts(id)), (std::vector<std::string>{"Alice", "Bob", "alice"}));
  EXPECT_FALSE(store.list_contacts(id)[1].family_name);
  raw.exec("UPDATE contacts SET emailsJSON = 'garbage'");
  EXPECT_TRUE(store.list_contacts(id)[0].emails.empty());
}

TEST_F(StoreContacts, SearchMatchesNamesAndEmailsLiterally) {
  // The display name "Zed" does not contain "ali", so this contact is found by its given name
  // alone.
  auto alina = contact(id, "1", "Zed", {"abc@example.com"});
  alina.given_name = "Alina";
  store.upsert_contact(alina);
  store.upsert_contact(contact(id, "2", "ALICE"));
  store.upsert_contact(contact(id, "3", "50% off", {"a_c@example.com"}));
  store.upsert_contact(contact(other, "4", "Alien"));
  EXPECT_EQ(names(store.search_contacts(id, " ali ", 10)), (std::vector<std::string>{"ALICE", "Zed"}));
  // % and _ typed by the user are plain characters.
  EXPECT_EQ(names(store.search_contacts(id, "a_c", 10)), (std::vector<std::string>{"50% off"}));
  EXPECT_EQ(names(store.search_contacts(id, "%", 10)), (std::vector<std::string>{"50% off"}));
  // A blank query matches all three contacts of the account, so only the limit cuts the result: 2
  // gives two, 0 gives none and -1 sets no limit.
  EXPECT_EQ(store.search_contacts(id, "  ", 2).size(), 2u);
  EXPECT_TRUE(store.search_contacts(id, "ali", 0).empty());
  EXPECT_EQ(store.search_contacts(id, "", -1).size(), 3u);
}

TEST_F(StoreContacts, ReplaceIsAllOrNothing) {
  store.upsert_contact(contact(id, "old", "Old"));
  auto bad = contact(account_id(77), "x", "Bad");  // no such account
  // The good contact comes before the bad one, so a replace that kept part of its work would list
  // "New" here.
  EXPECT_THROW(store.replace_contacts(id, {contact(id, "n1", "New"), bad}), StoreError);
  EXPECT_EQ(names(store.list_contacts(id)), (std::vector<std::string>{"Old"}));
  store.replace_contacts(id, {contact(id, "n1", "New")});
  EXPECT_EQ(names(store.list_contacts(id)), (std::vector<std::string>{"New"}));
}

TEST_F(StoreContacts, TaskOrderAndUniqueness) {
  store.upsert_task(task(id, "done", "Done", 100, true));
  store.upsert_task(task(id, "nodue", "No due", std::nullopt));
  store.upsert_task(task(id, "b", "beta", 500));
  store.upsert_task(task(id, "a", "Alpha", 500));
  store.upsert_task(task(id, "soon", "Soon", 200));
  // The damaged date still counts as a due date for sorting, but its text sorts after the real
  // dates. So "soon" moves from before the two tasks due at 500 to behind them, yet stays ahead of
  // the task with no due date.
  raw.exec("UPDATE tasks SET dueDate = 'not a date' WHERE providerTaskId = 'soon'");
  auto list = store.list_tasks(id);
  std::vector<std::string> order;
  for (auto& t : list) order.push_back(t.provider_task_id);
  // Open tasks come first by due date, with the title deciding the tie at 500. The finished task
  // is last although its due time, 100, is the earliest.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "soon", "nodue", "done"}));
  EXPECT_FALSE(list[2].due_date);
  // A provider task id is unique within the account, not within a list, so "a" cannot be stored in
  // list "B" while it is in "L".
  auto moved = task(id, "a", "Alpha", 500);
  moved.list_id = "B";
  EXPECT_THROW(store.upsert_task(moved), StoreError);
  store.delete_task(tovrin_domain::ReminderTaskId{id, "L", "a"});
  EXPECT_EQ(store.list_tasks(id).size(), 4u);
  EXPECT_FALSE(store.load_task_list_sync_token(id, "L"));
  store.save_task_list_sync_token(id, "L", "t1");
  store.save_task_list_sync_token(id, "L", "t2");
  EXPECT_EQ(store.load_task_list_sync_token(id, "L"), "t2");
}

TEST_F(StoreContacts, TaskBatchIsAllOrNothing) {
  store.upsert_task(task(id, "kept", "Kept", 100));
  // This one updates a row that exists, so the failed batch has to restore the old title as well
  // as drop the new task.
  auto renamed = task(id, "kept", "Renamed", 100);
  auto bad = task(account_id(77), "x", "Bad", 100);  // no such account
  EXPECT_THROW(store.upsert_tasks({renamed, task(id, "new", "New", 200), bad}), StoreError);
  auto list = store.list_tasks(id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Kept");
  store.upsert_tasks({renamed, task(id, "new", "New", 200)});
  list = store.list_tasks(id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "Renamed");
  // An empty batch changes nothing, unlike an empty replacement of a calendar's events.
  store.upsert_tasks({});
  EXPECT_EQ(store.list_tasks(id).size(), 2u);
}

TEST_F(StoreContacts, RecentRecipients) {
  store.set_clock(tovrin_domain::fixed_clock(at(100)));
  // The address is trimmed and put in lower case and so becomes the key for counting. The name is
  // only trimmed.
  store.record_recent_recipient("  Bob@Example.COM ", "  Bob B  ", id);
  EXPECT_EQ(raw.text("SELECT email || '|' || displayName || '|' || useCount FROM recentRecipients"),
            "bob@example.com|Bob B|1");
  // The same address counts again, and the empty name overwrites "Bob B".
  store.record_recent_recipient("bob@example.com", "", id);
  EXPECT_EQ(raw.text("SELECT displayName || '|' || useCount FROM recentRecipients"), "|2");
  // An address of spaces alone is ignored, without an error.
  store.record_recent_recipient("   ", "x", id);
  store.set_clock(tovrin_domain::fixed_clock(at(200)));
  // This use is later, at 200, but it is the first for the other account. It is listed ahead of
  // the entry with two uses, so recency outranks the count.
  store.record_recent_recipient("bob@example.com", "Bob", other);
  store.record_recent_recipient("100%_real@example.com", "", id);
  store.record_recent_recipient("\xC3\xA9mile@example.com", "", id);  // émile
  auto all = store.search_recent_recipients("BOB", std::nullopt, 10);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].account_id, other);
  EXPECT_EQ(store.search_recent_recipients("bob", id, 10).size(), 1u);
  // The three are bob, 100%_real and émile. The blank address added nothing, and the other
  // account's bob is left out.
  EXPECT_EQ(store.search_recent_recipients("", id, -1).size(), 3u);
  EXPECT_EQ(store.search_recent_recipients("", std::nullopt, 0).size(), 0u);
  EXPECT_EQ(store.search_recent_recipients("%_", std::nullopt, 10).size(), 1u);
  EXPECT_TRUE(store.search_recent_recipients("\xC3\x89mile", std::nullopt, 10).empty());  // Émile
  // Recording the upper-case spelling must not add a second row for émile.
  store.record_recent_recipient("\xC3\x89MILE@example.com", "", id);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM recentRecipients WHERE email = '\xC3\xA9mile@example.com'"), 1);
}
