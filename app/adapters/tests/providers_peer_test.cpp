// The mail adapter and the secrets bridge under real core sessions against Dovecot and the SMTP
// sink, with the account's configuration and secret coming from a real store file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "store_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_bindings/objects.hpp"
#include "mail_peers.hpp"

using namespace adapters_test;

namespace {

// Builds a whole message with CRLF line ends and the empty line that separates headers from body.
// The number goes into subject, Message-ID and body, so rfc822(1) is later recognised by the
// subject "Peer 1".
std::string rfc822(int n) {
  return "From: Peer <peer@example.org>\r\nTo: tester@example.org\r\nSubject: Peer " + std::to_string(n) +
         "\r\nMessage-ID: <peer" + std::to_string(n) +
         "@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Body " + std::to_string(n) + "\r\n";
}

// Secrets answered on the keychain's own thread, as the real keychain store does.
class KeychainThreadSecrets final : public AccountSecretStore {
 public:
  // The caller blocks until the keychain thread has answered, for up to five seconds. If that
  // thread needed the caller in turn, the load couldn't finish, which is what the blocked GUI
  // thread test relies on.
  std::optional<std::string> load(const AccountID& id, const std::string& key) override {
    return BoundedWorker::keychain().run([&] { return memory.load(id, key); }, std::chrono::seconds(5));
  }
  void save(const AccountID& id, const std::string& key, const std::string& secret) override {
    BoundedWorker::keychain().run([&] { memory.save(id, key, secret); }, std::chrono::seconds(5));
  }
  // Removal runs directly on the calling thread, unlike load and save.
  void remove(const AccountID& id, const std::string& key) override { memory.remove(id, key); }
  void removeAll(const AccountID& id) override { memory.removeAll(id); }
  MemorySecretStore memory;
};

// The servers are shared by the whole suite, while store, secrets and bridge are new for each
// test. What a test leaves on the servers stays there, so each test seeds a folder of its own:
// "Bridge", "Work" or "Logged".
class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peers = new app_test::MailPeers("adapters"); }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }

  void SetUp() override {
    secrets = std::make_shared<KeychainThreadSecrets>();
    // Replaces the fixture's store with one on the same recording handle that takes its secrets
    // from the keychain thread. This has to come before the bridge below takes its pointer to the
    // store.
    f.store = std::make_unique<CoreMailStore>(f.handle, secrets);
    Account acc = account(1, ProviderType::imapSmtp);
    acc.emailAddress = "tester@example.org";
    f.store->upsertAccount(acc);
    // Both ports are the servers' TLS ports, and they are known only once the servers run, so the
    // configuration is built here and not as fixed text.
    nlohmann::json config{{"host", peers->dovecot.host()},     {"port", peers->dovecot.tls_port()},
                          {"username", peers->dovecot.user()}, {"smtpHost", peers->sink.host()},
                          {"smtpPort", peers->sink.tls_port()}, {"smtpUseTls", true}};
    f.store->upsertAccountConfig(a, "imap", ProviderType::imapSmtp, config.dump());
    // The password is stored under "imap", the key that the configuration also uses.
    f.store->saveAccountSecret(a, "imap", peers->dovecot.password());
    // The fixture keeps ownership of the store, so the shared pointer has a deleter that does
    // nothing; a normal one would delete the store twice. `bridge` is declared after `f` and is
    // therefore destroyed first.
    bridge = std::make_shared<CoreAccountSecretsBridge>(a, std::shared_ptr<MailStore>(f.store.get(), [](MailStore*) {}),
                                                        nullptr, nullptr);
    acct = acc;
  }

  static inline app_test::MailPeers* peers = nullptr;
  StoreFixture f;
  std::shared_ptr<KeychainThreadSecrets> secrets;
  std::shared_ptr<CoreAccountSecretsBridge> bridge;
  AccountID a = accountId(1);
  Account acct;
};

}  // namespace

// A core sync session asks the bridge for its configuration and password while the GUI thread
// is blocked waiting for it: nothing the answers need runs on the GUI thread.
TEST_F(PeerTest, SyncSessionAnswersCallbacksWhileTheGuiThreadWaits) {
  peers->dovecot.seed_message("Bridge", rfc822(1));
  // The session gets the path of the store file, not the store object, and asks the bridge for
  // what it needs to connect.
  tovrin_bindings::CoreSyncSession session(f.path, sessionAccountIdText(a), "imapSmtp", bridge);
  // Runs on a second thread while this one blocks below. The folder list is refreshed first,
  // because "Bridge" so far exists on the server only.
  auto sync = std::async(std::launch::async, [&] {
    session.refreshMailboxesJson();
    return session.refreshMailboxJson(nlohmann::json{{"accountId", a.rawValue.lowerText()},
                                                     {"providerMailboxId", "Bridge"}}
                                          .dump());
  });
  // A GUI-thread load meanwhile: blocked on the sync, serving no events.
  ASSERT_EQ(sync.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // get() also rethrows an error from the sync. The count of one is the single seeded message.
  EXPECT_EQ(nlohmann::json::parse(sync.get())["message_count"], 1);
  // Read through the fixture's own store, which shows that what the session wrote to the file is
  // visible there.
  auto stored = f.store->listMessages(MailboxID(a, "Bridge"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].subject, "Peer 1");
}

TEST_F(PeerTest, MailAdapterListsSyncsChangesAndSends) {
  peers->dovecot.seed_message("Work", rfc822(2));
  peers->dovecot.seed_message("Work", rfc822(3), {"\\Seen"});
  CoreMailProvider provider(acct, bridge);
  provider.authenticate();
  provider.refreshTokenIfNeeded();

  auto folders = provider.listMailboxes(accountId(42));  // the session's own account either way
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const Mailbox& m) { return m.providerMailboxId == "Work"; }));

  // Without a token the sync returns both seeded messages. Handing back the token it gave must
  // then bring none, as the folder hasn't changed in between.
  auto first = provider.syncMailbox(MailboxID(a, "Work"), std::nullopt);
  ASSERT_EQ(first.messages.size(), 2u);
  ASSERT_TRUE(first.nextSyncToken);
  auto again = provider.syncMailbox(MailboxID(a, "Work"), first.nextSyncToken);
  EXPECT_TRUE(again.messages.empty());

  const auto id = first.messages[0].id;
  auto fetched = provider.fetchMessage(id);
  EXPECT_EQ(fetched.id, id);
  // The set is the complete wanted state, so the empty set in the next call asks for both flags to
  // be taken off. These calls pass if they don't throw.
  provider.updateFlags(id, {MessageFlag::read, MessageFlag::starred});
  provider.updateFlags(id, {});
  // Moves the second message and deletes the first, so neither step works on a message that the
  // other has already taken out of the folder.
  provider.moveMessage(first.messages[1].id, MailboxID(a, "INBOX"));
  provider.deleteMessage(id);
  EXPECT_THROW(provider.sendServerDraft(id), ProviderError);

  MessageDraft draft;
  draft.accountId = a;
  draft.fromEmail = "tester@example.org";
  draft.to = {MailAddress{std::string("Friend"), "friend@example.test"}};
  draft.subject = "Hello from the adapter";
  draft.bodyPlain = "Plain body";
  auto sentMessage = provider.sendMessage(draft);
  EXPECT_EQ(sentMessage.subject, "Hello from the adapter");
  // The sink is another party to the connection, so the test waits for the message before it reads
  // the list.
  ASSERT_TRUE(peers->sink.wait_for_messages(1));
  // The sink is shared by the suite, so the newest entry is read and not the first.
  auto delivered = peers->sink.messages().back();
  EXPECT_EQ(delivered.rcpt_to, std::vector<std::string>{"friend@example.test"});
  EXPECT_NE(delivered.data.find("Hello from the adapter"), std::string::npos);
}

// With the account's verbose connection switch on, the core's IMAP and SMTP protocol lines reach
// the account's log (info lines through the same forwarder as its other steps); with it off none
// do. Neither the password, in any encoding, nor a message body is ever among them.
TEST_F(PeerTest, VerboseConnectionLogCarriesProtocolLinesWithoutSecrets) {
  // An unusual phrase, so finding it in the log can only mean that the body was written there.
  const std::string bodyMark = "Peer-body-words-5521";
  peers->dovecot.seed_message("Logged", "From: Peer <peer@example.org>\r\nTo: tester@example.org\r\nSubject: Logged"
                                        "\r\nMessage-ID: <logged@example.org>\r\n\r\n" + bodyMark + "\r\n");
  const std::string password = peers->dovecot.password();
  // The SASL PLAIN form: NUL, user, NUL, password. The NULs are built with a count because a "\0"
  // literal would end at once and add no character.
  const std::string plain = std::string(1, '\0') + peers->dovecot.user() + std::string(1, '\0') + password;
  // The password as it is, inside the encoded PLAIN form and encoded by itself, then the words of
  // the fetched body and of the sent one.
  const std::vector<std::string> secrets{
      password, QByteArray::fromStdString(plain).toBase64().toStdString(),
      QByteArray::fromStdString(password).toBase64().toStdString(), bodyMark, "Outgoing-body-words-7112"};
  // The same traffic runs with the switch off and then on, each time with new counters.
  for (const bool enabled : {false, true}) {
    // The log callback may run on another thread than the test, so both the callback and the
    // checks take this lock.
    std::mutex lock;
    std::vector<std::string> protocol;  // "<message> <context>" of the IMAP and SMTP lines
    std::size_t all = 0;
    bridge->setConnectionDebug(AccountConnectionDebug(
        enabled, a, ProviderType::imapSmtp, [&](const std::string& message, const std::optional<std::string>& context) {
          std::lock_guard guard(lock);
          // Counts every line, not only the protocol ones: with the switch off the callback must
          // not be called at all.
          ++all;
          if (message.rfind("IMAP ", 0) == 0 || message.rfind("SMTP ", 0) == 0)
            protocol.push_back(message + " " + context.value_or("(no context)"));
        }));
    CoreMailProvider provider(acct, bridge);
    provider.listMailboxes(a);
    auto listed = provider.syncMailbox(MailboxID(a, "Logged"), std::nullopt);
    ASSERT_FALSE(listed.messages.empty());
    provider.fetchMessage(listed.messages[0].id);
    MessageDraft draft;
    draft.accountId = a;
    draft.fromEmail = "tester@example.org";
    draft.to = {MailAddress{std::string("Friend"), "friend@example.test"}};
    draft.subject = "Logged send";
    draft.bodyPlain = "Outgoing-body-words-7112";
    provider.sendMessage(draft);
    std::lock_guard guard(lock);
    std::string text;
    for (const auto& line : protocol) text += line + "\n";
    // The off pass ends here. The checks below need lines to look at.
    if (!enabled) {
      EXPECT_EQ(all, 0u) << text;
      continue;
    }
    const auto has = [&](const std::string& prefix) {
      return std::any_of(protocol.begin(), protocol.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // Each entry must begin at least one line; their order isn't checked. They follow a session
    // from the IMAP listing through the SMTP greeting, login and recipient to the final "Message
    // sent".
    for (const char* expected : {"IMAP C: T", "IMAP S: * LIST ", "SMTP * Connecting to ", "SMTP S: 220 ", "SMTP C: EHLO ",
                                 "SMTP C: AUTH ", "SMTP S: 235 ", "SMTP C: RCPT TO:<friend@example.test> ",
                                 "SMTP * Message sent "})
      EXPECT_TRUE(has(expected)) << expected << "\n" << text;
    // A connection may come from the pool, logged in before: any login there is is hidden.
    for (const auto& line : protocol) {
      // Looks only at lines sent by the client that contain a LOGIN; other lines are passed over.
      if (line.find(" LOGIN") == std::string::npos || line.rfind("IMAP C: ", 0) != 0) continue;
      EXPECT_NE(line.find(" LOGIN [hidden] {"), std::string::npos) << line;
    }
    EXPECT_NE(text.find(" UID FETCH "), std::string::npos) << text;
    EXPECT_NE(text.find(" bytes>"), std::string::npos) << text;
    // The context of the lines must name both subsystems and the account's provider type.
    EXPECT_NE(text.find(R"("subsystem":"imap")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("subsystem":"smtp")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("providerType":"imapSmtp")"), std::string::npos) << text;
    // Searches the joined text of all protocol lines. A hit prints the whole log, to show which
    // line carried the secret.
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " logged:\n" << text;
  }
}

int main(int argc, char** argv) {
  // The Qt application object has to exist before the tests run and lives until they are done. It
  // also takes its own arguments out of argc and argv before gtest reads the rest.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
