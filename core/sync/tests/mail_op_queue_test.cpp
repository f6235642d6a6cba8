// The mail-operation queue against a scripted provider and a real store file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "sync_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_sync/server_reach.hpp"

namespace tovrin_sync::testing {
namespace {

using namespace tovrin_sync::mail_op;
using tovrin_domain::MailOpType;
using tovrin_domain::MessageFlag;

// Records every call as "name target"; an error scripted for a name is thrown on its next call.
class ScriptedProvider : public FakeMailProvider {
 public:
  mutable std::vector<std::string> calls;
  mutable std::map<std::string, std::deque<ProviderError>> errors;
  std::function<void()> during_send;  // runs inside send_message, before it answers
  std::function<void()> during_move;  // runs inside move_message, before it answers
  std::optional<Message> remote;

  void fail_next(const std::string& name, ProviderError e) { errors[name].push_back(std::move(e)); }

  Message send_message(const tovrin_domain::MessageDraft& draft) const override {
    hit("send " + draft.subject);
    if (during_send) during_send();
    return Message{};
  }
  void delete_draft(const MessageId& id) const override { hit("deleteDraft " + id.provider_message_id); }
  void move_message(const MessageId& id, const MailboxId& to) const override {
    if (during_move) during_move();
    hit("move " + id.provider_message_id + ">" + to.provider_mailbox_id);
  }
  void update_flags(const MessageId& id, const std::vector<MessageFlag>& flags) const override {
    hit("flags " + id.provider_message_id + " " + std::to_string(flags.size()));
  }
  void delete_message(const MessageId& id) const override { hit("delete " + id.provider_message_id); }
  void empty_mailbox(const MailboxId& m) const override { hit("empty " + m.provider_mailbox_id); }
  tovrin_domain::Mailbox create_mailbox(AccountId, const std::string& name,
                                        const std::optional<MailboxId>& parent) const override {
    hit("create " + name + (parent ? ">" + parent->provider_mailbox_id : ""));
    return {};
  }
  void rename_mailbox(const MailboxId& m, const std::string& name) const override {
    hit("rename " + m.provider_mailbox_id + ">" + name);
  }
  void delete_mailbox(const MailboxId& m) const override { hit("deleteMailbox " + m.provider_mailbox_id); }
  void mark_all_as_read(const MailboxId& m) const override { hit("markAllRead " + m.provider_mailbox_id); }
  Message fetch_message(const MessageId& id) const override {
    hit("fetch " + id.provider_message_id);
    if (!remote) throw ProviderError::network_timeout();
    return *remote;
  }

 private:
  void hit(const std::string& call) const {
    calls.push_back(call);
    auto name = call.substr(0, call.find(' '));
    auto it = errors.find(name);
    if (it != errors.end() && !it->second.empty()) {
      auto e = it->second.front();
      it->second.pop_front();
      throw e;
    }
  }
};

// A server that keeps no copy of sent mail (SMTP): the queue files it in Sent, which this one
// holds by Message-ID; `after_append` runs once a copy is in (a crash right there).
class FilingProvider : public ScriptedProvider {
 public:
  mutable std::map<std::string, int> sent_folder;  // Message-ID -> its number there
  mutable int appends = 0;
  std::function<void()> after_append;

  bool keeps_sent_copies() const override { return false; }
  Message send_message(const tovrin_domain::MessageDraft& draft) const override {
    ScriptedProvider::send_message(draft);
    Message m;
    m.subject = draft.subject;
    m.internet_message_id = "<" + draft.subject + "@example.org>";
    const std::string bytes = "Subject: " + draft.subject + "\r\n\r\nHi\r\n";
    m.raw_rfc822 = tovrin_domain::Bytes(bytes.begin(), bytes.end());
    return m;
  }
  std::vector<tovrin_domain::Mailbox> list_mailboxes(AccountId account) const override {
    tovrin_domain::Mailbox sent;
    sent.account_id = account;
    sent.provider_mailbox_id = "Sent";
    sent.id = MailboxId{account, "Sent"};
    sent.name = "Sent";
    sent.role = tovrin_domain::MailboxRole::sent;
    return {sent};
  }
  std::optional<Message> file_sent_copy(const MailboxId& box, const Message& message) const override {
    auto [at, added] = sent_folder.emplace(*message.internet_message_id, appends + 1);
    if (added) {
      ++appends;
      if (after_append) after_append();
    }
    Message copy = message;
    copy.provider_message_id = "Sent:" + std::to_string(at->second);
    copy.account_id = box.account_id;
    copy.id = MessageId{box.account_id, copy.provider_message_id};
    copy.mailbox_ids = {box};
    return copy;
  }
};

class MailOpQueueTest : public ::testing::Test {
 protected:
  TempStore temp;
  TestClock clock;
  AccountId account = temp.add_account(ProviderType::imapSmtp);
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::map<std::string, std::shared_ptr<const tovrin_providers_common::MailProvider>> providers{
      {account.to_string(), provider}};

  // `store_clock`: the run's store reads the time through it (the test's clock when empty).
  MailOpReconciliationService service(tovrin_domain::Clock store_clock = {}) {
    auto store = tovrin_store::MailStore::open(temp.path());
    store.set_clock(store_clock ? std::move(store_clock) : clock.clock());
    auto lookup = [map = &providers](const AccountId& a) -> std::shared_ptr<const tovrin_providers_common::MailProvider> {
      auto it = map->find(a.to_string());
      return it == map->end() ? nullptr : it->second;
    };
    return MailOpReconciliationService(std::move(store), lookup, std::make_shared<DefaultMailOpExecutor>());
  }

  tovrin_domain::MailOpRecord queue(MailOpType type, const std::string& payload, std::int32_t attempts = 0,
                                    std::optional<std::string> last_error = std::nullopt,
                                    std::optional<AccountId> of = std::nullopt) {
    auto op = tovrin_domain::MailOpRecord::create(of.value_or(account), type, payload, clock.clock());
    op.attempts = attempts;
    op.last_error = std::move(last_error);
    clock.advance(1);  // distinct creation times keep the store's order
    temp.store().enqueue_mail_op(op);
    return op;
  }

  std::vector<tovrin_domain::MailOpRecord> pending(std::optional<AccountId> of = std::nullopt) {
    return temp.store().fetch_pending_mail_ops_for_account(of.value_or(account));
  }

  std::string draft_payload(const std::string& subject, const std::string& extra = "") {
    return R"({"draft":{"accountId":")" + account.to_string() +
           R"(","fromEmail":"me@example.org","to":[{"email":"you@example.org"}],"cc":[],"bcc":[],"subject":")" +
           subject + R"(","attachments":[])" + extra + "}}";
  }
};

TEST(MailOpPayload, ReadsEveryIdForm) {
  const auto acct = AccountId::create();
  const auto other = AccountId::create();
  EXPECT_EQ(parse_message_id(acct, R"({"messageId":"  INBOX:7 "})"), (MessageId{acct, "INBOX:7"}));
  EXPECT_EQ(parse_message_id(acct, R"({"messageId":{"accountId":")" + other.to_string() +
                                       R"(","providerMessageId":"X:1"}})"),
            (MessageId{other, "X:1"}));
  EXPECT_EQ(parse_message_id(acct, R"({"messageId":"","providerMessageId":"INBOX:9"})"),
            (MessageId{acct, "INBOX:9"}));
  for (const char* bad : {"{}", "not json", R"({"messageId":""})", R"({"messageId":3})"}) {
    try {
      parse_message_id(acct, bad);
      ADD_FAILURE() << bad;
    } catch (const ProviderError& e) {
      EXPECT_EQ(e.message(), "missing providerMessageId") << bad;
    }
  }
  EXPECT_EQ(parse_mailbox_id(acct, R"({"accountId":")" + other.to_string() + R"(","providerMailboxId":"A"})"),
            (MailboxId{other, "A"}));
  EXPECT_EQ(parse_mailbox_id(acct, R"({"mailboxId":" Work "})"), (MailboxId{acct, "Work"}));
  EXPECT_EQ(parse_mailbox_id(acct, R"({"providerMailboxId":""})"), (MailboxId{acct, ""}));
  EXPECT_THROW(parse_mailbox_id(acct, R"({"providerMailboxId":4,"mailboxId":"Work"})"), ProviderError);
  EXPECT_EQ(delete_permanent_flag(R"({"permanent":true})"), true);
  EXPECT_EQ(delete_permanent_flag(R"({"permanent":false})"), false);
  EXPECT_EQ(delete_permanent_flag(R"({"permanent":"true"})"), std::nullopt);
  EXPECT_EQ(delete_permanent_flag("nope"), std::nullopt);
}

TEST(MailOpClassify, PermanentErrorsOnly) {
  struct Case {
    ProviderError error;
    bool permanent;
  } cases[] = {
      {ProviderError::server_rejected("EWS ErrorItemNotFound"), true},
      {ProviderError::server_rejected("xNotFoundy"), true},
      {ProviderError::server_rejected("notfound"), false},
      {ProviderError::server_rejected("folder already exists"), true},
      {ProviderError::unknown("NotFound"), false},
      {ProviderError::parse_failed("missing draft"), false},
      {ProviderError::capability_mismatch("no MOVE"), true},
      {ProviderError::auth_failed(), false},  // a token is refreshed or the account reconnected
      {ProviderError::network_timeout(), false},
      {ProviderError::tls_failed(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_permanent_error(c.error), c.permanent) << c.error.what();

  EXPECT_TRUE(is_permanent_stored_mail_op_error("x Graph patch flags 404 y"));
  EXPECT_TRUE(is_permanent_stored_mail_op_error("graph patch flags: 403"));
  EXPECT_FALSE(is_permanent_stored_mail_op_error("graph patch flags 404"));
  EXPECT_FALSE(is_permanent_stored_mail_op_error("The request timed out."));
  EXPECT_TRUE(is_graph_patch_flags_access_denied("Gmail trash failed 403"));
}

TEST_F(MailOpQueueTest, TemporaryFailuresBackOffThenDeadLetter) {
  struct Case {
    std::int32_t attempts;
    ProviderError error;
    std::optional<std::int64_t> delay;  // none: dead-lettered
  } cases[] = {
      {0, ProviderError::network_timeout(), 2},
      {8, ProviderError::network_timeout(), 300},
      {3, ProviderError::auth_failed(), 16},
      {0, ProviderError::tls_failed(), 2},
      {19, ProviderError::network_timeout(), std::nullopt},
      {0, ProviderError::server_rejected("ErrorItemNotFound"), std::nullopt},
  };
  for (const auto& c : cases) {
    // An account of its own each: a time-out marks its account's host.
    const auto of = temp.add_account(ProviderType::imapSmtp);
    providers[of.to_string()] = provider;
    auto op = queue(MailOpType::markAllRead, R"({"mailboxId":"INBOX"})", c.attempts, std::nullopt, of);
    provider->fail_next("markAllRead", c.error);
    auto svc = service();
    EXPECT_FALSE(svc.process_mail_op_queue_once_for_account(of));
    auto left = pending(of);
    if (!c.delay) {
      EXPECT_TRUE(left.empty()) << c.error.what();
      continue;
    }
    ASSERT_EQ(left.size(), 1u) << c.error.what();
    EXPECT_EQ(left[0].attempts, c.attempts + 1);
    EXPECT_EQ(left[0].last_error, c.error.user_facing_description());
    EXPECT_EQ(left[0].next_run_at, clock.now() + std::chrono::seconds(*c.delay));
    temp.store().mark_mail_op_completed(op.id);
  }
}

TEST_F(MailOpQueueTest, BatchRunsByPriorityAndOneFolderWideOperation) {
  queue(MailOpType::emptyMailbox, R"({"mailboxId":"Junk"})");
  queue(MailOpType::sendMessage, draft_payload("hello"));
  queue(MailOpType::updateFlags, R"({"messageId":"INBOX:1","flags":["read","bogus"]})");
  queue(MailOpType::deleteMailbox, R"({"mailboxId":"Old"})");
  queue(MailOpType::renameMailbox, R"({"mailboxId":"A","newDisplayName":"B"})");
  queue(MailOpType::deleteMessage, R"({"messageId":"INBOX:2","permanent":true})");
  queue(MailOpType::moveMessage, R"({"messageId":"INBOX:3","targetMailboxId":"Archive"})");
  queue(MailOpType::createMailbox, R"({"displayName":"New","parentMailboxId":{"x":1}})");

  auto svc = service();
  EXPECT_FALSE(svc.process_mail_op_queue_once_for_account(account));
  EXPECT_EQ(provider->calls, (std::vector<std::string>{"delete INBOX:2", "rename A>B", "create New", "send hello",
                                                       "flags INBOX:1 1", "move INBOX:3>Archive", "empty Junk"}));
  for (const auto& op : pending()) EXPECT_EQ(op.type, MailOpType::deleteMailbox) << op.last_error.value_or("");
  ASSERT_EQ(pending().size(), 1u);
  svc.drain_mail_op_queue_for_account(account);
  EXPECT_EQ(provider->calls.back(), "deleteMailbox Old");
  EXPECT_TRUE(pending().empty());
}

// The application writes a new folder's parent as a mailbox id record; a bare id also reads.
TEST_F(MailOpQueueTest, CreateTakesItsParentAsARecordOrAProviderId) {
  queue(MailOpType::createMailbox, R"({"displayName":"Child","parentMailboxId":{"accountId":")" + account.to_string() +
                                       R"(","providerMailboxId":"Projects"}})");
  queue(MailOpType::createMailbox, R"({"displayName":"Other","parentMailboxId":"Archive"})");
  auto svc = service();
  svc.drain_mail_op_queue_for_account(account);
  auto calls = provider->calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"create Child>Projects", "create Other>Archive"}));
  EXPECT_TRUE(pending().empty());
}

TEST_F(MailOpQueueTest, FullBatchAnswersMoreAndOtherAccountsNeverCrowdOut) {
  const auto other = temp.add_account(ProviderType::imapSmtp);
  for (int i = 0; i < 40; ++i) queue(MailOpType::markAllRead, R"({"mailboxId":"X"})", 0, std::nullopt, other);
  for (int i = 0; i < 20; ++i) queue(MailOpType::markAllRead, R"({"mailboxId":"INBOX"})");
  auto svc = service();
  // The other account has no provider in this session; its backlog must not hide ours.
  EXPECT_TRUE(svc.process_mail_op_queue_once_for_account(account));
  EXPECT_EQ(provider->calls.size(), 20u);
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(svc.process_mail_op_queue_once_for_account(account));
  EXPECT_EQ(pending(other).size(), 40u);
}

TEST_F(MailOpQueueTest, MissingProviderLeavesOperationsAndServesOtherAccounts) {
  const auto orphan = temp.add_account(ProviderType::imapSmtp);
  queue(MailOpType::markAllRead, R"({"mailboxId":"X"})", 2, std::nullopt, orphan);
  queue(MailOpType::markAllRead, R"({"mailboxId":"INBOX"})");
  auto svc = service();
  try {
    svc.process_mail_op_queue_once_for_account(orphan);
    ADD_FAILURE();
  } catch (const MailOpError& e) {
    EXPECT_EQ(std::string(e.what()), "provider: no provider for account " + orphan.to_string());
  }
  EXPECT_TRUE(provider->calls.empty());
  // The whole-queue pass runs the served account's operation, then reports the orphan.
  EXPECT_THROW(svc.drain_mail_op_queue(), MailOpError);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"markAllRead INBOX"});
  ASSERT_EQ(pending(orphan).size(), 1u);
  EXPECT_EQ(pending(orphan)[0].attempts, 2);
  EXPECT_FALSE(pending(orphan)[0].last_error);
}

TEST_F(MailOpQueueTest, DeleteGoesToTrashAndAFailedMoveIsNeverAPermanentDelete) {
  temp.add_mailbox(account, "Trash", MailboxRole::trash);
  queue(MailOpType::deleteMessage, R"({"messageId":"INBOX:1"})");
  queue(MailOpType::deleteMessage, R"({"messageId":"INBOX:2","permanent":"true"})");
  provider->fail_next("move", ProviderError::server_rejected("IMAP MOVE failed"));
  auto svc = service();
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(provider->calls, (std::vector<std::string>{"move INBOX:1>Trash", "move INBOX:2>Trash"}));
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].attempts, 1);

  provider->calls.clear();
  clock.advance(2);
  provider->fail_next("move", ProviderError::server_rejected("ErrorItemNotFound"));
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"move INBOX:1>Trash"});
  EXPECT_TRUE(pending().empty());
}

TEST_F(MailOpQueueTest, StoredPermanentErrorDeadLettersWithoutProviderCall) {
  queue(MailOpType::updateFlags, R"({"messageId":"INBOX:1"})", 1, "Graph patch flags 404");
  queue(MailOpType::updateFlags, R"({"messageId":"INBOX:2"})", 1, "graph patch flags 404");
  auto svc = service();
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"flags INBOX:2 0"});
  EXPECT_TRUE(pending().empty());
}

TEST_F(MailOpQueueTest, DeadLettersRollBackLocalChanges) {
  const auto inbox = temp.add_mailbox(account, "INBOX");
  const auto archive = temp.add_mailbox(account, "Archive", MailboxRole::archive);
  auto moved = full(archive, "INBOX:5", at(1'700'000'000));
  moved.flags = {MessageFlag::read};
  temp.store().upsert_message(moved);
  const std::string from = R"({"accountId":")" + account.to_string() + R"(","providerMailboxId":"INBOX"})";
  queue(MailOpType::moveMessage, R"({"messageId":"INBOX:5","targetMailboxId":"Archive","fromMailboxId":)" + from + "}");
  queue(MailOpType::updateFlags, R"({"messageId":"INBOX:5","flags":["read"]})");
  provider->fail_next("move", ProviderError::server_rejected("MailboxNotFound"));
  provider->fail_next("flags", ProviderError::server_rejected("NotFound"));
  provider->remote = full(inbox, "INBOX:5", at(1'700'000'000));
  provider->remote->flags = {MessageFlag::starred};

  auto svc = service();
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_TRUE(pending().empty());
  auto local = temp.store().load_message(MessageId{account, "INBOX:5"});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->mailbox_ids, std::vector<MailboxId>{inbox});
  EXPECT_NE(std::find(local->flags.begin(), local->flags.end(), MessageFlag::starred), local->flags.end());
}

TEST_F(MailOpQueueTest, FailedFolderChangesPutLocalStateBackAndRetry) {
  const auto box = temp.add_mailbox(account, "Projects", MailboxRole::custom);
  const auto provisional = temp.add_mailbox(account, "tmp-new", MailboxRole::custom);
  {
    auto boxes = temp.store().list_mailboxes(account);
    for (auto b : boxes)
      if (b.id == box) {
        b.name = "Renamed";
        temp.store().upsert_mailbox(b);
      }
  }
  queue(MailOpType::renameMailbox,
        R"({"mailboxId":"Projects","newDisplayName":"Renamed","previousDisplayName":"Projects"})");
  queue(MailOpType::createMailbox, R"({"displayName":"New","provisionalProviderMailboxId":" tmp-new "})");
  provider->fail_next("rename", ProviderError::network_timeout());
  provider->fail_next("create", ProviderError::network_timeout());
  auto svc = service();
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(pending().size(), 2u);
  std::map<std::string, std::string> names;
  for (const auto& b : temp.store().list_mailboxes(account)) names[b.provider_mailbox_id] = b.name;
  EXPECT_EQ(names["Projects"], "Projects");
  EXPECT_FALSE(names.count(provisional.provider_mailbox_id));
}

TEST_F(MailOpQueueTest, SentMessageLeavesOutboxAndServerDraftOnce) {
  const auto outbox = temp.add_mailbox(account, "Outbox", MailboxRole::outbox);
  temp.store().upsert_message(full(outbox, "outbox-1", at(1'700'000'000)));
  const std::string draft_id = R"({"accountId":")" + account.to_string() + R"(","providerMessageId":"<d1@x>"})";
  // outboxMessageId sits beside the draft.
  auto payload = draft_payload("hi", R"(,"serverDraftMessageId":)" + draft_id);
  payload.insert(1, R"("outboxMessageId":"outbox-1",)");
  queue(MailOpType::sendMessage, payload);

  // An overlapping pass started while the message is on its way must not send it again.
  provider->during_send = [this] {
    auto second = service();
    EXPECT_FALSE(second.process_mail_op_queue_once_for_account(account));
  };
  auto svc = service();
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(provider->calls, (std::vector<std::string>{"send hi", "deleteDraft <d1@x>"}));
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(temp.store().load_message(MessageId{account, "outbox-1"}));
}

// A run of the account's queue while another pass of this process is sending its message (the
// background loop's, as the person's own send runs the queue) waits for that send and returns
// with its outcome stored: the send is neither left looking as if it waited nor sent twice.
TEST_F(MailOpQueueTest, ARunOfTheQueueWhileAnotherPassSendsReturnsWithTheSendsOutcome) {
  queue(MailOpType::sendMessage, draft_payload("both"));
  std::promise<void> sending;
  std::promise<void> go;
  auto release = go.get_future().share();
  provider->during_send = [&, release] {
    sending.set_value();
    release.wait();
  };
  std::thread background([&] { service().process_mail_op_queue_once_for_account(account); });
  sending.get_future().wait();
  // The second run lets the first go on as it starts: it reads the queue while that one sends.
  bool let_go = false;
  auto second = service([&, time = clock.clock()] {
    if (!let_go) {
      let_go = true;
      go.set_value();
    }
    return time();
  });
  second.drain_mail_op_queue_for_account(account);
  const auto left = pending();
  background.join();
  EXPECT_TRUE(let_go);
  EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front().last_error.value_or("no error"));
  EXPECT_EQ(provider->calls, std::vector<std::string>{"send both"});
}

// The copy of a message sent through SMTP is filed in Sent by a step of its own, queued in the
// commit that completes the send: a crash after the copy went in neither sends again nor files
// twice, and the stored Sent shows it once.
TEST_F(MailOpQueueTest, SentCopyIsFiledOnceAcrossACrash) {
  auto filing = std::make_shared<FilingProvider>();
  providers[account.to_string()] = filing;
  queue(MailOpType::sendMessage, draft_payload("kept"));
  filing->after_append = [] { throw std::runtime_error("process died"); };
  {
    auto svc = service();
    EXPECT_THROW(svc.process_mail_op_queue_once_for_account(account), std::runtime_error);
  }
  filing->after_append = nullptr;
  auto left = pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].payload_json.find(kSentCopyKey), std::string::npos);
  // Its lease keeps other passes away; afterwards it runs again and finds the copy there.
  service().process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(pending().size(), 1u);
  clock.advance(301);
  service().process_mail_op_queue_once_for_account(account);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(filing->appends, 1);
  EXPECT_EQ(filing->calls, std::vector<std::string>{"send kept"});
  const auto row = temp.store().load_message(MessageId{account, "Sent:1"});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->mailbox_ids, std::vector<MailboxId>{(MailboxId{account, "Sent"})});
  EXPECT_EQ(temp.store().list_message_ids(MailboxId{account, "Sent"}).size(), 1u);

  // A server that keeps its own copy gets no second one.
  providers[account.to_string()] = provider;
  queue(MailOpType::sendMessage, draft_payload("own copy"));
  service().process_mail_op_queue_once_for_account(account);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(filing->appends, 1);
}

// Refused for good (an SMTP 5xx): set aside with the reason and never sent again by itself.
TEST_F(MailOpQueueTest, ARefusedSendIsSetAsideWithTheServersWords) {
  queue(MailOpType::sendMessage, draft_payload("refused"));
  provider->during_send = [] {
    throw tovrin_providers_common::Refused(
        ProviderError::server_rejected("The server refused the message: 550 5.1.1 Mailbox unavailable"));
  };
  service().process_mail_op_queue_once_for_account(account);
  for (int i = 0; i < 3; ++i) {
    clock.advance(3600 * 24 * 30);
    service().drain_mail_op_queue_for_account(account);
  }
  const auto left = pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].last_error,
            std::string(kSendRefusedPrefix) + "The server refused the message: 550 5.1.1 Mailbox unavailable");
  EXPECT_EQ(provider->calls, std::vector<std::string>{"send refused"});
}

TEST_F(MailOpQueueTest, CrashBetweenSendAndCompletionNeverSendsTwice) {
  const auto outbox = temp.add_mailbox(account, "Outbox", MailboxRole::outbox);
  temp.store().upsert_message(full(outbox, "outbox-2", at(1'700'000'000)));
  auto payload = draft_payload("once");
  payload.insert(1, R"("outboxMessageId":"outbox-2",)");
  queue(MailOpType::sendMessage, payload);
  provider->during_send = [] { throw std::runtime_error("process died"); };
  {
    auto svc = service();
    EXPECT_THROW(svc.process_mail_op_queue_once_for_account(account), std::runtime_error);
  }
  provider->during_send = nullptr;
  ASSERT_EQ(pending().size(), 1u);
  // Other passes keep away while the send may still be in flight...
  EXPECT_FALSE(service().process_mail_op_queue_once_for_account(account));
  // ...and once its lease ends it is set aside, not sent again; the outbox copy stays.
  clock.advance(301);
  service().process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"send once"});
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(temp.store().load_message(MessageId{account, "outbox-2"}));
}

TEST_F(MailOpQueueTest, ASendWhoseOutcomeIsUnknownIsSetAsideAndOtherFailuresRetry) {
  queue(MailOpType::sendMessage, draft_payload("maybe"));
  provider->during_send = [] {
    throw tovrin_providers_common::OutcomeUnknown(ProviderError::network_timeout());
  };
  service().process_mail_op_queue_once_for_account(account);
  EXPECT_TRUE(pending().empty());
  clock.advance(3600);
  service().process_mail_op_queue_once_for_account(account);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"send maybe"});

  // A failure before the message reached the server is an ordinary one: tried again later.
  provider->calls.clear();
  provider->during_send = [] { throw ProviderError::network_timeout(); };
  queue(MailOpType::sendMessage, draft_payload("later"));
  service().process_mail_op_queue_once_for_account(account);
  auto left = pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].last_error, std::string(tovrin_domain::kNetworkTimeoutText));
  EXPECT_EQ(provider->calls, std::vector<std::string>{"send later"});
}

TEST_F(MailOpQueueTest, UnreadableArgumentsRetryWithoutProviderCall) {
  queue(MailOpType::sendMessage, "not json");
  queue(MailOpType::moveMessage, R"({"messageId":"INBOX:1"})");
  auto svc = service();
  svc.process_mail_op_queue_once_for_account(account);
  EXPECT_TRUE(provider->calls.empty());
  auto left = pending();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].last_error, "missing draft");
  EXPECT_EQ(left[1].last_error, "missing targetMailboxId");
}

// Cancel Send racing a run on a send that waits for its retry: the run has claimed it and not
// yet marked it as going out. Read then, the send's run time is the claim's lease, and the
// withdraw that reaches for a retry's wait asks past it; the claim still holds it, so the
// message is withdrawn or sent, never both. The run reads its store's clock between the claim
// and the mark: the withdraw runs right there, from another connection. A run stalled there
// past its lease (as if it died) loses the send to the withdraw, and then never sends it.
TEST_F(MailOpQueueTest, ARetryingSendARunHasJustClaimedIsNotWithdrawnUnderIt) {
  auto app = tovrin_store::MailStore::open(temp.path());
  app.set_clock(clock.clock());
  // `stall`: seconds the run stops for right after its claim (past the lease: as if it died).
  for (const std::int64_t stall : {0, 301}) {
    SCOPED_TRACE(stall);
    provider->calls.clear();
    const std::string subject = "retry " + std::to_string(stall);
    queue(MailOpType::sendMessage, draft_payload(subject), 1, std::string(tovrin_domain::kNetworkTimeoutText));
    std::optional<tovrin_store::MailStore::WithdrawOutcome> withdraw;
    auto run_clock = [&, time = clock.clock()] {
      if (!withdraw) {
        const auto rows = app.fetch_pending_mail_ops_for_account(account);
        // Claimed: the attempt count as it was, the run time moved on to the lease.
        if (rows.size() == 1 && rows[0].attempts == 1 && rows[0].next_run_at > time()) {
          clock.advance(stall);
          withdraw = app.withdraw_mail_op(rows[0].id, rows[0].attempts, rows[0].next_run_at + std::chrono::seconds(1));
        }
      }
      return time();
    };
    service(run_clock).process_mail_op_queue_once_for_account(account);
    ASSERT_TRUE(withdraw) << "the run never claimed the send";
    if (stall == 0) {
      EXPECT_EQ(*withdraw, tovrin_store::MailStore::WithdrawOutcome::held);
      EXPECT_EQ(provider->calls, std::vector<std::string>{"send " + subject});
    } else {
      // The lease ended before the run marked the send as going out: withdrawn, and never sent.
      EXPECT_EQ(*withdraw, tovrin_store::MailStore::WithdrawOutcome::withdrawn);
      EXPECT_TRUE(provider->calls.empty());
    }
    EXPECT_TRUE(pending().empty());
  }
}

// The claim is taken in the store, so it also holds against passes of other processes,
// which share nothing with this one but the database file.
TEST_F(MailOpQueueTest, ClaimsHoldAcrossStoreConnections) {
  const auto op = queue(MailOpType::moveMessage, R"({"messageId":"INBOX:1","targetMailboxId":"Archive"})");
  provider->during_move = [&] {
    auto other = tovrin_store::MailStore::open(temp.path());
    EXPECT_FALSE(other.claim_mail_op(op.id, 0, clock.now(), add_seconds(clock.now(), 300)));
    EXPECT_TRUE(other.fetch_due_mail_ops(10, clock.now()).empty());
  };
  provider->fail_next("move", ProviderError::network_timeout());
  service().process_single(op);
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].attempts, 1);

  // A pass that read the queue before that run holds a stale copy: it must not run it again.
  clock.advance(10);
  service().process_single(op);
  EXPECT_EQ(provider->calls.size(), 1u);
  // Once the pause of the host that did not answer is over.
  clock.advance(ServerReach::kFirstPause.count());
  service().process_single(pending()[0]);
  EXPECT_EQ(provider->calls.size(), 2u);
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace tovrin_sync::testing
