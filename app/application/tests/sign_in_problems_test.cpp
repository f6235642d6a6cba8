// What a person meets when an account's sign-in stops its mail, in the running graph against
// Dovecot: a password changed on the server is refused once and not sent again until the person
// saves one; a keyring that is not there is said as such and, once back, the account syncs with
// nothing typed again. Runs on a private session bus that starts no service by itself: the test
// starts and ends the Secret Service (gnome-keyring) on it.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "child_program.hpp"
#include "mail_peers.hpp"
#include "test_application.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_services/mail_op_reconciliation.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_app_sync/sync_credentials.hpp"
#include "tovrin_app_ui_accounts/account_setup_wizard.hpp"

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

// The Dovecot folder the peer keeps its settings, users file and log in.
std::filesystem::path peerBase(const tovrin_test::DovecotPeer& dovecot) {
  return dovecot.maildir().parent_path().parent_path();
}

// The password the server takes once the first test has changed it.
const std::string kChangedPassword = "changed-on-the-server";

// The password changes on the server, as an administrator or another device would change it.
void changeServerPassword(const tovrin_test::DovecotPeer& dovecot, const std::string& password) {
  const auto users = peerBase(dovecot) / "users";
  std::ifstream in(users);
  std::string line;
  std::getline(in, line);
  in.close();
  const auto first = line.find(':');
  const auto second = line.find(':', first + 1);
  QVERIFY(first != std::string::npos && second != std::string::npos);
  // Written in place: the file keeps the owner and mode Dovecot's auth process reads it with.
  std::ofstream out(users, std::ios::trunc);
  out << line.substr(0, first + 1) << "{PLAIN}" << password << line.substr(second) << "\n";
  out.close();
  // The peer's own record, which its start checks a login with.
  const auto settings = peerBase(dovecot) / "peer.json";
  std::ifstream json(settings);
  auto record = nlohmann::json::parse(json);
  json.close();
  record["password"] = password;
  std::ofstream(settings, std::ios::trunc) << record.dump();
}

std::string peerLog(const tovrin_test::DovecotPeer& dovecot) {
  std::ifstream in(peerBase(dovecot) / "log" / "dovecot.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// One poll of the inbox that must go through.
#define POLL_SUCCEEDS()                                        \
  do {                                                         \
    const auto failure = pollInbox();                          \
    QVERIFY2(!failure, qPrintable(failure.value_or(QString()))); \
  } while (0)

class SignInProblemsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<app_test::MailPeers> peers;
  app_test::TestApplication app;
  AccountID account{Uuid{}};
  pid_t keyring = -1;

  std::optional<Mailbox> folder(MailboxRole role) const { return app.folder(account, role); }
  QString banner() const { return app.model->logging()->lastErrorMessageText(); }

  // One background poll of the inbox, as the poll loop's tick runs it: its failure, if any.
  std::optional<QString> pollInbox() {
    auto polled = app.services->sync().runMailboxRefreshReporting(account, folder(MailboxRole::inbox)->id,
                                                                  "backgroundPoll");
    if (!await(polled)) return QStringLiteral("the poll did not finish");
    return polled.result();
  }

  bool keyringRunning() const {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
  }
  // The desktop's keyring, unlocked with its password, as signing in to the desktop starts it.
  // Spawned, not started through QProcess, for the thread checker (see child_program.hpp).
  bool startKeyring() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "gnome-keyring-daemon", foreground[] = "--foreground", unlock[] = "--unlock",
         components[] = "--components=secrets";
    char* argv[] = {program, foreground, unlock, components, nullptr};
    const bool spawned = ::posix_spawnp(&keyring, program, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // The password, then the end of its input: the daemon unlocks with what it read.
    const bool written = spawned && ::write(in[1], "pw", 2) == 2;
    ::close(in[1]);
    if (!spawned) keyring = -1;
    return written && waitUntil([&] { return keyringRunning(); });
  }
  bool stopKeyring() {
    if (keyring <= 0) return false;
    ::kill(keyring, SIGTERM);
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(keyring, &status, WNOHANG) == keyring; })) return false;
    keyring = -1;
    return waitUntil([&] { return !keyringRunning(); });
  }

 private slots:
  void initTestCase() {
    peers = std::make_unique<app_test::MailPeers>("sign_in_problems");
    for (int n = 1; n <= 2; ++n) {
      const std::string text = "From: Sender <sender@example.test>\r\nTo: tester@example.test\r\nSubject: Message " +
                               std::to_string(n) + "\r\nDate: Mon, 1 Jan 2029 10:00:00 +0000\r\nMessage-ID: <m" +
                               std::to_string(n) + "@example.test>\r\n\r\nBody " + std::to_string(n) + "\r\n";
      peers->dovecot.seed_message("INBOX", text);
    }
    QVERIFY(startKeyring());
    app.secretStore = makeKeychainSecretStore();
    QVERIFY(app.start());
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(banner()));
    account = *added;
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox).has_value(); }));
    POLL_SUCCEEDS();
  }

  void cleanupTestCase() {
    app.stop();
    peers.reset();
    if (keyring > 0) stopKeyring();
  }

  // The password changed on the server: one refused login, then none with that password however
  // often the program polls or the person refreshes; the banner and the account's row say so with
  // the way to sign in again. Saving the password (again) is the person's act: the next poll
  // signs in, and the banner and the mark go.
  void aRefusedPasswordIsNotSentAgainUntilThePersonSavesOne() {
    // The server takes the new password and ends the sessions signed in with the old one.
    changeServerPassword(peers->dovecot, kChangedPassword);
    peers->dovecot.restart();
    const int refusedBefore = occurrences(peerLog(peers->dovecot), "auth failed");

    const auto first = pollInbox();
    QVERIFY(first.has_value());
    QVERIFY2(first->contains(QStringLiteral("The server refused the user name or password.")), qPrintable(*first));
    for (int i = 0; i < 4; ++i) {
      const auto again = pollInbox();
      QVERIFY(again.has_value());
      QVERIFY2(again->contains(QStringLiteral("The server refused the user name or password.")), qPrintable(*again));
    }
    QVERIFY(await(app.services->sync().runUserRefresh()));

    // Where the person looks: the banner, and the account's row with its "Sign in again…".
    QVERIFY(waitUntil([&] { return banner().contains(QStringLiteral("The server refused the user name or password.")); }));
    QVERIFY2(banner().startsWith(QStringLiteral("Work: ")), qPrintable(banner()));
    QVERIFY2(banner().contains(QStringLiteral(R"(The server said: "Authentication failed.")")), qPrintable(banner()));
    QVERIFY2(banner().endsWith(QString::fromUtf8(kSignInAgainText)), qPrintable(banner()));
    QVERIFY(app.accounts->signInNeeded(account));
    QVERIFY(!app.accounts->credentialNote(account).isEmpty());

    // The person enters the current password.
    auto store = app.model->store();
    QVERIFY(await(app.model->runOnCore(
        [store, id = account] { store->saveAccountSecret(id, "imap", kChangedPassword); })));
    const int loginsBefore = occurrences(peerLog(peers->dovecot), "Login: user=<");
    POLL_SUCCEEDS();
    QVERIFY(waitUntil([&] { return occurrences(peerLog(peers->dovecot), "Login: user=<") > loginsBefore; }));
    // Every login tried before this one is in the log before it: exactly one was refused.
    QCOMPARE(occurrences(peerLog(peers->dovecot), "auth failed"), refusedBefore + 1);
    QVERIFY(waitUntil([&] { return !app.accounts->signInNeeded(account); }));
    QVERIFY(app.accounts->credentialNote(account).isEmpty());
    QVERIFY2(!banner().contains(QStringLiteral("refused")), qPrintable(banner()));
  }

  // A refused password met first by the change queue is recorded as the sync's own refusal is:
  // one refused login, then none from the queue's retries or anything else; the change waits for
  // the person instead of being tried and given up, and goes once a password is saved.
  void aRefusedPasswordMetByTheQueueIsNotSentAgain() {
    const std::string other = "changed-once-more";
    changeServerPassword(peers->dovecot, other);
    peers->dovecot.restart();
    const int refusedBefore = occurrences(peerLog(peers->dovecot), "auth failed");
    auto store = app.model->store();
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    auto listed = app.model->runOnCore([store, inbox] { return store->listMessages(inbox); });
    QVERIFY(await(listed));
    QVERIFY(!listed.result().empty());
    const std::string messageId = listed.result().front().id.providerMessageId;
    MailOpRecord op;
    op.id = Uuid::random();
    op.accountId = account;
    op.type = MailOpType::updateFlags;
    op.payloadJSON = nlohmann::json{{"messageId", messageId}, {"flags", nlohmann::json::array({"read"})}}.dump();
    op.createdAt = AppClock::now();
    op.nextRunAt = op.createdAt;
    QVERIFY(await(app.model->runOnCore([store, op] { store->enqueueMailOp(op); })));
    const auto pending = [&] {
      auto ops = app.model->runOnCore([store, id = account] { return store->fetchAllPendingMailOps(id).ops.size(); });
      return await(ops) ? ops.result() : std::size_t(0);
    };
    for (int i = 0; i < 4; ++i) QVERIFY(await(app.services->mailOpReconciliation()->drainMailOpQueue()));
    QVERIFY(pollInbox().has_value());
    QCOMPARE(occurrences(peerLog(peers->dovecot), "auth failed"), refusedBefore + 1);
    QCOMPARE(pending(), std::size_t(1));

    changeServerPassword(peers->dovecot, kChangedPassword);
    peers->dovecot.restart();
    QVERIFY(await(app.model->runOnCore(
        [store, id = account] { store->saveAccountSecret(id, "imap", kChangedPassword); })));
    // Once its back-off from the refused try has passed.
    QVERIFY(waitUntil([&] { return await(app.services->mailOpReconciliation()->drainMailOpQueue()) && pending() == 0; }));
    POLL_SUCCEEDS();
  }

  // The program starts while the keyring is not there: the account is not told to sign in again
  // and its password is not called missing; the banner and the account's row say the keyring is
  // not available. Nothing stored goes. Once the keyring is back, the account syncs with nothing
  // typed again.
  void aKeyringThatIsNotThereIsSaidAsSuchAndSyncResumesWhenItIsBack() {
    app.stop();
    QVERIFY(stopKeyring());
    KeychainStore::clearMemoryCache();
    QVERIFY(app.start());
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox).has_value(); }));

    const auto polled = pollInbox();
    QVERIFY(polled.has_value());
    QVERIFY2(polled->contains(QString::fromUtf8(KeychainStore::kUnavailableText)), qPrintable(*polled));
    QVERIFY(waitUntil([&] { return banner().contains(QString::fromUtf8(KeychainStore::kUnavailableText)); }));
    for (const char* missing : {"not stored", "Sign in failed", "refused"})
      QVERIFY2(!banner().contains(QString::fromUtf8(missing)), qPrintable(banner()));
    QCOMPARE(app.accounts->credentialNote(account), QString::fromUtf8(KeychainStore::kUnavailableText));
    QVERIFY(!app.accounts->signInNeeded(account));

    QVERIFY(startKeyring());
    peers->dovecot.seed_message("INBOX",
                                "From: Sender <sender@example.test>\r\nTo: tester@example.test\r\nSubject: After the "
                                "keyring\r\nMessage-ID: <back@example.test>\r\n\r\nBack\r\n");
    POLL_SUCCEEDS();
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QVERIFY(waitUntil([&] {
      if (auto list = app.model->messagesInMailbox(inbox))
        for (const auto& m : *list)
          if (m.subject == "After the keyring") return true;
      return false;
    }));
    QVERIFY(waitUntil([&] { return app.accounts->credentialNote(account).isEmpty(); }));
    QVERIFY2(!banner().contains(QStringLiteral("keyring")), qPrintable(banner()));
  }

  // An account added through the wizard in the running graph gets its first sync from the
  // application itself: its folders and its inbox's mail arrive with nothing else asked.
  void anAccountTheWizardAddsRunsItsFirstSync() {
    AccountSetupWizard wizard;
    wizard.setAccountsService(app.accounts.get());
    wizard.advance();
    wizard.setKind(QStringLiteral("imap"));
    wizard.advance();
    wizard.setDisplayName(QStringLiteral("Home"));
    wizard.setEmail(QStringLiteral("tester@example.test"));
    wizard.advance();
    wizard.setImapHost(QString::fromStdString(peers->dovecot.host()));
    wizard.setImapPort(peers->dovecot.tls_port());
    wizard.setImapUsername(QString::fromStdString(peers->dovecot.user()));
    wizard.setImapPassword(QString::fromStdString(kChangedPassword));
    wizard.setSmtpHost(QString::fromStdString(peers->sink.host()));
    wizard.setSmtpPort(peers->sink.tls_port());
    wizard.advance();
    QCOMPARE(wizard.step(), QStringLiteral("review"));
    QVERIFY(await(wizard.connectAccount()));
    QVERIFY2(wizard.step() == QStringLiteral("success"), qPrintable(wizard.errorMessage()));
    std::optional<AccountID> added;
    for (const auto& a : app.model->accounts()->accounts())
      if (a.displayName == "Home") added = a.id;
    QVERIFY(added);
    QVERIFY(waitUntil([&] { return app.folder(*added, MailboxRole::inbox).has_value(); }));
    const MailboxID inbox = app.folder(*added, MailboxRole::inbox)->id;
    // In the store, where the first sync writes it (the list on screen is the selection's).
    auto store = app.model->store();
    const auto stored = [&] {
      auto listed = app.model->runOnCore([store, inbox] { return store->listMessages(inbox); });
      if (!await(listed)) return false;
      const auto rows = listed.result();
      return std::any_of(rows.begin(), rows.end(), [](const Message& m) { return m.subject == "Message 1"; });
    };
    QVERIFY(waitUntil(stored));
  }
};

QTEST_MAIN(SignInProblemsTest)
#include "sign_in_problems_test.moc"
