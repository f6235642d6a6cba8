// CoreSyncSession through the real shared library, without a server: construction, the
// answers that need no server, and the faults of every operation.
#include <nlohmann/json.hpp>

#include "message_record.hpp"
#include "session_host.hpp"

using namespace tovrin_ffi_test;
using nlohmann::json;

namespace {

constexpr const char* kAccount = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// No row exists for this account until the queue test adds one, yet a session built for it still
// answers hydration of stored messages.
constexpr const char* kOther = "00000000-0000-4000-8000-000000000001";

std::string account_json(const std::string& id, const std::string& type) {
  return json{{"id", id},
              {"displayName", "Test"},
              {"senderDisplayName", nullptr},
              {"emailAddress", "tester@example.org"},
              {"providerType", type},
              {"authType", "usernamePassword"},
              {"defaultColorHex", nullptr},
              {"debugVerboseConnection", false},
              {"delegatedMailboxOwnerEmail", nullptr},
              {"sortOrder", 0},
              {"createdAt", "2026-12-01T00:00:00Z"},
              {"updatedAt", "2026-12-01T00:00:00Z"}}
      .dump();
}

// The next run time lies in the past, so an operation is due as soon as it is queued.
std::string mail_op(const std::string& id, const std::string& account, const std::string& created_at,
                    int attempts = 0) {
  // The payload is dumped to text and then placed as a string in the outer object, where the
  // second dump escapes its quotes. Nesting the object itself would change the type of
  // payloadJSON.
  json payload = {{"messageId", {{"accountId", account}, {"providerMessageId", "INBOX:1"}}}, {"flags", {"read"}}};
  return json{{"id", id},
              {"accountId", account},
              {"type", "updateFlags"},
              {"payloadJSON", payload.dump()},
              {"attempts", attempts},
              {"nextRunAt", "2020-01-01T00:00:00Z"},
              {"lastError", nullptr},
              {"createdAt", created_at},
              {"dedupKey", nullptr}}
      .dump();
}

class SyncSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is registered and the host cleared before a session exists, because sessions ask
    // the host for settings and secrets and would otherwise meet what an earlier test left there.
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kSessionHostTable);
    SessionHost::get().reset();
    store = std::make_unique<StoreHandle>(path);
    store->invoke("upsertAccount", account_json(kAccount, "imapSmtp"));
  }
  // The account's provider can be built (nothing listens on the port).
  void configure_unreachable_server() {
    std::lock_guard lock(SessionHost::get().mu);
    SessionHost::get().configs["imap"] = R"({"host":"127.0.0.1","port":9,"username":"tester"})";
    SessionHost::get().secrets["imap_password"] = "secret";
  }

  // Declaration order matters: path is made from dir, and members are destroyed in reverse, so the
  // store handle goes before the folder that holds its file.
  TestFolder dir;
  std::string path = dir.file("mail.sqlite");
  std::unique_ptr<StoreHandle> store;
};

TEST_F(SyncSessionTest, ConstructionChecksPathThenAccountThenProviderType) {
  struct Case {
    std::string path, account, type;
    int index;
    std::string text_start;
  };
  // Several cases carry more than one fault, to show which check wins. The first has a bad path,
  // account and type and reports index 1; the third has a bad account and type and reports the
  // account. Type names are matched by case, so Gmail fails where gmail passes.
  const std::vector<Case> cases = {
      {dir.file("missing/folder/db.sqlite"), "abc", "imap", 1, "sqlite: "},
      {"", kAccount, "imapSmtp", 1, "store path is empty"},
      {path, "abc", "Gmail", 2, "UUID parsing failed: "},
      {path, kAccount, "imap", 2, "unknown variant `imap`"},
      {path, kAccount, "Gmail", 2, "unknown variant `Gmail`"},
      {path, kAccount, "gmail\"", 2, ""},
  };
  // Incremented before use, so the cases get 11 to 16. With a new handle per case, the last freed
  // one cannot match because of an earlier case.
  uint64_t callback = 10;
  for (const auto& c : cases) {
    SyncSession s(c.path, c.account, c.type, ++callback);
    EXPECT_FALSE(s.ok()) << c.type;
    EXPECT_EQ(s.construction.code, 1) << c.type;
    EXPECT_EQ(s.construction.index, c.index) << c.type << ": " << s.construction.text;
    // rfind from position 0 can match at the start alone, so this is a prefix test. The empty text
    // of the last case matches whatever came back and leaves code and index as its checks.
    EXPECT_EQ(s.construction.text.rfind(c.text_start, 0), 0u) << s.construction.text;
    // The application's callback handle is released on failure.
    std::lock_guard lock(SessionHost::get().mu);
    EXPECT_EQ(SessionHost::get().freed.back(), callback);
  }
  for (const char* type : {"microsoftGraph", "gmail", "imapSmtp", "exchangeEws"}) {
    // The account id is accepted in braces too. The stored row says imapSmtp for all four types,
    // so construction does not compare the type with the store.
    SyncSession s(path, std::string("{") + kAccount + "}", type);
    EXPECT_TRUE(s.ok()) << type << ": " << s.construction.text;
  }
}

TEST_F(SyncSessionTest, HydrationAnswersReadyAndLocalCopiesWithoutAProvider) {
  SyncSession s(path, kAccount, "imapSmtp");
  ASSERT_TRUE(s.ok());
  const auto ready = message_record(kAccount, "INBOX", "INBOX:1", true);
  auto outbox = message_record(kAccount, "local-outbox", "local-1", false);
  store->invoke("upsertMessage", ready.dump());
  store->invoke("upsertMessage", outbox.dump());
  // Ready copies come back as stored, whatever account the session belongs to.
  SyncSession other(path, kOther, "gmail");
  // Pointers, because a braced list of sessions would copy them.
  for (const auto* session : {&s, &other}) {
    auto r = session->hydrate(message_id_json(kAccount, "INBOX:1"));
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(json::parse(r.text), json::parse(store->invoke("loadMessage", R"({"messageId":)" +
                                                                              message_id_json(kAccount, "INBOX:1") + "}")));
  }
  auto local = s.hydrate(message_id_json(kAccount, "local-1"));
  ASSERT_EQ(local.code, 0) << local.text;
  // The local-outbox copy is not ready either, but it is returned as it stands, body still null,
  // without asking for a provider.
  EXPECT_EQ(json::parse(local.text)["bodyPlain"], nullptr);

  // Not ready, and no provider can be built: nothing is written.
  store->invoke("upsertMessage", message_record(kAccount, "INBOX", "INBOX:2", false).dump());
  auto stub = s.hydrate(message_id_json(kAccount, "INBOX:2"));
  EXPECT_EQ(stub.code, 1);
  EXPECT_EQ(stub.index, 3);
  EXPECT_EQ(stub.text, "provider: no provider");
  auto missing = s.hydrate(message_id_json(kAccount, "INBOX:99"));
  EXPECT_EQ(missing.text, "provider: no provider");

  // The same session goes on: the earlier failure to build a provider is not remembered. With a
  // provider at hand, the unknown id now fails at the store lookup instead.
  configure_unreachable_server();
  missing = s.hydrate(message_id_json(kAccount, "INBOX:99"));
  EXPECT_EQ(missing.index, 3);
  EXPECT_EQ(missing.text, "provider: message not in store");
  // The server cannot be reached: a provider failure, the stored stub unchanged.
  stub = s.hydrate(message_id_json(kAccount, "INBOX:2"));
  EXPECT_EQ(stub.index, 3);
  EXPECT_EQ(stub.text.rfind("provider: ", 0), 0u) << stub.text;
  EXPECT_NE(stub.text, "provider: no provider");

  auto bad = s.hydrate("{\"accountId\":1}");
  EXPECT_EQ(bad.index, 2);
  EXPECT_NE(bad.text.find("line 1"), std::string::npos) << bad.text;
}

TEST_F(SyncSessionTest, MailboxRefreshFaults) {
  SyncSession s(path, kAccount, "imapSmtp");
  ASSERT_TRUE(s.ok());
  // No provider can be built here, so index 2 shows that the account in the argument is checked
  // before the provider is needed.
  auto other = s.refresh_mailbox(mailbox_id_json(kOther, "INBOX"));
  EXPECT_EQ(other.index, 2);
  EXPECT_EQ(other.text, "mailbox accountId mismatch");
  auto malformed = s.refresh_mailbox("[1]");
  EXPECT_EQ(malformed.index, 2);
  auto no_provider = s.refresh_mailbox(mailbox_id_json(kAccount, "INBOX"));
  EXPECT_EQ(no_provider.index, 3);
  EXPECT_EQ(no_provider.text, "provider: no provider");

  // The folder list reports the build error's own text.
  auto folders = s.refresh_mailboxes();
  EXPECT_EQ(folders.index, 3);
  EXPECT_EQ(folders.text, "missing config key imap");
  // This test gives the host no Graph token, so the build fails at sign-in rather than at a
  // missing config key.
  SyncSession graph(path, kAccount, "microsoftGraph");
  folders = graph.refresh_mailboxes();
  EXPECT_EQ(folders.index, 3);
  EXPECT_EQ(folders.text, "Sign in failed or expired. Reconnect this account in Settings.");
}

TEST_F(SyncSessionTest, QueueWithoutAProviderLeavesOperationsAsTheyWere) {
  SyncSession s(path, kAccount, "imapSmtp");
  ASSERT_TRUE(s.ok());
  // With nothing queued no provider is needed, so both calls succeed although none could be built.
  auto drained = s.drain();
  EXPECT_EQ(drained.code, 0) << drained.text;
  auto once = s.process_once();
  EXPECT_EQ(once.code, 0);
  EXPECT_EQ(once.text, "0");

  // Another account's operation is none of this session's business.
  store->invoke("upsertAccount", account_json(kOther, "imapSmtp"));
  store->invoke("enqueueMailOp", mail_op("10000000-0000-4000-8000-000000000001", kOther, "2026-12-01T00:00:00Z"));
  EXPECT_EQ(s.drain().code, 0);

  store->invoke("enqueueMailOp", mail_op("10000000-0000-4000-8000-000000000002", kAccount, "2026-12-01T00:00:01Z"));
  // A braced list is evaluated left to right: drain fails first, and process_once must still find
  // the operation and fail in the same way.
  for (const auto& r : {s.drain(), s.process_once()}) {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(r.text, std::string("provider: no provider for account ") + kAccount);
  }
  auto pending = json::parse(store->invoke("fetchAllPendingMailOps", std::string(R"({"accountId":")") + kAccount + "\"}"));
  ASSERT_EQ(pending.size(), 1u);
  // A run that had no provider counts as no attempt and does not move the due time, so the
  // operation stays due.
  EXPECT_EQ(pending[0]["attempts"], 0);
  EXPECT_EQ(pending[0]["nextRunAt"], "2020-01-01T00:00:00Z");
}

TEST_F(SyncSessionTest, ExchangePagingChecksTheAccountKindFirst) {
  SyncSession gmail(path, kAccount, "gmail");
  ASSERT_TRUE(gmail.ok());
  const std::string not_ews = "EWS sync API requires macOS exchangeEws account";
  // The arguments are not valid JSON on purpose: the answer still names the account kind, so that
  // check comes before parsing.
  for (const auto& r : {gmail.list_ews_item_ids("not json"), gmail.sync_ews_page("not json", std::nullopt),
                        gmail.sync_ews_hierarchy(std::string("state"))}) {
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(r.text, not_ews);
  }
  SyncSession ews(path, kAccount, "exchangeEws");
  ASSERT_TRUE(ews.ok());
  auto malformed = ews.sync_ews_page("not json", std::string(""));
  EXPECT_EQ(malformed.index, 2);
  EXPECT_NE(malformed.text, not_ews);
  // Without Exchange settings: the provider cannot be built, nothing is sent.
  const auto inbox = mailbox_id_json(kAccount, "ewsdf:inbox");
  for (const auto& r : {ews.list_ews_item_ids(inbox), ews.sync_ews_page(inbox, std::nullopt),
                        ews.sync_ews_hierarchy(std::nullopt)}) {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(r.text, "missing config key ews");
  }
  {
    // The block releases the host's lock before the next session call, which makes the library ask
    // the host for this config.
    std::lock_guard lock(SessionHost::get().mu);
    SessionHost::get().configs["ews"] = R"({"username":"tester"})";
  }
  // Settings are added one at a time, so each answer below names the next thing that is lacking:
  // first the address, then the folder, then the password.
  EXPECT_EQ(ews.sync_ews_hierarchy(std::nullopt).text, "missing ewsUrl");
  {
    std::lock_guard lock(SessionHost::get().mu);
    SessionHost::get().configs["ews"] = R"({"ewsUrl":"https://mail.example.org/EWS/Exchange.asmx","username":"tester"})";
  }
  // A folder named with neither prefix is unknown to a fresh provider; checked before any request.
  auto unknown = ews.sync_ews_page(mailbox_id_json(kAccount, "AAMkAD"), std::nullopt);
  EXPECT_EQ(unknown.index, 3);
  EXPECT_EQ(unknown.text, "EWS: unknown mailbox (folder map)");
  // No password: sign-in fails before the host is asked to post anything.
  auto no_secret = ews.sync_ews_page(inbox, std::nullopt);
  EXPECT_EQ(no_secret.index, 3);
  EXPECT_EQ(no_secret.text, "Sign in failed or expired. Reconnect this account in Settings.");
}

TEST_F(SyncSessionTest, HandlesAreCountedAndNullIsACaughtFault) {
  SyncSession s(path, kAccount, "imapSmtp");
  ASSERT_TRUE(s.ok());
  auto st = fresh_status();
  // A null handle is reported as code 2 in the call status, for the free function and for a method
  // alike, instead of crashing the process.
  CORE_FN(tovrin_core_fn_free_core_sync_session)(nullptr, &st);
  EXPECT_EQ(outcome_of(st).code, 2);
  auto answer = CORE_FN(tovrin_core_fn_method_core_sync_session_drain_mail_op_queue)(nullptr, &st);
  EXPECT_EQ(outcome_of(st, answer).code, 2);
  // Every method consumes its reference; the session stays usable while one is held.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.drain().code, 0);
}

}  // namespace
