// CoreMailStoreHandle through the real shared library: counted handles, typed methods and
// every named operation against a real database file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core_library.hpp"
#include "tovrin_ffi/store_handle.hpp"
#include "tovrin_wire/records.hpp"

using namespace tovrin_ffi_test;
namespace d = tovrin_domain;
namespace fs = std::filesystem;

namespace {

// Lower case with hyphens, the spelling used in answers. Tests compare whole answers and keys such
// as this id followed by ":m1", so another spelling here would break them.
const char* kAccount = "6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60";

// Each test gets a new fixture object and so a new, empty database file. handle_ holds one
// reference that belongs to the fixture: a test that releases it must open another into handle_ or
// set it to null, or TearDown releases it a second time.
class StoreHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tovrin_ffi_store_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "mail.sqlite").string();
    handle_ = open(path_);
    // A fatal failure in SetUp skips the test's body, but TearDown still runs, which is why it
    // checks for null.
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // The connection is closed before the folder goes, so SQLite finishes with its files while
    // they still have their names.
    if (handle_ != nullptr) release(handle_);
    fs::remove_all(dir_);
  }

  // Answers null on failure. The caller owns the reference returned and must release it or give it
  // to a method that uses it up.
  static TovrinHandle open(const std::string& path, Outcome* failure = nullptr) {
    auto st = fresh_status();
    TovrinHandle h = CORE_FN(tovrin_core_fn_constructor_core_mail_store_handle_open)(arg(path), &st);
    // A constructor answers a handle and no buffer, so an empty buffer stands in for the result.
    // The outcome is filled in after a success too.
    if (failure != nullptr) *failure = outcome_of(st, {0, 0, nullptr});
    return h;
  }
  static void release(TovrinHandle h) {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_mail_store_handle)(h, &st);
    // A release that fails marks the test as failed but lets it go on, so TearDown still removes
    // the folder.
    EXPECT_EQ(st.code, 0);
  }
  // A reference for one method call.
  TovrinHandle ref() {
    // The method that receives this reference consumes it, so nothing is left to release after the
    // call. A reference kept in a variable instead must be used up by the test, or the connection
    // stays open.
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_store_handle)(handle_, &st);
  }

  // Answers failures as well as successes, for tests that look at the error. An absent payload is
  // sent as none(), which is not the same as a payload of empty text.
  Outcome invoke(const std::string& op, const std::optional<std::string>& payload) {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_invoke_json)(
        ref(), arg(op), arg(payload ? some(*payload) : none()), &st);
    return outcome_of(st, r);
  }
  // Expects success and answers the result text.
  std::string ok(const std::string& op, const std::optional<std::string>& payload) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failure the test goes on with the error text as the answer.
    auto o = invoke(op, payload);
    EXPECT_EQ(o.code, 0) << op << ": " << o.text;
    return o.text;
  }
  // The tests that call this store the account first. The mailbox it returns supplies the id that
  // messages list in mailbox_ids.
  d::Mailbox upsert_inbox() {
    const d::AccountId account = d::AccountId::parse(kAccount);
    d::Mailbox mb;
    mb.id = d::MailboxId{account, "INBOX"};
    mb.account_id = account;
    mb.provider_mailbox_id = "INBOX";
    mb.name = "Inbox";
    ok("upsertMailbox", tovrin_wire::to_json(mb));
    return mb;
  }
  // Messages "m0" … in the inbox, each with this plain body, one write each.
  void upsert_plain_messages(const d::Mailbox& mb, int count, const std::string& subject, const std::string& body) {
    const d::AccountId account = d::AccountId::parse(kAccount);
    // One write for each message keeps a payload to the size of one body, so large bodies never
    // travel together.
    for (int i = 0; i < count; ++i) {
      d::Message m;
      m.id = d::MessageId{account, "m" + std::to_string(i)};
      m.account_id = account;
      m.provider_message_id = m.id.provider_message_id;
      m.mailbox_ids = {mb.id};
      m.subject = subject;
      m.body_plain = body;
      m.attachment_metadata_confirmed = true;
      // Each message is one second newer than the one before: m0 is received at
      // 2023-11-14T22:13:20Z, m1 at 22:13:21.
      m.received_at = d::timestamp_from_unix(1'700'000'000 + i);
      ok("upsertMessages", "{\"messages\":" + tovrin_wire::to_json(std::vector<d::Message>{m}) + "}");
    }
  }
  // Message "m<i>" read whole through the handle.
  Outcome load_message(int i) {
    // The typed method takes the identity itself. The named operation "loadMessage" wants the same
    // object wrapped under "messageId".
    const std::string id =
        "{\"accountId\":\"" + std::string(kAccount) + "\",\"providerMessageId\":\"m" + std::to_string(i) + "\"}";
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_load_message_json)(ref(), arg(id), &st);
    return outcome_of(st, r);
  }
  // The account goes in as plain text, not as JSON, so a test can pass any spelling, malformed
  // ones included.
  Outcome list_mailboxes(const std::string& account) {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_list_mailboxes_json)(ref(), arg(account), &st);
    return outcome_of(st, r);
  }
  void upsert_account() {
    d::Account a;
    a.id = d::AccountId::parse(kAccount);
    a.display_name = "Work";
    a.email_address = "me@example.invalid";
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_store_handle_upsert_account_json)(ref(), arg(tovrin_wire::to_json(a)), &st);
    // ASSERT leaves only this helper, not the test that called it. The failure is recorded and the
    // test's next line still runs.
    ASSERT_EQ(st.code, 0);
  }

  fs::path dir_;
  std::string path_;
  TovrinHandle handle_ = nullptr;
};

// An empty store answers a list as "[]", not as null. The schema number checked here has to be
// changed along with the store's schema.
TEST_F(StoreHandleTest, NewFileAnswersSchema36AndEmptyLists) {
  auto st = fresh_status();
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_store_handle_schema_version)(ref(), &st), 36);
  EXPECT_EQ(st.code, 0);
  auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_list_accounts_json)(ref(), &st);
  EXPECT_EQ(outcome_of(st, r).text, "[]");
}

// Code 1 marks an error of the store's own kinds and index tells which: 1 is a failed open, while
// refused input in the tests below has index 2.
TEST_F(StoreHandleTest, OpenFailuresAreOpenFailed) {
  Outcome empty;
  // SQLite itself would accept an empty name and open a temporary database, so a refusal here
  // cannot come from SQLite.
  EXPECT_EQ(open("", &empty), nullptr);
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.index, 1);
  EXPECT_EQ(empty.text, "store path is empty");

  Outcome missing_folder;
  // SQLite creates a missing file but no missing folders. The rfind at position 0 checks that the
  // text begins with "sqlite: ", since the rest is SQLite's wording.
  EXPECT_EQ(open((dir_ / "no" / "such" / "mail.sqlite").string(), &missing_folder), nullptr);
  EXPECT_EQ(missing_folder.code, 1);
  EXPECT_EQ(missing_folder.index, 1);
  EXPECT_EQ(missing_folder.text.rfind("sqlite: ", 0), 0u) << missing_folder.text;
}

// Follows the reference count: 1 after SetUp, 2 with extra, 3 during the first schema call and 2
// after it, 1 once handle_ is released, and 0 after the last call, which closes the connection.
TEST_F(StoreHandleTest, LastReferenceClosesTheConnectionOnce) {
  // The write-ahead file goes away when the last connection to the database closes.
  const fs::path wal = path_ + "-wal";
  // A write comes first, because the write-ahead file has to exist before its disappearance can
  // show anything.
  upsert_account();
  ASSERT_TRUE(fs::exists(wal));
  TovrinHandle extra = ref();  // the caller keeps a second reference
  auto st = fresh_status();
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_schema_version)(ref(), &st);
  release(handle_);
  // TearDown would otherwise release a reference that is already gone.
  handle_ = nullptr;
  EXPECT_TRUE(fs::exists(wal));
  // A method given the only reference consumes it: the object is gone afterwards.
  EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_mail_store_handle_schema_version)(extra, &st), 36);
  EXPECT_FALSE(fs::exists(wal));

  // Freeing a null handle is an internal error.
  CORE_FN(tovrin_core_fn_free_core_mail_store_handle)(nullptr, &st);
  // The same status object served the calls above. They succeeded, so the code read here comes
  // from the null handle.
  EXPECT_EQ(st.code, 2);
  EXPECT_NE(internal_message(st).find("null"), std::string::npos);
}

// Four spellings of one id are accepted: lower case, upper case, in braces and after "urn:uuid:".
// A leading blank, the prefix in capitals and plain words are refused.
TEST_F(StoreHandleTest, AccountIdSpellingsAndFaults) {
  upsert_account();
  const std::string lower = kAccount;
  std::string upper = lower;
  // toupper is undefined for a negative char, hence the step through unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(list_mailboxes(lower).text, "[]");
  for (const auto& spelling : {upper, "{" + lower + "}", "urn:uuid:" + lower}) {
    auto o = list_mailboxes(spelling);
    EXPECT_EQ(o.code, 0) << spelling;
    EXPECT_EQ(o.text, "[]");
  }
  // All three elements must have one type for the list to be deduced, so the last is spelled out
  // as std::string where a bare literal would not compile.
  for (const auto& bad : {" " + lower, "URN:UUID:" + lower, std::string("nope")}) {
    auto o = list_mailboxes(bad);
    EXPECT_EQ(o.code, 1) << bad;
    EXPECT_EQ(o.index, 2) << bad;
    // Typed methods give the parser's message alone. The named operations put "UUID parsing
    // failed: " in front, as the dispatch test checks.
    EXPECT_EQ(o.text.find("UUID parsing failed"), std::string::npos) << "unprefixed: " << o.text;
  }
}

TEST_F(StoreHandleTest, TypedMethodsReadUnprefixedAndAnswerNullOrAbsent) {
  upsert_account();
  auto st = fresh_status();
  // Valid JSON with no fields at all, so the fault is a missing field and not a syntax error.
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_upsert_mailbox_json)(ref(), arg("{}"), &st);
  auto o = outcome_of(st, {0, 0, nullptr});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.index, 2);
  EXPECT_EQ(o.text.rfind("missing field `", 0), 0u) << o.text;

  // Neither identity is stored yet. The next calls use them to see what absence looks like.
  const std::string box = std::string("{\"accountId\":\"") + kAccount + "\",\"providerMailboxId\":\"INBOX\"}";
  const std::string msg = std::string("{\"accountId\":\"") + kAccount + "\",\"providerMessageId\":\"m1\"}";
  // A message that is not there answers the JSON text null, whereas a missing sync token below
  // answers none(), the encoded absent option.
  auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_load_message_json)(ref(), arg(msg), &st);
  EXPECT_EQ(outcome_of(st, r).text, "null");
  r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_load_sync_token)(ref(), arg(box), &st);
  EXPECT_EQ(outcome_of(st, r).text, none());
  // Deleting a message the store does not hold is a success.
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_delete_message_json)(ref(), arg(msg), &st);
  EXPECT_EQ(st.code, 0);
  // A query of blanks finds nothing and is no error.
  r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_search_messages_json)(ref(), arg(kAccount), arg("  "), 10,
                                                                                &st);
  EXPECT_EQ(outcome_of(st, r).text, "[]");

  // The mailbox is stored before a token is saved for it, and box names the same account and
  // mailbox as this record.
  d::Mailbox mailbox;
  mailbox.account_id = d::AccountId::parse(kAccount);
  mailbox.provider_mailbox_id = "INBOX";
  mailbox.id = d::MailboxId{mailbox.account_id, "INBOX"};
  mailbox.name = "Inbox";
  mailbox.role = d::MailboxRole::inbox;
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_upsert_mailbox_json)(ref(), arg(tovrin_wire::to_json(mailbox)),
                                                                           &st);
  ASSERT_EQ(st.code, 0);
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_save_sync_token)(ref(), arg(box), arg("tok-1"), &st);
  // The answer has to match some("tok-1") byte for byte, so a token that was changed or not saved
  // shows here.
  r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_load_sync_token)(ref(), arg(box), &st);
  EXPECT_EQ(outcome_of(st, r).text, some("tok-1"));
  // An empty token is kept as empty text, not refused as a missing value.
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_save_sync_token)(ref(), arg(box), arg(""), &st);
  ASSERT_EQ(st.code, 0) << internal_message(st);
  r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_load_sync_token)(ref(), arg(box), &st);
  EXPECT_EQ(outcome_of(st, r).text, some(""));
}

// A malformed argument gives code 2, unlike the code 1 of a refused operation, and the message
// names the argument. The method still uses up the reference it was given, which is a clone, so
// handle_ goes on working.
TEST_F(StoreHandleTest, ArgumentFaultsAreInternalErrorsThatKeepTheHandle) {
  auto st = fresh_status();
  // The encoded option starts with a tag byte, and 2 is not one of its tags.
  auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_invoke_json)(ref(), arg("listAccounts"),
                                                                            arg(std::string(1, '\2')), &st);
  auto o = outcome_of(st, r);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text, "Failed to convert arg 'payload_json': unexpected tag byte for Option");
  // A length prefix larger than the buffer is refused, never read past.
  r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_invoke_json)(
      ref(), arg("listAccounts"), arg(std::string("\1\x7f\xff\xff\xff", 5)), &st);
  o = outcome_of(st, r);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text,
            "Failed to convert arg 'payload_json': not enough bytes remaining in buffer (0 < 2147483647)");
  // The handle still answers after both refusals.
  EXPECT_EQ(ok("listAccounts", std::nullopt), "[]");
}

TEST_F(StoreHandleTest, DispatchRulesForNamesAndPayloads) {
  // Names match exactly: a capital letter, a trailing blank and an empty name are all unknown. The
  // payload is not JSON either, yet the name is what gets reported, so the name is looked up
  // before the payload is read.
  for (const std::string name : {"ListAccounts", "listAccounts ", ""}) {
    auto o = invoke(name, "not json");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.index, 2);
    EXPECT_EQ(o.text, "unknown store operation: " + name);
  }
  // This operation takes no payload and ignores the one given, even text that is not JSON.
  EXPECT_EQ(ok("isSeeded", "x"), "false");
  // An absent payload is reported like the JSON text null: column 4 is the end of its four
  // letters.
  auto absent = invoke("listMailboxes", std::nullopt);
  EXPECT_EQ(absent.code, 1);
  EXPECT_EQ(absent.text.rfind("json: ", 0), 0u);
  EXPECT_NE(absent.text.find("struct AccountIdPayload"), std::string::npos) << absent.text;
  EXPECT_NE(absent.text.find("line 1 column 4"), std::string::npos) << absent.text;

  // The payload is well formed but its account is not stored yet, so the error has no "json: " in
  // front.
  auto missing = invoke("listMailboxes", std::string("{\"accountId\":\"") + kAccount + "\"}");
  EXPECT_EQ(missing.text, "account not found");
  upsert_account();
  // With the account stored the same call succeeds, and the unknown field is ignored.
  EXPECT_EQ(ok("listMailboxes", std::string("{\"accountId\":\"") + kAccount + "\",\"extra\":1}"), "[]");
  // The second value is no UUID, but the repeated field is what gets reported.
  auto dup = invoke("listMailboxes", std::string("{\"accountId\":\"") + kAccount + "\",\"accountId\":\"x\"}");
  EXPECT_NE(dup.text.find("duplicate field `accountId`"), std::string::npos) << dup.text;
  // The blank inside the quotes is not trimmed away, so the id does not parse.
  auto blanks = invoke("listMailboxes", std::string("{\"accountId\":\" ") + kAccount + "\"}");
  EXPECT_EQ(blanks.text.rfind("json: ", 0), 0u);
  EXPECT_NE(blanks.text.find("UUID parsing failed: "), std::string::npos) << blanks.text;
  // This operation expects a bare JSON string with the id, and an object is refused.
  auto object_id = invoke("markMailOpCompleted", "{}");
  EXPECT_NE(object_id.text.find("a formatted UUID string"), std::string::npos) << object_id.text;
}

// Every operation name, in order, through one database file.
TEST_F(StoreHandleTest, EveryOperationRoundTrips) {
  // The steps build on one another: a later call reads or deletes what an earlier one stored, so a
  // new step has to go where the data it needs exists. Deletions of messages, mailboxes and the
  // account come near the end for that reason.
  const std::string acc = kAccount;
  const d::AccountId account = d::AccountId::parse(acc);
  const std::string aid = "{\"accountId\":\"" + acc + "\"}";
  const std::string box_id = "{\"accountId\":\"" + acc + "\",\"providerMailboxId\":\"INBOX\"}";
  const std::string msg_id = "{\"accountId\":\"" + acc + "\",\"providerMessageId\":\"m1\"}";

  d::Account a;
  a.id = account;
  a.display_name = "Work";
  a.email_address = "me@example.invalid";
  d::Mailbox mb;
  mb.id = d::MailboxId{account, "INBOX"};
  mb.account_id = account;
  mb.provider_mailbox_id = "INBOX";
  mb.name = "Inbox";
  mb.role = d::MailboxRole::inbox;
  // No body and no source are set, which lets the listing and count checks below cover a message
  // known by its header alone.
  d::Message m;
  m.id = d::MessageId{account, "m1"};
  m.account_id = account;
  m.provider_message_id = "m1";
  m.mailbox_ids = {mb.id};
  m.from.email = "ann@example.invalid";
  m.subject = "Quarterly figures";
  m.received_at = d::timestamp_from_unix(1'700'000'000);
  d::MailOpRecord op;
  op.id = d::Uuid::parse("11111111-2222-4333-8444-555555555555");
  op.account_id = account;
  op.payload_json = "{}";
  // The time lies in 2023, well before the "now" of 2030 used for the fetch, so the operation is
  // due.
  op.next_run_at = d::timestamp_from_unix(1'700'000'000);
  op.created_at = op.next_run_at;
  d::ReminderTask task;
  task.account_id = account;
  task.provider_task_id = "t1";
  task.list_id = "L";
  task.title = "Call back";
  d::CalendarEvent ev;
  ev.id = d::CalendarEventId{account, "cal", "e1"};
  ev.account_id = account;
  ev.calendar_id = "cal";
  ev.provider_event_id = "e1";
  ev.title = "Standup";
  ev.start = d::timestamp_from_unix(1'700'000'000);
  ev.end = d::timestamp_from_unix(1'700'000'900);
  ev.show_as = "busy";
  d::Contact c;
  c.id = d::ContactId{account, "c1"};
  c.account_id = account;
  c.provider_contact_id = "c1";
  c.display_name = "Ann";
  c.emails = {"ann@example.invalid"};
  d::PhishingScanPersistedRecord scan;
  scan.account_id = account;
  scan.message_id = m.id;
  scan.body_hash = "h";
  scan.findings_json = "{}";
  scan.scanned_at = d::timestamp_from_unix(1'700'000'000);
  scan.scan_engine_version = 3;

  // Expected answers come from the same serialiser that builds the payloads, so the comparisons
  // are of exact text and a field lost or altered in the store shows up.
  const std::string accounts_json = tovrin_wire::to_json(std::vector<d::Account>{a});
  const std::string mailboxes_json = tovrin_wire::to_json(std::vector<d::Mailbox>{mb});
  const std::string messages_json = tovrin_wire::to_json(std::vector<d::Message>{m});
  // Left open after the quote that starts the token. Adding task-tok"} gives a payload with a
  // token, and adding just "} gives an empty one, which the load and delete calls below pass.
  const std::string token_payload = "{\"accountId\":\"" + acc + "\",\"listId\":\"L\",\"token\":\"";
  std::set<std::string> seen;
  // Notes the name before calling, so that the number of distinct operations can be checked at the
  // end. A name that runs twice counts once.
  auto run = [&](const std::string& name, const std::optional<std::string>& payload) {
    seen.insert(name);
    return ok(name, payload);
  };

  // Accounts and configuration.
  EXPECT_EQ(run("isSeeded", std::nullopt), "false");
  EXPECT_EQ(run("seed", "{\"accounts\":" + accounts_json + ",\"mailboxes\":[],\"messages\":[]}"), "null");
  // The seeding above has changed the answer from false to true. The payload is ignored here as
  // well.
  EXPECT_EQ(run("isSeeded", "x"), "true");
  EXPECT_EQ(run("upsertAccount", tovrin_wire::to_json(a)), "null");
  EXPECT_EQ(run("listAccounts", std::nullopt), accounts_json);
  // The answer gives no data back, so this checks only that the order list is accepted.
  EXPECT_EQ(run("updateAccountSortOrders", "{\"orderedIds\":[\"" + acc + "\"]}"), "null");
  EXPECT_EQ(run("upsertAccountConfig", "{\"accountId\":\"" + acc +
                                           "\",\"key\":\"ews\",\"providerType\":\"exchangeEws\",\"configJSON\":\"{}\"}"),
            "null");
  // The configuration was saved under "ews" and is asked for under "mapi": the Exchange entry
  // answers for that key too.
  EXPECT_EQ(run("loadAccountConfig", "{\"accountId\":\"" + acc + "\",\"key\":\"mapi\"}"),
            "{\"providerType\":\"exchangeEws\",\"configJSON\":\"{}\"}");
  EXPECT_EQ(run("deleteAccountConfigs", aid), "null");
  // Asked for under the very key it was saved with, so the null comes from the deletion and not
  // from a different key.
  EXPECT_EQ(run("loadAccountConfig", "{\"accountId\":\"" + acc + "\",\"key\":\"ews\"}"), "null");

  // Mailboxes and messages.
  EXPECT_EQ(run("upsertMailbox", tovrin_wire::to_json(mb)), "null");
  // The replacement list holds the same mailbox again, so the list read next must show it once.
  EXPECT_EQ(run("replaceMailboxes", "{\"accountId\":\"" + acc + "\",\"mailboxes\":" + mailboxes_json + "}"), "null");
  EXPECT_EQ(run("listMailboxes", aid), mailboxes_json);
  EXPECT_EQ(run("upsertMessage", tovrin_wire::to_json(m)), "null");
  EXPECT_EQ(run("upsertMessages", "{\"messages\":" + messages_json + "}"), "null");
  EXPECT_EQ(run("listMessages", "{\"mailboxId\":" + box_id + "}"), messages_json);
  // Listed from its header on, before its body is stored.
  EXPECT_EQ(run("listMessagesForDisplay", "{\"mailboxId\":" + box_id + "}"), messages_json);
  EXPECT_EQ(run("listMessagesForDisplayPage", "{\"mailboxId\":" + box_id + ",\"limit\":10}"), messages_json);
  // A null limit means no limit, while the limit 0 on the next line gives an empty list. The
  // display page operation refuses 0 instead, as its own test shows.
  EXPECT_EQ(run("listMessagesPendingListDisplay", "{\"mailboxId\":" + box_id + ",\"limit\":null}"), messages_json);
  EXPECT_EQ(run("listMessagesPendingListDisplay", "{\"mailboxId\":" + box_id + ",\"limit\":0}"), "[]");
  EXPECT_EQ(run("loadMessage", "{\"messageId\":" + msg_id + "}"), tovrin_wire::to_json(m));
  // With no source and no attachment to leave out, the text form equals the whole message.
  EXPECT_EQ(run("loadMessageText", "{\"messageId\":" + msg_id + "}"), tovrin_wire::to_json(m));
  EXPECT_EQ(run("commitMessageBody", tovrin_wire::to_json(m)), "true");
  // The answer is an object keyed by account id and message id with a colon between them, not an
  // array. Only its beginning is compared.
  const std::string many = run("loadMessages", "{\"messageIds\":[" + msg_id + ",{\"accountId\":\"" + acc +
                                                   "\",\"providerMessageId\":\"gone\"}]}");
  EXPECT_EQ(many.rfind("{\"" + acc + ":m1\":{\"accountId\":", 0), 0u) << many;
  EXPECT_EQ(run("loadMessages", "{\"messageIds\":[]}"), "{}");
  const std::string texts = run("loadMessagesText", "{\"messageIds\":[" + msg_id + "]}");
  EXPECT_EQ(texts.rfind("{\"" + acc + ":m1\":{\"accountId\":", 0), 0u) << texts;
  const std::string material = run("loadMessagesCalendarMaterial", "{\"messageIds\":[" + msg_id + "]}");
  EXPECT_EQ(material.rfind("{\"" + acc + ":m1\":{\"accountId\":", 0), 0u) << material;
  // Counts cover every listed message, this one without its body too.
  EXPECT_EQ(run("messageCounts", "{\"mailboxId\":" + box_id + "}"), "{\"unread\":1,\"total\":1}");
  // The same mailbox is named twice and its message still counts once, so the counts are of
  // distinct messages and not a sum over mailboxes.
  EXPECT_EQ(run("messageCountsTogether", "{\"mailboxIds\":[" + box_id + "," + box_id + "]}"),
            "{\"unread\":1,\"total\":1}");
  // The query "quarter" finds "Quarterly figures": case does not matter and the beginning of a
  // word is enough.
  EXPECT_EQ(run("searchMessages", "{\"accountId\":\"" + acc + "\",\"query\":\"quarter\",\"limit\":5}"),
            messages_json);
  EXPECT_EQ(run("searchMessagesAdvanced",
                "{\"accountId\":\"" + acc + "\",\"ftsMatch\":\"figures\",\"mailboxId\":" + box_id + ",\"limit\":5}"),
            messages_json);
  EXPECT_EQ(run("saveSyncToken", "{\"mailboxId\":" + box_id + ",\"token\":\"t9\"}"), "null");
  // A named operation answers the token as a JSON string with its quotes, where the typed method
  // answers an encoded option.
  EXPECT_EQ(run("loadSyncToken", "{\"mailboxId\":" + box_id + "}"), "\"t9\"");

  // Mail-operation queue.
  EXPECT_EQ(run("enqueueMailOp", tovrin_wire::to_json(op)), "null");
  // A failure keeps the operation in the queue, counts one attempt and sets its next run. That
  // time is in 2023, so the fetch below still finds it due.
  EXPECT_EQ(run("markMailOpFailed", "{\"id\":\"" + op.id.to_string() +
                                        "\",\"error\":\"HTTP 500\",\"nextRunAt\":\"2023-11-14T22:13:20Z\"}"),
            "null");
  const std::string due = run("fetchDueMailOps", "{\"limit\":5,\"now\":\"2030-01-01T00:00:00Z\"}");
  EXPECT_NE(due.find("\"attempts\":1"), std::string::npos) << due;
  // Both lists hold the single operation and must spell it the same way.
  EXPECT_EQ(run("fetchAllPendingMailOps", aid), due);
  // The payload is the bare id in quotes. Completion takes the operation out of the queue, as the
  // empty list that follows shows.
  EXPECT_EQ(run("markMailOpCompleted", "\"" + op.id.to_string() + "\""), "null");
  EXPECT_EQ(run("fetchAllPendingMailOps", aid), "[]");

  // Tasks and calendar, with their separate sync tokens.
  EXPECT_EQ(run("upsertTask", tovrin_wire::to_json(task)), "null");
  EXPECT_EQ(run("listTasks", aid), tovrin_wire::to_json(std::vector<d::ReminderTask>{task}));
  EXPECT_EQ(run("saveTaskListSyncToken", token_payload + "task-tok\"}"), "null");
  EXPECT_EQ(run("loadTaskListSyncToken", token_payload + "\"}"), "\"task-tok\"");
  // This form of the identity uses names with underscores. The form with capitals is checked next,
  // after the task is stored again.
  EXPECT_EQ(run("deleteTask", "{\"account_id\":\"" + acc + "\",\"list_id\":\"L\",\"provider_task_id\":\"t1\"}"),
            "null");
  EXPECT_EQ(run("listTasks", aid), "[]");
  // The application's form of the identity deletes too.
  EXPECT_EQ(run("upsertTask", tovrin_wire::to_json(task)), "null");
  EXPECT_EQ(run("deleteTask", "{\"accountId\":\"" + acc + "\",\"listId\":\"L\",\"providerTaskId\":\"t1\"}"),
            "null");
  EXPECT_EQ(run("listTasks", aid), "[]");
  // The tasks are a bare array here, unlike upsertMessages, which wants its list under "messages".
  EXPECT_EQ(run("upsertTasks", tovrin_wire::to_json(std::vector<d::ReminderTask>{task})), "null");
  EXPECT_EQ(run("listTasks", aid), tovrin_wire::to_json(std::vector<d::ReminderTask>{task}));
  EXPECT_EQ(run("deleteTask", "{\"accountId\":\"" + acc + "\",\"listId\":\"L\",\"providerTaskId\":\"t1\"}"),
            "null");
  EXPECT_EQ(run("upsertCalendarEvent", tovrin_wire::to_json(ev)), "null");
  const std::string events = tovrin_wire::to_json(std::vector<d::CalendarEvent>{ev});
  EXPECT_EQ(run("listCalendarEvents", aid), events);
  EXPECT_EQ(run("replaceCalendarEvents",
                "{\"accountId\":\"" + acc + "\",\"calendarId\":\"cal\",\"events\":" + events + "}"),
            "null");
  EXPECT_EQ(run("deleteCalendarEvent", tovrin_wire::to_json(ev.id)), "null");
  // Stored again so that deleting a whole calendar has an event to remove.
  EXPECT_EQ(run("upsertCalendarEvent", tovrin_wire::to_json(ev)), "null");
  EXPECT_EQ(run("deleteCalendarEvents", "{\"accountId\":\"" + acc + "\",\"calendarId\":\"cal\"}"), "null");
  EXPECT_EQ(run("listCalendarEvents", aid), "[]");
  EXPECT_EQ(run("saveCalendarSyncToken", token_payload + "cal-tok\"}"), "null");
  EXPECT_EQ(run("loadCalendarSyncToken", token_payload + "\"}"), "\"cal-tok\"");
  // The calendar token was saved under the same account and list id "L" as the task token. Reading
  // the task token again shows that one did not overwrite the other.
  EXPECT_EQ(run("loadTaskListSyncToken", token_payload + "\"}"), "\"task-tok\"");
  EXPECT_EQ(run("deleteCalendarSyncToken", token_payload + "\"}"), "null");
  EXPECT_EQ(run("loadCalendarSyncToken", token_payload + "\"}"), "null");

  // Contacts and recent recipients.
  EXPECT_EQ(run("upsertContact", tovrin_wire::to_json(c)), "null");
  const std::string contacts = tovrin_wire::to_json(std::vector<d::Contact>{c});
  EXPECT_EQ(run("replaceContacts", "{\"accountId\":\"" + acc + "\",\"contacts\":" + contacts + "}"), "null");
  EXPECT_EQ(run("listContacts", aid), contacts);
  // Capitals in the query still find "Ann".
  EXPECT_EQ(run("searchContacts", "{\"accountId\":\"" + acc + "\",\"query\":\"ANN\",\"limit\":5}"), contacts);
  EXPECT_EQ(run("recordRecentRecipient",
                "{\"email\":\"bob@example.invalid\",\"displayName\":\"Bob\",\"accountId\":\"" + acc + "\"}"),
            "null");
  const std::string recent = run("searchRecentRecipients", "{\"query\":\"bo\",\"limit\":5}");
  // Only the front is compared, because lastUsedAt holds a time the test does not know.
  EXPECT_EQ(recent.rfind("[{\"email\":\"bob@example.invalid\",\"displayName\":\"Bob\",\"accountId\":\"" + acc +
                             "\",\"lastUsedAt\":\"",
                         0),
            0u)
      << recent;

  // Phishing.
  EXPECT_EQ(run("upsertPhishingScanResult", tovrin_wire::to_json(scan)), "null");
  EXPECT_EQ(run("loadPhishingScanResult", "{\"messageId\":" + msg_id + "}"), tovrin_wire::to_json(scan));
  // Several at once in one commit: a record for a message the store does not hold writes nothing,
  // the others are written, a later one for the same message wins.
  {
    // Two records concern message m1 and differ in body_hash. The list ends with scan, so the load
    // below must give its hash "h" and not "first".
    d::PhishingScanPersistedRecord first = scan, unknown = scan;
    first.body_hash = "first";
    unknown.message_id.provider_message_id = "not-stored";
    EXPECT_EQ(run("upsertPhishingScanResults",
                  tovrin_wire::to_json(std::vector<d::PhishingScanPersistedRecord>{first, unknown, scan})),
              "null");
    EXPECT_EQ(run("loadPhishingScanResult", "{\"messageId\":" + msg_id + "}"), tovrin_wire::to_json(scan));
    EXPECT_EQ(run("loadPhishingScanResult", "{\"messageId\":" + tovrin_wire::to_json(unknown.message_id) + "}"),
              "null");
    // An empty list is a valid call with nothing to write.
    EXPECT_EQ(run("upsertPhishingScanResults", "[]"), "null");
  }
  EXPECT_EQ(run("isMessageMarkedNotPhishing", "{\"messageId\":" + msg_id + "}"), "false");
  EXPECT_EQ(run("insertPhishingNotPhishingRule", "{\"messageId\":" + msg_id + "}"), "null");
  EXPECT_EQ(run("isMessageMarkedNotPhishing", "{\"messageId\":" + msg_id + "}"), "true");
  {
    // Scanned where stored: a message marked not phishing is exempt, an unknown one not found.
    d::MessageId unknown = scan.message_id;
    unknown.provider_message_id = "unknown";
    const std::string scans = run("scanStoredMessagesForPhishing", "{\"messageIds\":[" + msg_id + "," +
                                                                       tovrin_wire::to_json(unknown) +
                                                                       "],\"configs\":[\"{}\",\"{}\"]}");
    EXPECT_NE(scans.find("\"markedNotPhishing\":true}"), std::string::npos) << scans;
    // The answers keep the order of the ids asked for: the stored message first, the unknown one
    // last.
    EXPECT_TRUE(scans.starts_with("[{\"found\":true,\"scanned\":true,")) << scans;
    EXPECT_TRUE(scans.ends_with(",{\"found\":false}]")) << scans;
  }
  // The blanks and capitals are there on purpose. The rule saved with this text is found again
  // under the trimmed, lower case address.
  const std::string sender = "{\"accountId\":\"" + acc + "\",\"senderEmailLower\":\" Eve@Example.invalid \"}";
  EXPECT_EQ(run("isSenderMarkedNotPhishing", sender), "false");
  EXPECT_EQ(run("insertPhishingNotPhishingSender", sender), "null");
  EXPECT_EQ(run("isSenderMarkedNotPhishing",
                "{\"accountId\":\"" + acc + "\",\"senderEmailLower\":\"eve@example.invalid\"}"),
            "true");
  const std::string rules = run("listPhishingNotPhishingRules", aid);
  auto id_at = rules.find("{\"id\":\"");
  ASSERT_NE(id_at, std::string::npos) << rules;
  // The text searched for is 7 characters long, so the id starts 7 places on, and a UUID in this
  // form has 36 characters. This takes the first rule listed, whichever of the two saved above
  // that is.
  const std::string rule_id = rules.substr(id_at + 7, 36);
  EXPECT_EQ(run("deletePhishingNotPhishingRule", "\"" + rule_id + "\""), "null");

  // The log.
  EXPECT_EQ(run("appendLog", "{\"level\":\"info\",\"source\":\"sync\",\"message\":\"done\"}"), "null");
  const std::string logs = run("listLogs", "{\"limit\":1}");
  EXPECT_NE(logs.find("\"message\":\"done\""), std::string::npos) << logs;
  EXPECT_EQ(run("purgeLogs", "{\"olderThan\":\"2000-01-01T00:00:00Z\"}"), "null");
  // Takes no payload, so the "x" is ignored.
  EXPECT_EQ(run("deleteAllLogs", "x"), "null");
  EXPECT_EQ(run("listLogs", "{\"limit\":5}"), "[]");

  // Deletions last.
  EXPECT_EQ(run("deleteMessage", "{\"messageId\":" + msg_id + "}"), "null");
  // The message is put back after each way of deleting it, so that the next way has one to delete.
  EXPECT_EQ(run("upsertMessage", tovrin_wire::to_json(m)), "null");
  EXPECT_EQ(run("deleteMessages", "{\"messageIds\":[" + msg_id + "]}"), "null");
  EXPECT_EQ(run("upsertMessage", tovrin_wire::to_json(m)), "null");
  // Received in 2023 and so before the 2030 limit.
  EXPECT_EQ(run("deleteMessagesReceivedBefore",
                "{\"accountId\":\"" + acc + "\",\"receivedBefore\":\"2030-01-01T00:00:00Z\"}"),
            "null");
  EXPECT_EQ(run("upsertMessage", tovrin_wire::to_json(m)), "null");
  {
    // Stored without a source: no part to write.
    const int fd = ::open((dir_ / "part").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Part 0 is asked of a message that has no source, and null says that nothing was written.
    EXPECT_EQ(run("writeSourcePart", "{\"messageId\":" + msg_id + ",\"partIndex\":0,\"fd\":" + std::to_string(fd) + "}"),
              "null");
    ::close(fd);
  }
  EXPECT_EQ(run("purgeMessagesInMailbox", "{\"mailboxId\":" + box_id + "}"), "null");
  EXPECT_EQ(run("listMessages", "{\"mailboxId\":" + box_id + "}"), "[]");
  EXPECT_EQ(run("deleteMailbox", "{\"mailboxId\":" + box_id + "}"), "null");
  // The mailbox is already gone by now, and deleting all of them still succeeds.
  EXPECT_EQ(run("deleteMailboxes", aid), "null");
  EXPECT_EQ(run("deleteAccount", aid), "null");
  EXPECT_EQ(run("listAccounts", std::nullopt), "[]");

  // A change with no parts is accepted.
  EXPECT_EQ(run("commitMailChange", "{}"), "null");
  // Nothing to rebuild in a file made now.
  EXPECT_EQ(run("rebuildSearchIndex", "{\"maxMessages\":10}"), "{\"done\":0,\"total\":0,\"finished\":true}");
  EXPECT_EQ(run("releasePageCache", std::nullopt), "null");

  // The first figure counts the distinct names run in this test, the second is the operation
  // table's own count. A new operation moves the second, and the first only when it is also run
  // here.
  EXPECT_EQ(seen.size(), 79u);
  EXPECT_EQ(tovrin_ffi::store_bridge::store_invoke::operation_count(), 82u);
}

// Pages of the display list through the handle: the cursor is the last row of the page before,
// given whole or not at all, and a page holds at least one row.
TEST_F(StoreHandleTest, DisplayListPagesAndTheirCursor) {
  upsert_account();
  const d::AccountId account = d::AccountId::parse(kAccount);
  const d::Mailbox mb = upsert_inbox();
  std::vector<d::Message> batch;
  // Stored as a, b, c but listed in the opposite order: with equal times the highest id comes
  // first, so a page of two reads "cb".
  for (const char* pid : {"a", "b", "c"}) {
    d::Message m;
    m.id = d::MessageId{account, pid};
    m.account_id = account;
    m.provider_message_id = pid;
    m.mailbox_ids = {mb.id};
    m.subject = pid;
    m.body_plain = "body";
    m.attachment_metadata_confirmed = true;
    m.received_at = d::timestamp_from_unix(1'700'000'000);  // one second for all: the id orders them
    batch.push_back(m);
  }
  ok("upsertMessages", "{\"messages\":" + tovrin_wire::to_json(batch) + "}");
  // Left without its closing brace so that the cursor's fields can be added behind the limit.
  const std::string box = "{\"mailboxId\":{\"accountId\":\"" + std::string(kAccount) +
                          "\",\"providerMailboxId\":\"INBOX\"},\"limit\":2";
  // Joins the provider ids in the order listed, so one short text checks both content and order.
  const auto ids = [](const std::string& json) {
    std::string out;
    for (const auto& m : tovrin_wire::from_json<std::vector<d::Message>>(json)) out += m.provider_message_id;
    return out;
  };
  EXPECT_EQ(ids(ok("listMessagesForDisplayPage", box + "}")), "cb");
  // This is the second that all three messages share, so the id alone decides where the page goes
  // on: after b comes a, and after a nothing.
  const std::string after = ",\"afterReceivedAt\":\"2023-11-14T22:13:20Z\"";
  EXPECT_EQ(ids(ok("listMessagesForDisplayPage", box + after + ",\"afterProviderMessageId\":\"b\"}")), "a");
  EXPECT_EQ(ids(ok("listMessagesForDisplayPage", box + after + ",\"afterProviderMessageId\":\"a\"}")), "");

  // Only half of the cursor, the time without the id, is refused as a payload fault.
  auto half = invoke("listMessagesForDisplayPage", box + after + "}");
  EXPECT_EQ(half.code, 1);
  EXPECT_EQ(half.text.rfind("json: ", 0), 0u) << half.text;
  auto none = invoke("listMessagesForDisplayPage", "{\"mailboxId\":{\"accountId\":\"" + std::string(kAccount) +
                                                       "\",\"providerMailboxId\":\"INBOX\"},\"limit\":0}");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.text.find("at least one row"), std::string::npos) << none.text;
}

// Four threads share one handle, and each call clones a reference of its own for the method to use
// up.
TEST_F(StoreHandleTest, OneHandleFromSeveralThreads) {
  upsert_account();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The thread number is captured by value, since the loop changes its variable while earlier
  // threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each thread writes only its own key, k0 to k3, so the last value under a key is known
        // whatever order the threads run in.
        const std::string payload = "{\"accountId\":\"" + std::string(kAccount) + "\",\"key\":\"k" +
                                    std::to_string(t) + "\",\"providerType\":\"imapSmtp\",\"configJSON\":\"" +
                                    std::to_string(i) + "\"}";
        // invoke is used in place of ok, and the failures go to an atomic counter that is checked
        // once after the threads have ended.
        if (invoke("upsertAccountConfig", payload).code != 0) ++failures;
        if (invoke("listAccounts", std::nullopt).code != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // The loop runs i from 0 to 24, so the last configuration written under k3 holds "24".
  EXPECT_EQ(ok("loadAccountConfig", "{\"accountId\":\"" + std::string(kAccount) + "\",\"key\":\"k3\"}"),
            "{\"providerType\":\"imapSmtp\",\"configJSON\":\"24\"}");
}

// A write through the handle waits while another connection writes (a sync's batch of bodies);
// the handle's reads meanwhile are answered, not held behind it.
TEST_F(StoreHandleTest, ReadsAreAnsweredWhileAWriteWaitsForAnotherConnection) {
  upsert_account();
  sqlite3* sync = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &sync), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, although nothing is written. A plain BEGIN would take
  // no lock and the writer below would not have to wait.
  ASSERT_EQ(sqlite3_exec(sync, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string config = "{\"accountId\":\"" + std::string(kAccount) +
                             "\",\"key\":\"imap\",\"providerType\":\"imapSmtp\",\"configJSON\":\"{}\"}";
  // Set only after the write has returned, so false means that the write is still under way.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_EQ(invoke("upsertAccountConfig", config).code, 0);
    written = true;
  });
  // Given the time to reach the other connection's lock and wait there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(ok("listAccounts", std::nullopt).find("me@example.invalid"), std::string::npos);
  EXPECT_FALSE(written.load());  // still waiting: the read did not wait for it
  // Ends the other transaction, which frees the lock the writer waits for.
  ASSERT_EQ(sqlite3_exec(sync, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  // The join comes before the final read, so the configuration has certainly been written by then.
  writer.join();
  sqlite3_close(sync);
  // What the writing connection committed, the reading one reads next.
  EXPECT_EQ(ok("loadAccountConfig", "{\"accountId\":\"" + std::string(kAccount) + "\",\"key\":\"imap\"}"),
            "{\"providerType\":\"imapSmtp\",\"configJSON\":\"{}\"}");
}

// Resident pages of the store's file mapped into this process.
std::int64_t mapped_store_kib(const std::string& path) {
  // The kernel lists mappings by resolved path, so symbolic links in the temporary folder's path
  // are resolved before comparing.
  const std::string name = std::filesystem::canonical(path).string();
  std::ifstream smaps("/proc/self/smaps");
  std::int64_t kib = 0;
  bool store = false;
  for (std::string line; std::getline(smaps, line);) {
    // A line without " kB" is taken as the header of a mapping and decides whether the figures
    // under it belong to the store. The few other lines without that unit, such as VmFlags, come
    // after Rss in their block, so they clear the flag too late to matter.
    if (line.find(" kB") == std::string::npos) {
      // The line must end in the whole path, so the companion files with "-wal" or "-shm" behind
      // the name are not counted.
      store = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    } else if (store && line.rfind("Rss:", 0) == 0) {
      // stoll skips the blanks and stops at the unit, so "Rss:      128 kB" adds 128. A file may
      // be mapped in several pieces, hence the sum.
      kib += std::stoll(line.substr(4));
    }
  }
  return kib;
}

// Whole messages read through the application's handle (the phishing scan reads every new one)
// leave at most a small page cache behind, not the 16 MB a sync's connection may keep, and none
// of the file mapped (its mapped pages stayed this process's memory).
TEST_F(StoreHandleTest, ReadingLargeMessagesKeepsTheHandlesPageCacheSmall) {
  upsert_account();
  const d::Mailbox mb = upsert_inbox();
  constexpr int kMessages = 80;
  const std::string body(640 * 1024, 'x');  // 50 MB in all, past the file's mapped start
  upsert_plain_messages(mb, kMessages, "large", body);
  // The handle that stored the messages goes first. The baseline then holds none of its memory,
  // and the new handle starts with an empty cache.
  release(handle_);
  const sqlite3_int64 before = sqlite3_memory_used();
  handle_ = open(path_);
  ASSERT_NE(handle_, nullptr);
  for (int i = 0; i < kMessages; ++i) {
    const auto loaded = load_message(i);
    ASSERT_EQ(loaded.code, 0) << loaded.text;
    // The answer has to carry the full body, so every page of the message really was read.
    ASSERT_NE(loaded.text.find(body), std::string::npos);
  }
  // About 50 MB passed through the handle. The bound lies above one connection's 8 MB of pages and
  // below the 16 MB of a sync's connection, so a handle that used the larger limit would fail
  // here.
  EXPECT_LT(sqlite3_memory_used() - before, 12 * 1024 * 1024);
  EXPECT_EQ(mapped_store_kib(path_), 0);
}

// At rest the application lets go of the pages its handle's two connections cached: the
// writer's from storing messages and the reader's from reading them back.
TEST_F(StoreHandleTest, LettingGoOfThePageCacheEmptiesBothConnections) {
  upsert_account();
  const d::Mailbox mb = upsert_inbox();
  // Closed for the baseline and opened again, so the difference measured below belongs to the new
  // handle alone.
  release(handle_);
  const sqlite3_int64 before = sqlite3_memory_used();
  handle_ = open(path_);
  ASSERT_NE(handle_, nullptr);
  constexpr int kMessages = 48;
  // 48 bodies of 256 KiB are 12 MiB. They are written through one connection and read back through
  // the other, so each cache can fill up.
  const std::string body(256 * 1024, 'y');  // 12 MB in all, past one connection's 8 MB of pages
  upsert_plain_messages(mb, kMessages, "cached", body);
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(load_message(i).code, 0);
  // More than one connection's limit: both hold pages.
  ASSERT_GT(sqlite3_memory_used() - before, 10 * 1024 * 1024);
  EXPECT_EQ(ok("releasePageCache", std::nullopt), "null");
  // The bound is not zero because the open handle still needs some memory besides its pages. The
  // lower bound checked before the release shows that there was something to let go of.
  EXPECT_LT(sqlite3_memory_used() - before, 1024 * 1024);
  // The handle reads on as before.
  EXPECT_NE(ok("listMessages", "{\"mailboxId\":{\"accountId\":\"" + std::string(kAccount) +
                                   "\",\"providerMailboxId\":\"INBOX\"}}").find("cached"),
            std::string::npos);
}

// A message's text is its bodies, decoded from the stored source, and its attachments' names:
// neither the source nor an attachment's data is in the answer.
TEST_F(StoreHandleTest, AMessagesTextLeavesItsSourceAndAttachmentDataOut) {
  upsert_account();
  const d::AccountId account = d::AccountId::parse(kAccount);
  const d::Mailbox mb = upsert_inbox();
  // 300 KiB is 307200 characters, a multiple of 4, so the run of Q is complete base64 without
  // padding.
  const std::string data(300 * 1024, 'Q');
  const std::string raw =
      "From: ann@example.invalid\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "The figures are attached.\r\n--b\r\nContent-Type: application/octet-stream; name=report.bin\r\n"
      "Content-Disposition: attachment; filename=report.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      data + "\r\n--b--\r\n";
  d::Message m;
  m.id = d::MessageId{account, "m1"};
  m.account_id = account;
  m.provider_message_id = "m1";
  m.mailbox_ids = {mb.id};
  m.subject = "Report";
  m.received_at = d::timestamp_from_unix(1'700'000'000);
  // The attachment's data is stored twice, inside the source here and in data_base64 below, which
  // is why the whole message must be more than twice its size.
  m.raw_rfc822 = d::Bytes(raw.begin(), raw.end());
  m.body_plain = "The figures are attached.";
  d::MessageAttachment a;
  a.filename = "report.bin";
  a.mime_type = "application/octet-stream";
  a.data_base64 = data;
  m.attachments = {a};
  ok("upsertMessages", "{\"messages\":" + tovrin_wire::to_json(std::vector<d::Message>{m}) + "}");
  const std::string id = "{\"messageId\":{\"accountId\":\"" + std::string(kAccount) + "\",\"providerMessageId\":\"m1\"}}";

  const std::string whole = ok("loadMessage", id);
  ASSERT_GT(whole.size(), 2 * data.size()) << "the whole message carries its source and the attachment's data";
  const auto text = tovrin_wire::from_json<d::Message>(ok("loadMessageText", id));
  // The data alone has 307200 characters, so an answer under 4096 cannot contain it.
  EXPECT_LT(ok("loadMessageText", id).size(), 4096u);
  EXPECT_FALSE(text.raw_rfc822.has_value());
  EXPECT_EQ(text.body_plain, m.body_plain);
  // The attachment itself stays in the list with its name, and only its data is absent.
  ASSERT_EQ(text.attachments.size(), 1u);
  EXPECT_EQ(text.attachments[0].filename, "report.bin");
  EXPECT_FALSE(text.attachments[0].data_base64.has_value());
  EXPECT_EQ(ok("loadMessageText", "{\"messageId\":{\"accountId\":\"" + std::string(kAccount) +
                                      "\",\"providerMessageId\":\"gone\"}}"),
            "null");
}

// One attachment of the stored source is written to a file the caller opened, as it is
// decoded: the bytes written, null for a part or message the store does not hold, and anything
// but an open regular file refused without a byte written.
TEST_F(StoreHandleTest, AStoredPartIsWrittenToTheCallersFile) {
  upsert_account();
  const d::AccountId account = d::AccountId::parse(kAccount);
  const d::Mailbox mb = upsert_inbox();
  // The parts count from 0: the plain text is part 0 and the PDF is part 1. Its base64 runs over
  // two lines, so the decoder has to carry on across the line break.
  const std::string raw =
      "From: ann@example.invalid\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "The figures are attached.\r\n--b\r\nContent-Type: application/pdf; name=q.pdf\r\n"
      "Content-Disposition: attachment; filename=q.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0x\r\nLjQK\r\n--b--\r\n";
  d::Message m;
  m.id = d::MessageId{account, "m1"};
  m.account_id = account;
  m.provider_message_id = "m1";
  m.mailbox_ids = {mb.id};
  m.received_at = d::timestamp_from_unix(1'700'000'000);
  m.raw_rfc822 = d::Bytes(raw.begin(), raw.end());
  m.body_plain = "The figures are attached.";
  ok("upsertMessages", "{\"messages\":" + tovrin_wire::to_json(std::vector<d::Message>{m}) + "}");
  // The file is named by its descriptor number. The test opens it and closes it, and the store
  // only writes to it.
  const auto payload = [](const char* message, int part, int fd) {
    return "{\"messageId\":{\"accountId\":\"" + std::string(kAccount) + "\",\"providerMessageId\":\"" + message +
           "\"},\"partIndex\":" + std::to_string(part) + ",\"fd\":" + std::to_string(fd) + "}";
  };
  const auto file = dir_ / "q.pdf";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Eight characters of base64 give 6 bytes and the four on the next line give 3, so 9 bytes are
  // written.
  EXPECT_EQ(ok("writeSourcePart", payload("m1", 1, fd)), "9");
  // The message has no part 5, and the next call names a message that is not stored. Both answer
  // null.
  EXPECT_EQ(ok("writeSourcePart", payload("m1", 5, fd)), "null");
  EXPECT_EQ(ok("writeSourcePart", payload("gone", 1, fd)), "null");
  ::close(fd);
  std::ifstream in(file, std::ios::binary);
  // Exactly the 9 bytes of the first call, so the two calls that answered null added nothing.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "%PDF-1.4\n");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // An open descriptor that is no regular file, a negative number, and a number that is not open
  // in this process.
  for (const int refused : {pipe_ends[1], -1, 987654}) {
    SCOPED_TRACE(refused);
    EXPECT_NE(invoke("writeSourcePart", payload("m1", 1, refused)).code, 0);
  }
  ::close(pipe_ends[1]);
  char byte = 0;
  // The write end is closed by now, so reading an empty pipe returns 0 at once where it would
  // otherwise wait. A byte that had been written would make it return 1.
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0) << "a byte reached a pipe";
  ::close(pipe_ends[0]);
}

// Reading a message's text reads no large source at all (SQLite would hold the whole of it to
// hand it over); a small source its bodies are read from is still read for them.
TEST_F(StoreHandleTest, AMessagesTextReadsALargeSourceNotAtAll) {
  upsert_account();
  const d::AccountId account = d::AccountId::parse(kAccount);
  const d::Mailbox mb = upsert_inbox();
  // The large source holds about 3 MiB and the small one about 8 KiB. Only the large one is held
  // to the memory limit at the end.
  const struct {
    const char* id;
    std::size_t attachment;
  } cases[] = {{"large", 3u << 20}, {"small", 8u << 10}};
  for (const auto& c : cases) {
    std::string raw =
        "From: ann@example.invalid\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "The figures are attached.\r\n--b\r\nContent-Type: application/octet-stream; name=report.bin\r\n"
        "Content-Disposition: attachment; filename=report.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // A line is 76 characters and a line break, 78 bytes in all. For 8192 bytes the loop runs 106
    // times and adds 8268, the first multiple of 78 that is not below the wanted size.
    for (std::size_t n = 0; n < c.attachment; n += 78) raw += std::string(76, 'Q') + "\r\n";
    raw += "--b--\r\n";
    d::Message m;
    m.id = d::MessageId{account, c.id};
    m.account_id = account;
    m.provider_message_id = c.id;
    m.mailbox_ids = {mb.id};
    m.subject = "Report";
    m.received_at = d::timestamp_from_unix(1'700'000'000);
    m.raw_rfc822 = d::Bytes(raw.begin(), raw.end());
    m.body_plain = "The figures are attached.";
    ok("upsertMessages", "{\"messages\":" + tovrin_wire::to_json(std::vector<d::Message>{m}) + "}");
  }
  // A fresh handle: nothing of the file in its page cache.
  release(handle_);
  handle_ = open(path_);
  ASSERT_NE(handle_, nullptr);
  for (const auto& c : cases) {
    const std::string id = "{\"messageId\":{\"accountId\":\"" + std::string(kAccount) +
                           "\",\"providerMessageId\":\"" + c.id + "\"}}";
    const sqlite3_int64 before = sqlite3_memory_used();
    // Sets the peak back to the present use, so the next reading covers only what happens from
    // here on. Nothing but the text load may stand between the two readings.
    sqlite3_memory_highwater(1);
    const auto text = tovrin_wire::from_json<d::Message>(ok("loadMessageText", id));
    const sqlite3_int64 held = sqlite3_memory_highwater(0) - before;
    // The whole message is loaded after the peak has been read, because it does bring in the
    // source.
    const auto whole = tovrin_wire::from_json<d::Message>(ok("loadMessage", id));
    EXPECT_EQ(text.body_plain, whole.body_plain) << c.id;
    // Stops the test here if there is no body, since the next line reads through the optional.
    ASSERT_TRUE(text.body_plain) << c.id;
    EXPECT_NE(text.body_plain->find("The figures are attached."), std::string::npos) << c.id;
    EXPECT_FALSE(text.raw_rfc822.has_value()) << c.id;
    // The source is left out of the answer, but the flag still says that the store holds a body
    // for this message.
    EXPECT_TRUE(text.store_has_body_payload) << c.id;
    ASSERT_EQ(text.attachments.size(), whole.attachments.size()) << c.id;
    // The bound is 512 KiB against a source of 3 MiB, so holding even a fifth of it would fail.
    // The small source is allowed to be read and has no bound.
    if (c.attachment > (1u << 20)) {
      EXPECT_LT(held, 512 * 1024) << "SQLite held " << held << " bytes to read the text of a 3 MB message";
    }
  }
}

// What a search for invitations reads: a message's source only where it names a calendar (a
// calendar part's type, in any case, or a calendar's text) and its bodies only where they hold
// a calendar's text; never an attachment's data.
TEST_F(StoreHandleTest, AMessagesCalendarMaterialIsOnlyWhatCanHoldACalendar) {
  upsert_account();
  const d::AccountId account = d::AccountId::parse(kAccount);
  const d::Mailbox mb = upsert_inbox();
  const std::string head = "From: ann@example.invalid\r\nSubject: Plan\r\nMIME-Version: 1.0\r\n";
  // Ends just inside a second part, so a case adds that part's headers and content and the closing
  // boundary where it wants one.
  const std::string multipart = head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                       "Content-Type: text/plain\r\n\r\nHello.\r\n--b\r\n";
  const std::string calendar = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
  const std::string data(300 * 1024, 'Q');
  // source and body say what the answer must carry. A body encoded in base64 shows no calendar
  // words in its source, so there the source is left out and the decoded body is answered. A case
  // with a calendar part and the body "Hello." is the other way round.
  const struct {
    const char* name;
    std::string raw;
    std::optional<std::string> plain;
    bool source, body;
  } cases[] = {
      {"a base64 calendar part", multipart + "Content-Type: TEXT/Calendar; method=REQUEST\r\n"
                                             "Content-Transfer-Encoding: base64\r\n\r\nQkVHSU46VkNBTEVOREFS\r\n--b--\r\n",
       "Hello.", true, false},
      {"an application/ics part", multipart + "Content-Type: Application/ICS; name=a.ics\r\n\r\n" + calendar + "--b--\r\n",
       "Hello.", true, false},
      {"a calendar's text in a part of another type",
       multipart + "Content-Type: application/octet-stream; name=a.txt\r\n\r\nBegin:VCalendar\r\n--b--\r\n", "Hello.",
       true, false},
      {"a calendar's text in an encoded body", head + "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                                  "QkVHSU46VkNBTEVOREFSDQpNRVRIT0Q6UkVRVUVTVA0KRU5EOlZDQUxFTkRBUg0K\r\n",
       calendar, false, true},
      {"a calendar's text in a body without a source", "", calendar, false, true},
      {"a calendar's type as the source's last bytes", multipart + "Content-Type: text/CALENDAR", "Hello.", true, false},
      {"a calendar's type among near misses", multipart + "Content-Type: text/calenda\r\nContent-Type: ext/calendar; "
                                                       "text/calendaR\x80text/calendax\r\n--b--\r\n",
       "BEGIN:VCALENDA BEGIN VCALENDAR", true, false},
      {"only near misses", multipart + "Content-Type: text/calenda\r\napplication/ic\r\nbegin:vcalenda\r\n--b--\r\n",
       "BEGIN:VCALENDA", false, false},
      {"nothing of a calendar", multipart + "Content-Type: application/octet-stream; name=a.bin\r\n"
                                            "Content-Transfer-Encoding: base64\r\n\r\n" + data + "\r\n--b--\r\n",
       "Hello.", false, false},
  };
  std::vector<d::Message> messages;
  std::string ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    d::Message m;
    m.account_id = account;
    m.provider_message_id = "m" + std::to_string(i);
    m.id = d::MessageId{account, m.provider_message_id};
    m.mailbox_ids = {mb.id};
    m.subject = "Plan";
    m.received_at = d::timestamp_from_unix(1'700'000'000 + static_cast<std::int64_t>(i));
    // An empty raw text leaves the source absent instead of storing an empty one.
    if (!cases[i].raw.empty()) m.raw_rfc822 = d::Bytes(cases[i].raw.begin(), cases[i].raw.end());
    m.body_plain = cases[i].plain;
    d::MessageAttachment a;
    a.filename = "a.bin";
    a.mime_type = "application/octet-stream";
    // Every message carries 300 KiB of attachment data, so a single one that slipped into the
    // answer would pass the 16384 limit by far.
    a.data_base64 = data;
    m.attachments = {a};
    messages.push_back(m);
    // The comma goes in front of each identity but the first, which keeps the JSON array valid.
    ids += std::string(ids.empty() ? "" : ",") + "{\"accountId\":\"" + kAccount + "\",\"providerMessageId\":\"" +
           m.provider_message_id + "\"}";
  }
  ok("upsertMessages", "{\"messages\":" + tovrin_wire::to_json(messages) + "}");
  const auto answer = ok("loadMessagesCalendarMaterial", "{\"messageIds\":[" + ids + "]}");
  EXPECT_LT(answer.size(), 16384u) << "an attachment's data or a source that names no calendar was answered";
  const auto map = nlohmann::json::parse(answer);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto key = std::string(kAccount) + ":m" + std::to_string(i);
    // Messages with nothing of a calendar are in the answer too, only without source and body.
    ASSERT_TRUE(map.contains(key));
    // Each entry is written out as text again, so the same reader that handles whole messages can
    // parse it.
    const auto m = tovrin_wire::from_json<d::Message>(map[key].dump());
    EXPECT_EQ(m.raw_rfc822.has_value(), cases[i].source);
    EXPECT_EQ(m.body_plain.has_value(), cases[i].body);
    if (cases[i].body) {
      EXPECT_NE(m.body_plain->find("BEGIN:VCALENDAR"), std::string::npos);
    }
    // Subject and attachment names stay in every case, so a caller can rely on them even where the
    // source and the body are left out.
    EXPECT_EQ(m.subject, "Plan");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_FALSE(m.attachments[0].data_base64.has_value());
  }
}

// The handles have separate connections, and what the first has committed is there for the second,
// opened afterwards.
TEST_F(StoreHandleTest, TwoHandlesOnOneFileSeeEachOther) {
  upsert_account();
  TovrinHandle second = open(path_);
  ASSERT_NE(second, nullptr);
  auto st = fresh_status();
  // The only reference goes straight into the method, which uses it up and so closes the second
  // handle. A release after it would be one too many.
  auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_list_accounts_json)(second, &st);
  EXPECT_NE(outcome_of(st, r).text.find(kAccount), std::string::npos);
}

}  // namespace
