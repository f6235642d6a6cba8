// Folder syncs of an IMAP account against a scripted IMAP4rev1 server that behaves as minimal
// servers may: searches answered short, and a selected session told nothing of other clients'
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_fixtures.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_sync/server_reach.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_test/imap_fixture.hpp"
#include "tovrin_test/imap_fixture_config.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;

using tovrin_domain::MessageFlag;
using tovrin_test::ImapFixture;
using nlohmann::json;

// Leaves a scripted server's commands unanswered until the test ends. Declared after the server,
// it lets the held connections go before the server stops.
class Silence {
 public:
  Silence() = default;
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;
  ~Silence() {
    std::lock_guard guard(state_->lock);
    state_->ended = true;
    state_->wake.notify_all();
  }
  // A script holding each command that starts with `held_up` ("" holds every command).
  ImapFixture::Script holding(std::string held_up) const {
    return [state = state_, held_up = std::move(held_up)](
               const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
      if (!command.starts_with(held_up)) return std::nullopt;
      std::unique_lock guard(state->lock);
      state->wake.wait(guard, [&] { return state->ended; });
      return std::nullopt;
    };
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    bool ended = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ScriptedImapSync : public ::testing::Test {
 protected:
  TempStore db;
  AccountId account = db.add_account(ProviderType::imapSmtp);
  MailboxId inbox = db.add_mailbox(account, "INBOX");

  // The providers' "now", moved on by the tests.
  std::shared_ptr<std::chrono::seconds> ahead = std::make_shared<std::chrono::seconds>(0);

  tovrin_providers_imap::ImapMailProvider provider_for(const ImapFixture& server) const {
    tovrin_providers_imap::ImapMailProvider p(tovrin_test::imap_config(server), server.password());
    p.with_clock([ahead = ahead] { return std::chrono::system_clock::now() + *ahead; });
    return p;
  }
  // One run of the folder's sync, as a poll or a refresh makes it.
  // `bodies`: how many bodies the run may fetch.
  MailboxSyncBatch run(const ImapFixture& server, std::uint32_t bodies = 0) {
    return run_mailbox_fetch_pipeline(nullptr, db.store(), provider_for(server), inbox, bodies,
                                      ProviderType::imapSmtp);
  }
  // Runs until a run lists nothing more (bounded).
  void run_until_listed(const ImapFixture& server) {
    for (int i = 0; i < 30; ++i) {
      const auto batch = run(server);
      if (!batch.outcome.had_changes && batch.outcome.pending_hydrate_count == 0) return;
    }
    ADD_FAILURE() << "the folder's sync never came to rest";
  }
  bool has(std::uint32_t uid, MessageFlag flag) {
    const auto m = db.store().load_message(MessageId{account, "INBOX:" + std::to_string(uid)});
    return m && std::count(m->flags.begin(), m->flags.end(), flag) == 1;
  }
  bool is_read(std::uint32_t uid) { return has(uid, MessageFlag::read); }
  bool is_starred(std::uint32_t uid) { return has(uid, MessageFlag::starred); }
};

// A delete the server keeps refusing to tell the marks for (UID SEARCH DELETED answered NO) is
// given up after its tries, and takes its own \Deleted mark back: none is left that would look like
// another program's to a later run and hold up every removal in the folder.
TEST_F(ScriptedImapSync, AGivenUpDeleteTakesItsMarkBack) {
  ImapFixture server;
  server.add_messages("INBOX", 3);
  server.script([&](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
    if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
      server.set_flags("INBOX", 2, {"\\Deleted"});
      return ImapFixture::Reply{};
    }
    if (command == "UID STORE 2 -FLAGS.SILENT (\\Deleted)") {
      server.set_flags("INBOX", 2, {});
      return ImapFixture::Reply{};
    }
    if (command == "UID SEARCH DELETED") return ImapFixture::Reply{"", "NO"};
    return std::nullopt;
  });
  db.queue_op(account, tovrin_domain::MailOpType::deleteMessage, R"({"messageId":"INBOX:2","permanent":true})");
  auto provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(server));
  auto lookup = [provider](const AccountId&) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
    return provider;
  };
  for (int pass = 0; pass < 40 && !db.store().fetch_pending_mail_ops_for_account(account).empty(); ++pass) {
    auto store = tovrin_store::MailStore::open(db.path());
    const auto later = std::chrono::seconds(400 * pass);
    store.set_clock([later] { return std::chrono::system_clock::now() + later; });
    mail_op::MailOpReconciliationService service(std::move(store), lookup,
                                                 std::make_shared<mail_op::DefaultMailOpExecutor>());
    service.drain_mail_op_queue_for_account(account);
  }
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(account).empty());
  const auto commands = server.commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "UID STORE 2 -FLAGS.SILENT (\\Deleted)"), commands.end());
  EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 2, 3}));
  // Another delete in the folder is not held up by a mark of ours.
  std::atomic<bool> expunged{false};
  server.script([&](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
    if (command == "UID STORE 3 +FLAGS (\\Deleted)") {
      server.set_flags("INBOX", 3, {"\\Deleted"});
      return ImapFixture::Reply{};
    }
    if (command == "EXPUNGE") {
      server.expunge("INBOX", 3);
      expunged = true;
      return ImapFixture::Reply{"* 3 EXPUNGE\r\n"};
    }
    if (expunged && command == "UID FETCH 3 (UID FLAGS)") return ImapFixture::Reply{};
    if (expunged && command == "UID SEARCH UID 3") return ImapFixture::Reply{"* SEARCH\r\n"};
    return std::nullopt;
  });
  EXPECT_NO_THROW(provider_for(server).delete_message(MessageId{account, "INBOX:3"}));
  EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 2}));
}

// A delete that waits on the server stays queued with the reason the person is told: another
// program's deletion marks, or the server refusing to say which messages are marked. Only the
// first waits for as long as the marks stay without counting as a failed try.
TEST_F(ScriptedImapSync, AWaitingDeleteKeepsItsReasonWithTheChange) {
  struct Case {
    const char* name;
    bool search_refused;
    const char* reason;
    int attempts;
  };
  for (const Case& c : {Case{"another program's mark", false, "another mail program has marked messages", 0},
                        Case{"marks not told", true, "the server refused to say which messages are marked", 1}}) {
    ImapFixture server;
    server.add_messages("INBOX", 3);
    if (!c.search_refused) server.set_flags("INBOX", 1, {"\\Deleted"});
    server.script([&](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
      if (command == "UID STORE 2 +FLAGS (\\Deleted)") {
        server.set_flags("INBOX", 2, {"\\Deleted"});
        return ImapFixture::Reply{};
      }
      if (c.search_refused && command == "UID SEARCH DELETED") return ImapFixture::Reply{"", "NO"};
      return std::nullopt;
    });
    db.queue_op(account, tovrin_domain::MailOpType::deleteMessage,
                                R"({"messageId":"INBOX:2","mailboxId":{"accountId":")" + account.to_string() +
                    R"(","providerMailboxId":"INBOX"},"permanent":true})");
    auto provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(server));
    auto lookup = [provider](const AccountId&) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
      return provider;
    };
    mail_op::MailOpReconciliationService service(tovrin_store::MailStore::open(db.path()), lookup,
                                                 std::make_shared<mail_op::DefaultMailOpExecutor>());
    service.drain_mail_op_queue_for_account(account);
    const auto pending = db.store().fetch_pending_mail_ops_for_account(account);
    ASSERT_EQ(pending.size(), 1u) << c.name;
    ASSERT_TRUE(pending[0].last_error) << c.name;
    EXPECT_NE(pending[0].last_error->find(c.reason), std::string::npos) << c.name << ": " << *pending[0].last_error;
    EXPECT_EQ(pending[0].attempts, c.attempts) << c.name;
    EXPECT_EQ(server.uids("INBOX"), (std::vector<std::uint32_t>{1, 2, 3})) << c.name;
    db.store().mark_mail_op_completed(pending[0].id);
  }
}

// A folder of 2,000 on a server whose searches above a position answer wrong is listed whole,
// and its new mail arrives.
TEST_F(ScriptedImapSync, AFolderIsListedWholeAndNewMailArrivesWhateverTheSearchesAnswer) {
  ImapFixture server;
  server.add_messages("INBOX", 2000);
  server.answer({"UID SEARCH OR UID", {}, "BAD"});
  server.answer({"UID SEARCH UID 201:*", {"* SEARCH"}});
  run_until_listed(server);
  EXPECT_EQ(db.stored_ids(inbox).size(), 2000u);
  EXPECT_EQ(db.store().search_messages(account, "Message 1234", 10).size(), 1u);

  server.answer({"UID SEARCH UID 2001:*", {"* SEARCH"}});
  server.add_message("INBOX");
  const auto batch = run(server, 24);
  EXPECT_TRUE(batch.outcome.had_changes);
  EXPECT_EQ(db.stored_ids(inbox).size(), 2001u);
  // Listed and its body fetched in the same run.
  const auto complete = db.complete_ids(inbox);
  EXPECT_NE(std::find(complete.begin(), complete.end(), "INBOX:2001"), complete.end());
  const auto fetched = db.store().load_message(MessageId{account, "INBOX:2001"});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->body_plain.value_or(""), "Body 2001\r\n");

  // A server none of whose answers names its new mail: the refresh fails and says so, and the
  // folder's position stays for the next run.
  server.answer({"UID SEARCH UID 2002:*", {"* SEARCH"}});
  server.answer({"UID FETCH 2002:* (UID)", {}});
  server.answer({"UID SEARCH ALL", {"* SEARCH 1"}});
  server.add_message("INBOX");
  const auto position = db.store().load_sync_token(inbox);
  try {
    run(server);
    ADD_FAILURE() << "a refresh that could not list the new mail answered success";
  } catch (const SyncError& e) {
    EXPECT_NE(std::string(e.what()).find("did not list all the messages"), std::string::npos) << e.what();
  }
  EXPECT_EQ(db.store().load_sync_token(inbox), position);
}

// Other clients' read marks and expunges reach the store from a server that tells a selected
// session nothing of them, anywhere in the folder, not only among its newest mail.
TEST_F(ScriptedImapSync, OtherClientsChangesArriveFromAServerThatTellsASelectedSessionNothing) {
  ImapFixture::Options options;
  options.tells_selected_sessions = false;
  ImapFixture server(options);
  server.add_messages("INBOX", 450);
  run_until_listed(server);
  ASSERT_EQ(db.stored_ids(inbox).size(), 450u);
  ASSERT_FALSE(is_read(3));

  // Another client reads the oldest and a newest message, stars them, expunges two.
  server.set_flags("INBOX", 3, {"\\Seen", "\\Flagged"});
  server.set_flags("INBOX", 449, {"\\Seen", "\\Flagged"});
  server.expunge("INBOX", 2);
  server.expunge("INBOX", 448);
  server.add_message("INBOX");
  run_until_listed(server);
  EXPECT_TRUE(is_read(3));
  EXPECT_TRUE(is_read(449));
  EXPECT_TRUE(is_starred(3));
  EXPECT_TRUE(is_starred(449));
  EXPECT_FALSE(is_starred(4));
  EXPECT_FALSE(db.store().load_message(MessageId{account, "INBOX:2"}).has_value());
  EXPECT_FALSE(db.store().load_message(MessageId{account, "INBOX:448"}).has_value());
  EXPECT_TRUE(db.store().load_message(MessageId{account, "INBOX:451"}).has_value());
  EXPECT_EQ(db.stored_ids(inbox).size(), 449u);

  // A flag changed on older mail alone, nothing else: the newest mail is looked at every run,
  // the whole folder again within minutes.
  server.set_flags("INBOX", 3, {});
  server.set_flags("INBOX", 446, {"\\Seen"});
  run(server);
  EXPECT_TRUE(is_read(446));
  EXPECT_TRUE(is_read(3));
  *ahead = std::chrono::minutes(6);
  run(server);
  EXPECT_FALSE(is_read(3));
  EXPECT_FALSE(is_starred(3));
  EXPECT_TRUE(is_read(446));
}

// Searches of the listed mail answered short (naming few of the messages, all as unread) remove
// nothing here and change no read mark: the messages' own answers decide, and an expunge and a
// read mark made elsewhere still arrive.
TEST_F(ScriptedImapSync, ListedMailASearchLeavesOutStaysAndKeepsItsReadMarks) {
  ImapFixture server;
  server.add_messages("INBOX", 10);
  server.set_flags("INBOX", 6, {"\\Seen"});
  run_until_listed(server);
  ASSERT_EQ(db.stored_ids(inbox).size(), 10u);
  ASSERT_TRUE(is_read(6));

  server.answer({"UID SEARCH UID 1:10", {"* SEARCH 1 2 3"}, "OK", 2});  // both searches of one look
  server.expunge("INBOX", 5);
  server.set_flags("INBOX", 7, {"\\Seen"});
  run(server);
  EXPECT_EQ(db.stored_ids(inbox).size(), 9u);
  EXPECT_FALSE(db.store().load_message(MessageId{account, "INBOX:5"}).has_value());
  EXPECT_TRUE(is_read(6));
  EXPECT_TRUE(is_read(7));
  for (std::uint32_t uid : {1u, 2u, 3u, 4u, 8u, 9u, 10u}) EXPECT_FALSE(is_read(uid)) << uid;

  // Searches that name none of them.
  server.answer({"UID SEARCH UID 1:10", {"* SEARCH"}});
  server.expunge("INBOX", 10);
  run(server);
  EXPECT_EQ(db.stored_ids(inbox).size(), 8u);
  EXPECT_TRUE(is_read(7));
  EXPECT_FALSE(is_read(8));
}

// A run that could not look at the mail listed before (the server refuses the search) says so in
// a sentence, the store left as it was; one that brought new mail shows it, and the next says so.
TEST_F(ScriptedImapSync, ARunThatCouldNotLookAtTheListedMailSaysSo) {
  ImapFixture server;
  server.add_messages("INBOX", 10);
  run_until_listed(server);
  ASSERT_EQ(db.stored_ids(inbox).size(), 10u);

  server.answer({"UID SEARCH UID 1:", {}, "BAD"});
  server.expunge("INBOX", 4);
  const auto refused = [&] {
    try {
      run(server);
    } catch (const SyncError& e) {
      return std::string(e.what());
    }
    return std::string("answered success");
  };
  EXPECT_NE(refused().find("did not answer what became of this folder's messages"), std::string::npos);
  EXPECT_EQ(db.stored_ids(inbox).size(), 10u);

  server.add_message("INBOX");
  const auto batch = run(server);
  EXPECT_TRUE(batch.outcome.had_changes);
  EXPECT_TRUE(db.store().load_message(MessageId{account, "INBOX:11"}).has_value());
  EXPECT_NE(refused().find("did not answer what became of this folder's messages"), std::string::npos);
}

// The account's provider as the sync engine builds it, on the scripted server; counts the folder
// listings asked.
struct ScriptedFactory : MailProviderFactory {
  std::shared_ptr<tovrin_providers_imap::ImapMailProvider> provider;
  std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId&, ProviderType) override {
    return provider;
  }
  std::unique_ptr<EwsMailboxPagePort> build_ews_page_port(const AccountId&) override {
    throw ProviderError::capability_mismatch("not an Exchange account");
  }
};

// A folder listing that ends in NO after some of its lines, or a complete one that leaves folders
// out while the next names them, takes no folder and no message out of the store; a folder that
// two complete listings leave out goes.
TEST_F(ScriptedImapSync, AShortOrRefusedFolderListingHidesNoFolder) {
  ImapFixture server;
  server.add_folder("Work");
  server.add_folder("Archive");
  server.add_messages("Work", 3);
  server.add_messages("Archive", 2);
  auto factory = std::make_shared<ScriptedFactory>();
  factory->provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(server));
  CoreMailSyncOrchestrator object(db.path(), factory);
  object.configure_json(R"({"accounts":[{"accountId":")" + account.to_string() +
                        R"(","providerType":"imapSmtp","includedInUnified":true}],"mailboxes":[],)"
                        R"("powerProfile":"pluggedIn","platform":"macOs","streamingActiveAccountIds":[],)"
                        R"("directPushActiveAccountIds":[]})");
  const auto execute = [&](const MailboxId& m, bool refresh) {
    return object.execute_work_item_json(write_sync_work_item(SyncWorkItem{account, m, refresh, SyncTrigger::userRefresh}));
  };
  const MailboxId refresh{account, kFolderRefreshMailboxId};
  const MailboxId work{account, "Work"};
  const MailboxId archive{account, "Archive"};
  const auto folders = [&] {
    std::set<std::string> out;
    for (const auto& m : db.store().list_mailboxes(account)) out.insert(m.provider_mailbox_id);
    return out;
  };
  const auto listings = [&] {
    const auto commands = server.commands();
    return std::count(commands.begin(), commands.end(), "LIST \"\" *");
  };
  const std::set<std::string> all{"Archive", "INBOX", "Work"};
  ASSERT_NO_THROW(execute(refresh, true));
  ASSERT_EQ(folders(), all);
  ASSERT_NO_THROW(execute(work, false));
  ASSERT_NO_THROW(execute(archive, false));
  ASSERT_EQ(db.store().list_messages(work).size(), 3u);
  ASSERT_EQ(db.store().list_messages(archive).size(), 2u);
  const auto token = db.store().load_sync_token(work);
  ASSERT_TRUE(token);

  const std::vector<std::string> inbox_only{"* LIST (\\HasNoChildren) \"/\" INBOX"};
  std::atomic<const char*> refusal{nullptr};  // every listing ends so while set
  server.script([&](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
    const char* status = refusal.load();
    if (!status || command != "LIST \"\" *") return std::nullopt;
    return ImapFixture::Reply{inbox_only[0] + "\r\n", status};
  });
  for (const char* status : {"NO", "BAD"}) {
    SCOPED_TRACE(status);
    refusal = status;
    EXPECT_ANY_THROW(execute(refresh, true));
    EXPECT_EQ(folders(), all);
  }
  refusal = nullptr;
  // Complete once without Work and Archive: the second listing names them.
  server.clear_commands();
  server.answer({"LIST", inbox_only, "OK", 1});
  ASSERT_NO_THROW(execute(refresh, true));
  EXPECT_EQ(folders(), all);
  EXPECT_EQ(listings(), 2);
  EXPECT_EQ(db.store().list_messages(work).size(), 3u);
  EXPECT_EQ(db.store().list_messages(archive).size(), 2u);
  EXPECT_EQ(db.store().load_sync_token(work), token);
  // A listing that leaves nothing out is asked once.
  server.clear_commands();
  ASSERT_NO_THROW(execute(refresh, true));
  EXPECT_EQ(listings(), 1);

  // Two complete listings without Archive: it has gone from the server.
  server.answer({"LIST", {inbox_only[0], "* LIST (\\HasNoChildren) \"/\" Work"}, "OK", 2});
  ASSERT_NO_THROW(execute(refresh, true));
  EXPECT_EQ(folders(), (std::set<std::string>{"INBOX", "Work"}));
  EXPECT_EQ(db.store().list_messages(work).size(), 3u);
}

// A hang-up, or an answer the parser refuses (a folder listing, a search, the listed mail's
// envelopes), is told as what it is, not as a server that did not answer in time: the account is
// not marked as unreached, and its next poll connects again at once.
TEST_F(ScriptedImapSync, AHangUpOrAnUnreadableAnswerIsNotTakenForSilence) {
  struct Case {
    const char* name;
    const char* command;  // the command it answers, by its start
    const char* untagged;
    bool hang_up;
    bool folders;  // a folder-list refresh, else the inbox's poll
  };
  const std::vector<Case> cases = {
      {"an unreadable folder listing", "LIST", "* LIST (\\HasNoChildren) \"/\" \"INBOX\r\n", false, true},
      {"an unreadable search", "UID SEARCH", "* SEARCH 1 \"2\r\n", false, false},
      {"unreadable envelopes", "UID FETCH", "* 1 FETCH (UID 1 ENVELOPE (\"x\"\r\n", false, false},
      {"a hang-up at the search", "UID SEARCH", "", true, false},
      {"a hang-up at the listing", "LIST", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImapFixture server;
    server.add_messages("INBOX", 3);
    const std::string answered = c.command;
    const ImapFixture::Reply broken = [&] {
      ImapFixture::Reply r{c.untagged};
      r.hang_up = c.hang_up;
      return r;
    }();
    server.script([answered, broken](const std::string& command,
                                     const std::string&) -> std::optional<ImapFixture::Reply> {
      if (!command.starts_with(answered)) return std::nullopt;
      if (answered == "UID FETCH" && command.find("ENVELOPE") == std::string::npos) return std::nullopt;
      return broken;
    });
    const AccountId a = db.add_account(ProviderType::imapSmtp);
    db.add_mailbox(a, "INBOX");
    auto factory = std::make_shared<ScriptedFactory>();
    factory->provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(server));
    CoreMailSyncOrchestrator object(db.path(), factory);
    object.configure_json(R"({"accounts":[{"accountId":")" + a.to_string() +
                          R"(","providerType":"imapSmtp","includedInUnified":true}],"mailboxes":[],)"
                          R"("powerProfile":"pluggedIn","platform":"macOs","streamingActiveAccountIds":[],)"
                          R"("directPushActiveAccountIds":[]})");
    const MailboxId box{a, c.folders ? std::string(kFolderRefreshMailboxId) : std::string("INBOX")};
    const auto poll = [&] {
      object.execute_work_item_json(write_sync_work_item(SyncWorkItem{a, box, c.folders, SyncTrigger::backgroundPoll}));
    };
    const auto connects = [&] {
      const auto commands = server.commands();
      return std::count(commands.begin(), commands.end(), "<tls>");
    };
    try {
      poll();
      ADD_FAILURE() << "the poll took the broken answer";
    } catch (const SyncBridgeError& e) {
      EXPECT_FALSE(e.server_not_reached()) << e.what();
      EXPECT_NE(std::string(e.what()), std::string(tovrin_domain::kNetworkTimeoutText));
    }
    const auto before = connects();
    EXPECT_THROW(poll(), SyncBridgeError);
    EXPECT_GT(connects(), before);
  }
}

// The queued changes of an account whose server takes the connection and never answers cost one
// connect a pass: the others wait on their own, and another account's change runs in that pass.
TEST_F(ScriptedImapSync, ASilentServerCostsOneConnectAPassAndHoldsNoOtherAccount) {
  ImapFixture::Options quiet;
  quiet.greets = false;
  ImapFixture silent(quiet);
  ImapFixture answering;
  answering.add_messages("INBOX", 3);
  answering.script([](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
    if (command.starts_with("UID STORE 2 ")) return ImapFixture::Reply{};
    return std::nullopt;
  });
  const AccountId other = db.add_account(ProviderType::imapSmtp);
  db.add_mailbox(other, "INBOX");
  for (int uid = 1; uid <= 3; ++uid)
    db.queue_op(account, tovrin_domain::MailOpType::updateFlags,
                R"({"messageId":"INBOX:)" + std::to_string(uid) + R"(","flags":["read"]})");
  db.queue_op(other, tovrin_domain::MailOpType::updateFlags, R"({"messageId":"INBOX:2","flags":["read"]})");
  auto config = tovrin_test::imap_config(silent);
  config.transport.connect_timeout = std::chrono::milliseconds(200);
  auto away = std::make_shared<tovrin_providers_imap::ImapMailProvider>(config, silent.password());
  auto there = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(answering));
  auto lookup = [&](const AccountId& a) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
    if (a == account) return away;
    return there;
  };
  mail_op::MailOpReconciliationService service(tovrin_store::MailStore::open(db.path()), lookup,
                                               std::make_shared<mail_op::DefaultMailOpExecutor>());
  service.process_mail_op_queue_once();
  EXPECT_EQ(silent.connections(), 1u);
  EXPECT_EQ(db.store().fetch_pending_mail_ops_for_account(account).size(), 3u);
  EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(other).empty());
  const auto commands = answering.commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.starts_with("UID STORE 2 "); }));
}

// A host that greets and then leaves a command unanswered (the LOGIN, the SELECT, or the change's
// own STORE) marks its account for the change queue as a silent connect does: each pass connects to
// it once and the other account's change still runs. A try whose command never reached the server
// counts none of the change's tries, so no change is ever given up for such a host; one that timed
// out after the change went out counts as that change's try.
TEST_F(ScriptedImapSync, AHostSilentAfterItsGreetingCostsOneTryAPassAndGivesUpNoChange) {
  struct Case {
    const char* silent_command;
    bool counts_a_try;
  };
  constexpr int kPasses = 3;
  for (const Case& c : {Case{"LOGIN", false}, Case{"SELECT", false}, Case{"UID STORE", true}}) {
    SCOPED_TRACE(c.silent_command);
    ImapFixture silent;
    silent.add_messages("INBOX", 3);
    ImapFixture answering;
    answering.add_messages("INBOX", 3);
    answering.script([](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
      if (command.starts_with("UID STORE 2 ")) return ImapFixture::Reply{};
      return std::nullopt;
    });
    Silence silence;
    silent.script(silence.holding(c.silent_command));

    const AccountId away = db.add_account(ProviderType::imapSmtp);
    const AccountId there = db.add_account(ProviderType::imapSmtp);
    for (const auto& a : {away, there}) db.add_mailbox(a, "INBOX");
    for (int uid = 1; uid <= 3; ++uid)
      db.queue_op(away, tovrin_domain::MailOpType::updateFlags,
                  R"({"messageId":"INBOX:)" + std::to_string(uid) + R"(","flags":["read"]})");
    db.queue_op(there, tovrin_domain::MailOpType::updateFlags, R"({"messageId":"INBOX:2","flags":["read"]})");
    auto config = tovrin_test::imap_config(silent);
    config.transport.io_timeout = std::chrono::milliseconds(1000);
    auto away_provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(config, silent.password());
    auto there_provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(answering));
    auto skew = std::make_shared<std::chrono::seconds>(0);
    const auto pass = [&] {
      auto store = tovrin_store::MailStore::open(db.path());
      store.set_clock([skew] { return std::chrono::system_clock::now() + *skew; });
      mail_op::MailOpReconciliationService service(
          std::move(store),
          [&](const AccountId& a) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
            if (a == away) return away_provider;
            return there_provider;
          },
          std::make_shared<mail_op::DefaultMailOpExecutor>());
      service.process_mail_op_queue_once();
    };
    const auto connects = [&] {
      const auto commands = silent.commands();
      return std::count(commands.begin(), commands.end(), "<tls>");
    };
    const auto tries = [&] {
      int sum = 0;
      for (const auto& op : db.store().fetch_pending_mail_ops_for_account(away)) sum += op.attempts;
      return sum;
    };
    for (int p = 1; p <= kPasses; ++p) {
      pass();
      EXPECT_EQ(connects(), p);
      EXPECT_EQ(db.store().fetch_pending_mail_ops_for_account(away).size(), 3u);
      EXPECT_EQ(tries(), c.counts_a_try ? p : 0);
      // Past the host's pause and every change's wait.
      *skew += std::chrono::minutes(10);
    }
    EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(there).empty());
    const auto commands = answering.commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.starts_with("UID STORE 2 "); }));
  }
}

// A host that stops answering after it was reached (it greets and says nothing more, or takes the
// connection and never greets) is marked for its account: its account's other polls and queued
// changes fail at once without connecting, one try goes to it a pause, the pause growing while it
// stays silent, and other accounts' polls and changes run; the first try it answers clears the mark.
TEST_F(ScriptedImapSync, AHostThatStopsAnsweringIsTriedOnceAPauseAndHoldsNoOtherAccount) {
  for (const bool greets : {true, false}) {
    SCOPED_TRACE(greets ? "greets, then silent" : "never greets");
    ImapFixture::Options options;
    options.greets = greets;
    ImapFixture silent(options);
    ImapFixture answering;
    answering.add_messages("INBOX", 3);
    ImapFixture back;
    back.add_messages("INBOX", 3);
    back.add_folder("Work");
    for (auto* server : {&answering, &back})
      server->script([](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
        if (command.starts_with("UID STORE 2 ")) return ImapFixture::Reply{};
        return std::nullopt;
      });
    // The silent server's connections stay open, unanswered, until the test ends.
    Silence silence;
    silent.script(silence.holding(""));

    const AccountId away = db.add_account(ProviderType::imapSmtp);
    const AccountId there = db.add_account(ProviderType::imapSmtp);
    for (const auto& a : {away, there}) {
      db.add_mailbox(a, "INBOX");
      db.add_mailbox(a, "Work", MailboxRole::custom);
      db.queue_op(a, tovrin_domain::MailOpType::updateFlags, R"({"messageId":"INBOX:2","flags":["read"]})");
    }
    auto skew = std::make_shared<std::chrono::seconds>(0);
    const Clock clock = [skew] { return std::chrono::system_clock::now() + *skew; };
    auto silent_config = tovrin_test::imap_config(silent);
    silent_config.transport.connect_timeout = std::chrono::milliseconds(200);
    silent_config.transport.io_timeout = std::chrono::milliseconds(200);
    struct Factory : ScriptedFactory {
      AccountId there;
      std::shared_ptr<tovrin_providers_imap::ImapMailProvider> other;
      std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId& a, ProviderType) override {
        if (a == there) return other;
        return provider;
      }
    };
    auto factory = std::make_shared<Factory>();
    factory->there = there;
    factory->provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(silent_config, silent.password());
    factory->other = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(answering));
    CoreMailSyncOrchestrator object(db.path(), factory, clock);
    object.configure_json(R"({"accounts":[{"accountId":")" + away.to_string() +
                          R"(","providerType":"imapSmtp","includedInUnified":true},{"accountId":")" +
                          there.to_string() + R"(","providerType":"imapSmtp","includedInUnified":true}],)"
                          R"("mailboxes":[],"powerProfile":"pluggedIn","platform":"macOs",)"
                          R"("streamingActiveAccountIds":[],"directPushActiveAccountIds":[]})");
    const auto poll = [&](const AccountId& a, const std::string& folder) {
      return object.execute_work_item_json(
          write_sync_work_item(SyncWorkItem{a, MailboxId{a, folder}, false, SyncTrigger::backgroundPoll}));
    };
    const auto queue_pass = [&] {
      auto store = tovrin_store::MailStore::open(db.path());
      store.set_clock(clock);
      mail_op::MailOpReconciliationService service(
          std::move(store),
          [&](const AccountId& a) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
            return factory->build_provider(a, ProviderType::imapSmtp);
          },
          std::make_shared<mail_op::DefaultMailOpExecutor>());
      service.process_mail_op_queue_once();
    };
    // Counted as the server takes them: a client that gave up may be gone before its TLS began.
    const auto connects = [&] { return static_cast<int>(silent.connections()); };
    const auto stored = [](const ImapFixture& server) {
      const auto commands = server.commands();
      return std::any_of(commands.begin(), commands.end(),
                         [](const std::string& c) { return c.starts_with("UID STORE 2 "); });
    };

    EXPECT_THROW(poll(away, "INBOX"), SyncBridgeError);
    EXPECT_EQ(connects(), 1);
    EXPECT_THROW(poll(away, "Work"), SyncBridgeError);
    EXPECT_THROW(poll(away, "INBOX"), SyncBridgeError);
    queue_pass();
    EXPECT_EQ(connects(), 1);
    EXPECT_EQ(db.store().fetch_pending_mail_ops_for_account(away).size(), 1u);
    // The other account's poll and change ran meanwhile.
    EXPECT_NO_THROW(poll(there, "INBOX"));
    EXPECT_EQ(db.store().list_messages(MailboxId{there, "INBOX"}).size(), 3u);
    EXPECT_TRUE(stored(answering));
    EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(there).empty());

    // Once the pause is over one try goes out; failed, the next pause is longer.
    *skew += ServerReach::kFirstPause;
    EXPECT_THROW(poll(away, "Work"), SyncBridgeError);
    EXPECT_EQ(connects(), 2);
    EXPECT_THROW(poll(away, "INBOX"), SyncBridgeError);
    *skew += ServerReach::kFirstPause;
    EXPECT_THROW(poll(away, "INBOX"), SyncBridgeError);
    queue_pass();
    EXPECT_EQ(connects(), 2);

    // The host answers again: the first try after the pause clears the mark, and the account's
    // work runs as before.
    factory->provider = std::make_shared<tovrin_providers_imap::ImapMailProvider>(provider_for(back));
    *skew += std::chrono::minutes(10);
    EXPECT_NO_THROW(poll(away, "INBOX"));
    EXPECT_EQ(db.store().list_messages(MailboxId{away, "INBOX"}).size(), 3u);
    EXPECT_NO_THROW(poll(away, "Work"));
    queue_pass();
    EXPECT_TRUE(stored(back));
    EXPECT_TRUE(db.store().fetch_pending_mail_ops_for_account(away).empty());
    EXPECT_EQ(connects(), 2);
  }
}

// A queued change carries the numbering its row was read under (the row's version): where the
// folder has been renumbered since, its UID names another message, and the change is refused
// without touching it, unless that message has the row's Message-ID. A change from an older row,
// whose folder's numbering the store forgot, is checked by Message-ID alone; the delete without a
// trash folder and a flag change without a folder check the Message-ID too.
TEST_F(ScriptedImapSync, AChangeFromAStaleRowActsOnlyOnItsOwnMessage) {
  const json in_inbox = {{"accountId", account.to_string()}, {"providerMailboxId", "INBOX"}};
  const json archive = {{"accountId", account.to_string()}, {"providerMailboxId", "Archive"}};
  struct Case {
    const char* name;
    tovrin_domain::MailOpType type;
    json payload;
    std::optional<std::string> token;  // the folder's token in the store
    bool acts;
  };
  using T = tovrin_domain::MailOpType;
  const Case cases[] = {
      {"delete", T::deleteMessage,
       {{"messageId", "INBOX:2"}, {"mailboxId", in_inbox}, {"permanent", true}, {"syncVersion", "1/2"}}, "1/3", false},
      {"delete without a folder", T::deleteMessage,
       {{"messageId", "INBOX:2"}, {"permanent", true}, {"syncVersion", "1/2"}}, std::nullopt, false},
      {"move", T::moveMessage,
       {{"messageId", "INBOX:2"}, {"fromMailboxId", in_inbox}, {"targetMailboxId", archive}, {"syncVersion", "1/2"}},
       std::nullopt, false},
      {"flag", T::updateFlags,
       {{"messageId", "INBOX:2"}, {"mailboxId", in_inbox}, {"flags", {"read"}}, {"changedFlags", {"read"}},
        {"syncVersion", "1/2"}},
       std::nullopt, false},
      {"flag, the row's Message-ID there", T::updateFlags,
       {{"messageId", "INBOX:2"}, {"mailboxId", in_inbox}, {"flags", {"read"}}, {"changedFlags", {"read"}},
        {"syncVersion", "1/2"}, {"internetMessageId", "<m2@example.org>"}},
       std::nullopt, true},
      {"flag, read under this numbering", T::updateFlags,
       {{"messageId", "INBOX:2"}, {"mailboxId", in_inbox}, {"flags", {"read"}}, {"changedFlags", {"read"}},
        {"syncVersion", "2/2"}},
       "", true},
      {"flags of an older row, the numbering forgotten", T::updateFlags,
       {{"messageId", "INBOX:2"}, {"flags", {"read"}}, {"syncVersion", "2"}}, "", false},
      {"flags without a folder, another Message-ID", T::updateFlags,
       {{"messageId", "INBOX:2"}, {"flags", {"read"}}, {"internetMessageId", "<other@example.org>"}}, std::nullopt,
       false},
      {"delete without a trash folder, another Message-ID", T::deleteMessage,
       {{"messageId", "INBOX:2"}, {"internetMessageId", "<other@example.org>"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ImapFixture::Options options;
    options.uid_validity = 2;
    ImapFixture server(options);
    server.add_folder("Archive");
    server.add_messages("INBOX", 3);
    server.script([&](const std::string& command, const std::string&) -> std::optional<ImapFixture::Reply> {
      if (command.rfind("UID STORE 2 ", 0) == 0) return ImapFixture::Reply{};
      return std::nullopt;
    });
    auto provider = provider_for(server);
    if (c.token)
      provider.with_known_tokens([&](const MailboxId&) -> std::optional<std::string> { return c.token; });
    const auto record = tovrin_domain::MailOpRecord::create(account, c.type, c.payload.dump());
    std::string failure;
    try {
      if (c.type == T::deleteMessage)
        (void)mail_op::execute_delete_message(db.store(), provider, record);
      else
        (void)mail_op::DefaultMailOpExecutor().execute_op(provider, record);
    } catch (const tovrin_domain::ProviderError& e) {
      failure = e.what();
    }
    const auto commands = server.commands();
    const bool changed = std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
      return command.rfind("UID STORE", 0) == 0 || command.rfind("UID COPY", 0) == 0 || command == "EXPUNGE";
    });
    EXPECT_EQ(changed, c.acts) << c.name;
    if (!c.acts) {
      EXPECT_NE(failure.find("UIDVALIDITY changed"), std::string::npos) << c.name << ": " << failure;
      EXPECT_TRUE(mail_op::is_permanent_error(tovrin_domain::ProviderError::server_rejected(failure))) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovrin_sync
