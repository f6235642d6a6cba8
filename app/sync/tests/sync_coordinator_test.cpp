// The coordinator over the real model, a real store file, the real core and Dovecot: the launch
// plan's order on a manual clock, bodies in memory surviving a sync result, the provider
// rebuild's services for an account added later (and a folder refresh asked during that
// rebuild), a GUI-latency watchdog during a sync, and a
// teardown that does not wait for a server that never answers.
// Every core call must come from a worker: the core entry check counts GUI-thread calls.
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <set>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "child_program.hpp"
#include "wait_until.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "sync_test_support.hpp"
#include "gui_thread_core_calls.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_bindings/runtime.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/ews_fixture.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/imap_fixture.hpp"

using namespace sync_test;

namespace {

using app_test::countGuiThreadCoreCalls;
using app_test::gGuiThreadCoreCalls;

std::string rfc822(int n, const std::string& subject = "Message") {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.org\r\nSubject: " + subject + " " + std::to_string(n) +
         "\r\nMessage-ID: <m" + std::to_string(n) + "-" + subject + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:" +
         (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) +
         ":00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody number " + std::to_string(n) + "\r\n";
}

using app_test::waitUntil;

template <class T>
void await(QFuture<T> future) {
  app_test::await(future, 120000);
}

// One profile: settings, the database with an IMAP account on a Dovecot peer, the model.
struct Profile {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  QString databasePath;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  Account acc = account(1);

  explicit Profile(tovrin_test::DovecotPeer& peer, int accountNumber = 1) : acc(account(accountNumber)) {
    preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("config/TovrinMail.json")));
    databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
    tovrin_bindings::setCoreEntryCheck(nullptr);  // the seeding below runs here on purpose
    auto store = std::make_shared<CoreMailStore>(databasePath.toStdString(), secrets);
    store->migrate();
    addImapAccount(*store, peer, acc);
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
  }

  static void addImapAccount(MailStore& store, tovrin_test::DovecotPeer& peer, const Account& acc) {
    store.upsertAccount(acc);
    nlohmann::json config{{"host", peer.host()},       {"port", peer.tls_port()}, {"username", peer.user()},
                          {"smtpHost", peer.host()},   {"smtpPort", 1},           {"smtpUseTls", true}};
    store.upsertAccountConfig(acc.id, "imap", ProviderType::imapSmtp, config.dump());
    store.saveAccountSecret(acc.id, "imap", peer.password());
  }

  AppModelOptions options() {
    AppModelOptions o;
    o.databasePath = databasePath;
    auto s = secrets;
    o.openStore = [s](const std::string& path) { return std::make_shared<CoreMailStore>(path, s); };
    o.preferences = preferences.get();
    return o;
  }
};

struct WorkLog {
  std::vector<std::pair<bool, std::string>> started;  // (folder work, provider mailbox id)
  std::vector<std::pair<std::string, bool>> finished;
  void attach(SyncCoordinator& c) {
    QObject::connect(&c, &SyncCoordinator::workItemStarted, [this](const SyncWorkItem& item) {
      started.emplace_back(isFolderWork(item), item.mailboxId.providerMailboxId);
    });
    QObject::connect(&c, &SyncCoordinator::workItemFinished, [this](const SyncWorkItem& item, bool ok, const QString&) {
      finished.emplace_back(item.mailboxId.providerMailboxId, ok);
    });
  }
  std::size_t count(const std::string& mailbox) const {
    return std::size_t(std::count_if(started.begin(), started.end(), [&](const auto& s) { return s.second == mailbox; }));
  }
};

// A server on 127.0.0.1 that takes each connection and never answers it.
struct SilentServer {
  std::vector<QPointer<QTcpSocket>> held;
  bool heard = false;  // a client has begun its TLS handshake
  bool letGo = false;  // a client closed a connection it had made
  int open = 0;        // connections taken and not closed
  int taken = 0;       // connections taken in all
  QTcpServer server;   // last: its connections go before what they write to

  SilentServer() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        held.emplace_back(socket);
        ++open;
        ++taken;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          socket->readAll();  // the opening of the TLS handshake; no answer ever goes back
          heard = true;
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] {
          letGo = true;
          --open;
        });
      }
    });
  }
  // An IMAP account's configuration for this server.
  nlohmann::json imapConfig(const std::string& user) const {
    return nlohmann::json{{"host", "127.0.0.1"}, {"port", server.serverPort()}, {"username", user},
                          {"smtpHost", "127.0.0.1"}, {"smtpPort", 1},       {"smtpUseTls", true}};
  }
  // The server goes: the connections it held fail at once.
  void close() {
    for (auto& socket : held)
      if (socket) socket->abort();
    server.close();
  }
};

std::optional<MailboxID> inboxOf(SyncCoordinator& c, const AccountID& id) {
  for (const auto& m : c.mailboxes(id))
    if (m.role == MailboxRole::inbox) return m.id;
  return std::nullopt;
}

// One profile's model and coordinator on a manual clock, started.
struct StartedSync {
  Profile profile;
  ManualSyncClock clock{instantFromUnixSeconds(1'800'000'000)};
  AppModel model;
  SyncCoordinator coordinator;

  // Without the sync at start the test runs each plan itself, once the model is up.
  explicit StartedSync(tovrin_test::DovecotPeer& peer, bool syncOnStartup = true)
      : profile(peer), model(profile.options()), coordinator(model, on(clock, syncOnStartup)) {
    model.start();
  }
  bool waitForInbox() {
    return waitUntil([&] { return inboxOf(coordinator, profile.acc.id).has_value(); });
  }
  bool waitForBootstrap() {
    return waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); });
  }

 private:
  static SyncCoordinatorOptions on(ManualSyncClock& clock, bool syncOnStartup) {
    SyncCoordinatorOptions options;
    options.clock = &clock;
    options.syncOnStartup = syncOnStartup;
    return options;
  }
};

// Two accounts, the quiet one (planned first) on a silent server, on a manual clock; the work
// items the coordinator starts and finishes are kept. Not started: the test starts the model.
struct SilentAccountRun {
  struct Done {
    AccountID account;
    std::string mailbox;
    std::string trigger;
    bool ok;
    int silentOpen;  // the silent server's connections open when it ended
  };
  tovrin_test::DovecotPeer& peer;
  SilentServer& silent;
  Profile profile;
  Account quiet = account(2);
  bool seeded = seed();  // before the model opens the store
  ManualSyncClock clock{instantFromUnixSeconds(1'800'000'000)};
  std::vector<AccountID> started;  // ahead of the coordinator: it may still end work as it goes
  std::vector<Done> finished;
  AppModel model;
  SyncCoordinator coordinator;

  SilentAccountRun(tovrin_test::DovecotPeer& dovecot, SilentServer& server, bool syncOnStartup)
      : peer(dovecot),
        silent(server),
        profile(dovecot, 3),
        model(profile.options()),
        coordinator(model, options(clock, syncOnStartup)) {
    QObject::connect(&coordinator, &SyncCoordinator::workItemStarted, &coordinator,
                     [this](const SyncWorkItem& item) { started.push_back(item.accountId); });
    QObject::connect(
        &coordinator, &SyncCoordinator::workItemFinished, &coordinator,
        [this](const SyncWorkItem& item, bool ok, const QString&) {
          finished.push_back(Done{item.accountId, item.mailboxId.providerMailboxId, item.trigger, ok, silent.open});
        });
  }
  std::ptrdiff_t count(const AccountID& id, const std::function<bool(const Done&)>& which) const {
    return std::count_if(finished.begin(), finished.end(), [&](const Done& d) { return d.account == id && which(d); });
  }
  // The clock turns on, so the runs' pauses between accounts (and any bound) pass.
  bool turning(const std::function<bool()>& done) {
    return waitUntil([&] {
      clock.advance(SyncCoordinator::kAccountPause);
      return done();
    });
  }

 private:
  bool seed() {
    tovrin_bindings::setCoreEntryCheck(nullptr);  // the seeding runs here on purpose
    CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
    store.upsertAccount(quiet);
    store.upsertAccountConfig(quiet.id, "imap", ProviderType::imapSmtp, silent.imapConfig(peer.user()).dump());
    store.saveAccountSecret(quiet.id, "imap", peer.password());
    // Both inboxes are known: a connection made ready at start is made for each account.
    store.upsertMailbox(mailbox(profile.acc.id, "INBOX"));
    store.upsertMailbox(mailbox(quiet.id, "INBOX"));
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    return true;
  }
  static SyncCoordinatorOptions options(ManualSyncClock& clock, bool syncOnStartup) {
    SyncCoordinatorOptions o;
    o.clock = &clock;
    o.syncOnStartup = syncOnStartup;
    return o;
  }
};

// No start-up sync and no poll of its own (the clock stands still); each Microsoft account is
// given a token of its own.
SyncCoordinatorOptions quietGraphOptions(ManualSyncClock& clock) {
  SyncCoordinatorOptions options;
  options.clock = &clock;
  options.ensureGraphAccessToken = [](const AccountID& id) { return "token-" + id.uuidString(); };
  options.syncOnStartup = false;
  return options;
}

// An Exchange folder tree of one folder, the inbox "F-IN", found and synced alike.
void answerWithOneInbox(tovrin_test::EwsFixture& ews) {
  const std::string inboxFolder =
      "<t:Folder><t:FolderId Id=\"F-IN\" ChangeKey=\"k\"/><t:FolderClass>IPF.Note</t:FolderClass>"
      "<t:DisplayName>Inbox</t:DisplayName><t:TotalCount>0</t:TotalCount><t:UnreadCount>0</t:UnreadCount></t:Folder>";
  ews.set_other([inboxFolder](const std::string& action, const tovrin_test::RecordedRequest&) {
    using tovrin_test::EwsFixture;
    if (action == "FindFolder")
      return EwsFixture::xml(EwsFixture::soap(
          "<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass=\"Success\">"
          "<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder><t:Folders>" +
          inboxFolder +
          "</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>"));
    if (action == "SyncFolderHierarchy")
      return EwsFixture::xml(EwsFixture::soap(
          "<m:SyncState>H1</m:SyncState><m:IncludesLastFolderInRange>true</m:IncludesLastFolderInRange>"
          "<m:Changes><t:Create>" +
          inboxFolder + "</t:Create></m:Changes>"));
    return tovrin_test::Reply::text("not scripted: " + action, 404);
  });
}

// Stores Exchange account n, its endpoint and password, as account set-up leaves them; the
// account list is the caller's to change.
Account storeExchangeAccount(AppModel& model, int n, const std::string& endpoint) {
  const Account exchange = account(n, ProviderType::exchangeEws);
  const nlohmann::json config{
      {"emailAddress", exchange.emailAddress},
      {"endpoints", {{"email", exchange.emailAddress}, {"ewsUrl", endpoint}, {"protocols", nlohmann::json::object()}}}};
  auto store = model.store();
  await(model.runOnCore([store, exchange, json = config.dump()] {
    store->upsertAccount(exchange);
    store->upsertAccountConfig(exchange.id, "ews", ProviderType::exchangeEws, json);
    store->saveAccountSecret(exchange.id, "ews_basic_password", "pw");
  }));
  return exchange;
}

}  // namespace

class SyncCoordinatorTest : public QObject {
  Q_OBJECT

  std::unique_ptr<tovrin_test::DovecotPeer> peer_;
  std::string trust_;

 private slots:
  void initTestCase() {
    peer_ = std::make_unique<tovrin_test::DovecotPeer>();
    trust_ = (std::filesystem::temp_directory_path() / ("tovrin_sync_ca_" + std::to_string(::getpid()) + ".pem")).string();
    std::ofstream(trust_) << std::ifstream(peer_->ca_file()).rdbuf();
    ::setenv("SSL_CERT_FILE", trust_.c_str(), 1);
    ::setenv("TOVRIN_CA_FILE", trust_.c_str(), 1);
    for (int n = 1; n <= 3; ++n) peer_->seed_message("INBOX", rfc822(n));
    peer_->seed_message("Sent", rfc822(1, "Sent"), {"\\Seen"});
    peer_->seed_message("Drafts", rfc822(1, "Draft"), {"\\Seen", "\\Draft"});
  }
  void cleanupTestCase() {
    peer_.reset();
    std::filesystem::remove(trust_);
  }
  void init() { gGuiThreadCoreCalls = 0; }
  void cleanup() { tovrin_bindings::setCoreEntryCheck(nullptr); }

  // Quitting while the core waits on a server that took the connection and never answers. The
  // core cannot cancel its call (it gives the connection's set-up many seconds): the
  // coordinator's teardown lets it go within its bound, and the operation queued before the sync
  // is still queued afterwards, for the next start.
  void teardownMidSyncDoesNotWaitForASilentServerAndKeepsTheQueue() {
    SilentServer silent;
    QVERIFY(silent.server.isListening());
    Profile profile(*peer_);
    MailOpRecord op;
    op.id = Uuid::random();
    op.accountId = profile.acc.id;
    op.type = MailOpType::updateFlags;
    op.payloadJSON = "{\"messageId\":" + toJson(MessageID(profile.acc.id, "INBOX:1")) + ",\"flags\":[\"read\"]}";
    op.nextRunAt = instantFromUnixSeconds(1'700'000'000);  // due
    op.createdAt = op.nextRunAt;
    const auto pendingOps = [&] {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // the test's own reads, here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      std::vector<Uuid> ids;
      for (const auto& pending : store.fetchAllPendingMailOps(profile.acc.id).ops) ids.push_back(pending.id);
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      return ids;
    };
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      store.upsertAccountConfig(profile.acc.id, "imap", ProviderType::imapSmtp, silent.imapConfig(peer_->user()).dump());
      store.enqueueMailOp(op);
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    QCOMPARE(pendingOps(), std::vector<Uuid>{op.id});

    // The test's queue outlives the coordinator, so the let-go worker can be seen to end.
    OrchestratorExecutionQueue queue;
    {
      AppModel model(profile.options());
      SyncCoordinatorOptions options;
      options.queue = &queue;
      auto coordinator = std::make_unique<SyncCoordinator>(model, options);
      model.start();
      QVERIFY(waitUntil([&] { return silent.heard; }));  // the core's call now waits on the silent server
      QElapsedTimer teardown;
      teardown.start();
      coordinator.reset();
      // Bounded by the coordinator's own wait; the generous margin is for loaded machines only.
      // The queue's worker is still in the call: the teardown did not wait for it.
      QVERIFY2(teardown.elapsed() < 20000, qPrintable(QString::number(teardown.elapsed())));
      QVERIFY(queue.isClosed());
      QVERIFY(!queue.hasStopped());
      // The server goes: the call that was let go ends, and the model's pool is idle again.
      silent.close();
      QVERIFY(waitUntil([&] { return queue.hasStopped() && model.corePool().activeThreadCount() == 0; }));
    }
    QCOMPARE(pendingOps(), std::vector<Uuid>{op.id});
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void launchListsFoldersThenTheInboxAndTheOtherRolesAfterTheDelay() {
    Profile profile(*peer_);
    ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.clock = &clock;
    SyncCoordinator coordinator(model, options);
    WorkLog work;
    work.attach(coordinator);

    model.start();
    QVERIFY(waitUntil([&] { return work.count("INBOX") == 1 && work.finished.size() == work.started.size() &&
                                   coordinator.unifiedBulkCommitDepth() == 0; }));
    // Folder lists first, then the inbox; nothing else yet.
    QVERIFY(!work.started.empty());
    QVERIFY(work.started.front().first);
    std::size_t firstMessage = 0;
    while (firstMessage < work.started.size() && work.started[firstMessage].first) ++firstMessage;
    QCOMPARE(work.started.at(firstMessage).second, std::string("INBOX"));
    QCOMPARE(work.count("Sent"), std::size_t(0));
    QCOMPARE(work.count("Drafts"), std::size_t(0));
    for (const auto& [mailbox, ok] : work.finished) QVERIFY2(ok, mailbox.c_str());

    const auto inbox = inboxOf(coordinator, profile.acc.id);
    QVERIFY(inbox);
    QVERIFY(waitUntil([&] { return coordinator.messageList(*inbox)->rowCount() == 3; }));

    // The deferred roles wait for the core's delay (plugged in: 15 s) on the injected clock.
    QVERIFY(waitUntil([&] { return coordinator.deferredRolesSyncPending(); }));
    clock.advance(std::chrono::seconds(14));
    QCoreApplication::processEvents();
    QCOMPARE(work.count("Sent"), std::size_t(0));
    clock.advance(std::chrono::seconds(1));
    QVERIFY(waitUntil([&] { return work.count("Sent") == 1 && work.count("Drafts") == 1 &&
                                   work.finished.size() == work.started.size(); }));
    for (const auto& [mailbox, ok] : work.finished) QVERIFY2(ok, mailbox.c_str());
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // At start-up the inbox the launch run lists first gets its connection ready while the window
  // is drawn: the run lists it as before, and a password the server refuses there is told once,
  // as needing sign-in, and the run's inbox fails with it.
  void aStartWithTheInboxKnownPreparesItsListingAndTellsARefusedPasswordOnce() {
    struct Case {
      const char* name;
      bool rightPassword;
    };
    for (const Case& c : {Case{"the server's password", true}, Case{"a refused password", false}}) {
      Profile profile(*peer_);
      {
        tovrin_bindings::setCoreEntryCheck(nullptr);  // the seeding runs here on purpose
        CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
        store.upsertMailbox(mailbox(profile.acc.id, "INBOX"));
        if (!c.rightPassword) store.saveAccountSecret(profile.acc.id, "imap", "not-the-password");
        tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      }
      ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));
      AppModel model(profile.options());
      SyncCoordinatorOptions options;
      options.clock = &clock;
      SyncCoordinator coordinator(model, options);
      WorkLog work;
      work.attach(coordinator);
      QSignalSpy problems(&coordinator, &SyncCoordinator::accountCredentialProblem);
      model.start();
      QVERIFY2(waitUntil([&] { return work.count("INBOX") == 1 && work.finished.size() == work.started.size(); }),
               c.name);
      const auto inbox = std::find_if(work.finished.begin(), work.finished.end(),
                                      [](const auto& f) { return f.first == "INBOX"; });
      QVERIFY2(inbox != work.finished.end(), c.name);
      QCOMPARE(inbox->second, c.rightPassword);
      if (c.rightPassword) {
        QVERIFY2(waitUntil([&] { return coordinator.messageList(MailboxID(profile.acc.id, "INBOX"))->rowCount() == 3; }),
                 c.name);
        QCOMPARE(problems.count(), 0);
      } else {
        QCOMPARE(problems.count(), 1);
        QCOMPARE(problems.at(0).at(0).value<AccountID>(), profile.acc.id);
        QVERIFY2(problems.at(0).at(1).toString().contains(QStringLiteral("refused")),
                 qPrintable(problems.at(0).at(1).toString()));
        QCOMPARE(problems.at(0).at(2).toBool(), true);
      }
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Two accounts, one (planned first) on a server that takes the connection and never answers
  // it. The other account's launch run lists its inbox, and a poll runs for it, while that
  // connection still hangs: the run sent none of the silent account's work to the server, its
  // part waits for its own connection. Once that connection gives up, its items fail with it.
  // A later run connects the silent account on the side again, and the other account's work
  // is done while that hangs too.
  void aServerThatNeverAnswersHoldsOnlyItsOwnAccountsWork() {
    SilentServer silent;
    QVERIFY(silent.server.isListening());
    SilentAccountRun run(*peer_, silent, true);
    using Done = SilentAccountRun::Done;
    // As the application starts: the launch run waits for the window's first frame, the
    // connections are made meanwhile, and a poll comes before the frame.
    run.model.holdUntilFirstFrame();
    run.model.start();
    QVERIFY(waitUntil([&] { return silent.heard; }));  // the silent account's connection waits now
    QVERIFY(
        waitUntil([&] { return run.model.shell()->isBootstrapped() && !run.model.shell()->bootstrapInProgress(); }));
    auto tick = run.coordinator.runBackgroundTickCycle();
    QVERIFY(run.turning([&] {
      return tick.isFinished() &&
             run.count(run.profile.acc.id, [](const Done& d) { return d.trigger == "backgroundPoll" && d.ok; }) > 0;
    }));

    run.model.firstFrameShown();
    const MailboxID inbox(run.profile.acc.id, "INBOX");
    QVERIFY(run.turning([&] {
      return run.count(run.profile.acc.id,
                       [](const Done& d) { return d.trigger == "launch" && d.mailbox == "INBOX"; }) == 1 &&
             run.coordinator.messageList(inbox)->rowCount() == 3;
    }));
    for (const auto& d : run.finished)
      if (d.account == run.profile.acc.id) QVERIFY2(d.ok, d.mailbox.c_str());
    // All the while the silent server holds the connection it took, and the run sent none of
    // its account's work to the server.
    QVERIFY(!silent.letGo);
    QCOMPARE(std::count(run.started.begin(), run.started.end(), run.quiet.id), std::ptrdiff_t(0));

    // The connection gives up on its own: the silent account's held work fails with it, and
    // nothing is left waiting.
    QVERIFY(run.turning([&] {
      return silent.open == 0 && run.count(run.quiet.id, [](const Done&) { return true; }) > 0 &&
             run.started.size() == run.finished.size() && run.coordinator.unifiedBulkCommitDepth() == 0;
    }));
    QCOMPARE(run.count(run.quiet.id, [](const Done& d) { return d.ok; }), std::ptrdiff_t(0));

    // A person's refresh: the silent account is connected again on the side, and the other
    // account's inbox is refreshed while that connection hangs.
    auto refresh = run.coordinator.runUserRefresh();
    QVERIFY(run.turning([&] {
      return silent.open > 0 && run.count(run.profile.acc.id, [](const Done& d) {
        return d.trigger == "userRefresh" && d.mailbox == "INBOX" && d.ok;
      }) == 1;
    }));
    QVERIFY(silent.open > 0);

    // The server goes: what was left fails at once, and ends.
    silent.close();
    QVERIFY(run.turning([&] {
      return refresh.isFinished() && run.started.size() == run.finished.size() &&
             run.coordinator.unifiedBulkCommitDepth() == 0;
    }));
    QCOMPARE(run.count(run.quiet.id, [](const Done& d) { return d.ok; }), std::ptrdiff_t(0));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Two accounts, one (planned first) on a server that takes connections and never answers, not
  // known to be silent when the person's refresh begins (nothing was made ready at start). The
  // refresh's folder listing finds it silent; its inbox is then tried on the side, and the other
  // account's inbox is refreshed while that try hangs. A poll after that try failed waits out the
  // server's pause: its item fails at once, connecting to nothing.
  void aServerThatStopsAnsweringIsTriedOnTheSideAndHoldsOnlyItsOwnAccountsWork() {
    SilentServer silent;
    QVERIFY(silent.server.isListening());
    SilentAccountRun run(*peer_, silent, false);
    using Done = SilentAccountRun::Done;
    run.model.start();
    QVERIFY(
        waitUntil([&] { return run.model.shell()->isBootstrapped() && !run.model.shell()->bootstrapInProgress(); }));
    QCOMPARE(silent.taken, 0);

    auto refresh = run.coordinator.runUserRefresh();
    QVERIFY(run.turning([&] {
      return run.count(run.profile.acc.id,
                       [](const Done& d) { return d.trigger == "userRefresh" && d.mailbox == "INBOX"; }) == 1;
    }));
    const auto inboxDone = std::find_if(run.finished.begin(), run.finished.end(), [&](const Done& d) {
      return d.account == run.profile.acc.id && d.mailbox == "INBOX";
    });
    QVERIFY(inboxDone->ok);
    QVERIFY2(inboxDone->silentOpen > 0, "the other account's inbox waited for the silent server's connect");
    QVERIFY(run.turning([&] { return refresh.isFinished() && silent.open == 0; }));
    QCOMPARE(silent.taken, 2);  // the folder listing, then the inbox's try on the side
    QCOMPARE(run.count(run.quiet.id, [](const Done& d) { return d.ok; }), std::ptrdiff_t(0));

    // A poll now connects to nothing: the server waits out its pause. Its item for the silent
    // account is held for that account's try on the side, which the turning clock's bound lets
    // the poll end without: the wait is for the item itself, and for all work to have ended.
    const auto before = run.finished.size();
    auto tick = run.coordinator.runBackgroundTickCycle();
    QVERIFY(run.turning([&] {
      return tick.isFinished() &&
             run.count(run.quiet.id, [](const Done& d) { return d.trigger == "backgroundPoll"; }) > 0 &&
             run.started.size() == run.finished.size();
    }));
    QCOMPARE(run.count(run.quiet.id, [](const Done& d) { return d.trigger == "backgroundPoll" && d.ok; }),
             std::ptrdiff_t(0));
    QVERIFY(run.finished.size() > before);
    QCOMPARE(silent.taken, 2);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A server the change queue found silent (it takes the connection, sets up TLS and never greets)
  // keeps its pause for the background body rounds: a round of its folder within the pause fails
  // at once, connecting to nothing, and another account's work meanwhile waits for no connect of
  // it. The person's refresh still tries the server at once.
  void bodyRoundsKeepThePauseOfAServerTheChangeQueueFoundSilent() {
    tovrin_test::ImapFixture::Options mute;
    mute.greets = false;
    auto silent = std::make_unique<tovrin_test::ImapFixture>(mute);
    std::ofstream(trust_, std::ios::app) << std::ifstream(silent->ca_file()).rdbuf();
    // Accounts of their own: the mark of a server not reached is held for the whole process.
    Profile profile(*peer_, 40);
    const Account quiet = account(41);
    const MailboxID quietInbox(quiet.id, "INBOX"), otherInbox(profile.acc.id, "INBOX");
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // the seeding runs here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      store.upsertAccount(quiet);
      const nlohmann::json config{{"host", silent->host()},     {"port", silent->port()}, {"username", silent->user()},
                                  {"smtpHost", silent->host()}, {"smtpPort", 1},          {"smtpUseTls", true}};
      store.upsertAccountConfig(quiet.id, "imap", ProviderType::imapSmtp, config.dump());
      store.saveAccountSecret(quiet.id, "imap", silent->password());
      store.upsertMailbox(mailbox(quiet.id, "INBOX"));
      store.upsertMailbox(mailbox(profile.acc.id, "INBOX"));
      // A message whose body waits: a body round of the folder has something to ask the server.
      store.upsertMessage(message(quiet.id, "INBOX:1", "INBOX", 1'700'000'000));
      QCOMPARE(store.listMessagesPendingListDisplay(quietInbox, 1).size(), std::size_t(1));
      // A change that waits for the server: the queue's pass tries it.
      MailOpRecord op;
      op.id = Uuid::random();
      op.accountId = quiet.id;
      op.type = MailOpType::updateFlags;
      op.payloadJSON = "{\"messageId\":" + toJson(MessageID(quiet.id, "INBOX:1")) + ",\"flags\":[\"read\"]}";
      op.nextRunAt = instantFromUnixSeconds(1'700'000'000);  // due
      op.createdAt = op.nextRunAt;
      store.enqueueMailOp(op);
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.clock = &clock;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    const auto turning = [&](const std::function<bool()>& done) {
      return waitUntil([&] {
        clock.advance(SyncCoordinator::kAccountPause);
        return done();
      });
    };
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    model.logging()->setLogMinimumLevel(AppLogLevel::warning);
    // The accounts' providers, then the other account's inbox: the mail orchestrator the body
    // rounds go through is made.
    await(coordinator.rebuildProviders());
    auto first = coordinator.runMailboxRefresh(profile.acc.id, otherInbox, "backgroundPoll");
    QVERIFY(turning([&] { return first.isFinished(); }));
    QVERIFY(coordinator.mailOrchestrator());
    QVERIFY(coordinator.coreSyncProviders().count(quiet.id));
    QCOMPARE(silent->connections(), std::size_t(0));

    // The change queue's pass connects once and finds the server silent: the account is marked,
    // and its pause begins.
    auto pass = coordinator.coreSyncProviders().at(quiet.id)->processMailOpQueueOnce();
    QVERIFY(waitUntil([&] { return pass.isFinished(); }));
    QCOMPARE(silent->connections(), std::size_t(1));

    // Within the pause: a body round of the silent account's folder, and the other account's
    // inbox asked for right behind it. The round fails with the mark's failure, and when the
    // other account's inbox is done no connect of the silent server was made before it.
    bool hydrated = false;
    std::optional<bool> otherOk;
    std::optional<std::size_t> connectsAtOtherEnd;
    QObject::connect(&coordinator, &SyncCoordinator::bodyHydrationFinished, &coordinator,
                     [&](const MailboxID& id) { hydrated = hydrated || id == quietInbox; });
    QObject::connect(&coordinator, &SyncCoordinator::workItemFinished, &coordinator,
                     [&](const SyncWorkItem& item, bool ok, const QString&) {
                       if (item.mailboxId != otherInbox || otherOk) return;
                       otherOk = ok;
                       connectsAtOtherEnd = silent->connections();
                     });
    coordinator.scheduleMailboxBodyHydration(quiet.id, quietInbox);
    auto other = coordinator.runMailboxRefresh(profile.acc.id, otherInbox, "backgroundPoll");
    QVERIFY(turning([&] { return hydrated && other.isFinished(); }));
    QCOMPARE(otherOk, std::optional<bool>(true));
    QCOMPARE(connectsAtOtherEnd, std::optional<std::size_t>(1));
    QCOMPARE(silent->connections(), std::size_t(1));
    // The round did go to the core: it failed there, which the log tells.
    const auto logged = [&](const QString& text) {
      auto lines = model.logging()->fetchLogsForUI(500);
      await(lines);
      for (const auto& line : lines.result())
        if (line.message.startsWith(text)) return true;
      return false;
    };
    QVERIFY(waitUntil([&] { return logged(QStringLiteral("Background body prefetch failed for ")); }));

    // The person's refresh connects to the server at once, pause or not.
    auto refresh = coordinator.runUserRefresh();
    QVERIFY(turning([&] { return silent->connections() == 2; }));
    // The server goes: the connection it held fails at once, and everything ends.
    silent.reset();
    QVERIFY(turning([&] {
      return refresh.isFinished() && coordinator.unifiedBulkCommitDepth() == 0 &&
             model.corePool().activeThreadCount() == 0;
    }));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // The unified inbox shown is read again after a run that wrote to an inbox, not after the
  // deferred first sync of the other roles' folders, which changes nothing it shows.
  void onlyARunThatWroteToTheRolesFoldersReadsTheUnifiedListAgain() {
    tovrin_test::DovecotPeer::Options peerOptions;
    peerOptions.user = "roles";
    tovrin_test::DovecotPeer peer(peerOptions);
    peer.seed_message("INBOX", rfc822(1));
    peer.seed_message("Sent", rfc822(1, "Sent"), {"\\Seen"});
    peer.seed_message("Drafts", rfc822(1, "Draft"), {"\\Seen", "\\Draft"});
    std::ofstream(trust_, std::ios::app) << std::ifstream(peer.ca_file()).rdbuf();

    StartedSync sync(peer, false);
    auto& [profile, clock, model, coordinator] = sync;
    QVERIFY(sync.waitForBootstrap());
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    await(coordinator.runLaunchPlan(true));
    QVERIFY(coordinator.unifiedListReloadPending());  // the run stored the inbox's mail
    clock.advance(std::chrono::seconds(1));
    QVERIFY(waitUntil([&] {
      return coordinator.unifiedDisplayedRole() == MailboxRole::inbox && coordinator.unifiedList()->rowCount() == 1;
    }));
    const auto inbox = *inboxOf(coordinator, profile.acc.id);
    QVERIFY(!coordinator.unifiedListReloadPending());

    await(coordinator.runDeferredRolesSync({MailboxRole::sent, MailboxRole::drafts}));
    const MailboxID sent(profile.acc.id, peer.folder("Sent"));
    QVERIFY(waitUntil([&] { return coordinator.messageList(sent)->rowCount() == 1; }));  // it did write
    QVERIFY(!coordinator.unifiedListReloadPending());

    peer.seed_message("INBOX", rfc822(2));
    await(coordinator.runMailboxRefresh(profile.acc.id, inbox));
    QVERIFY(coordinator.unifiedListReloadPending());
    clock.advance(std::chrono::seconds(1));
    QVERIFY(waitUntil([&] { return coordinator.unifiedList()->rowCount() == 2; }));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // "Reload from local storage" with one folder shown refreshes that folder's account: its
  // folder list and that folder, not every account's launch run.
  void aReloadWithOneFolderShownRefreshesItsAccountOnly() {
    StartedSync sync(*peer_);
    WorkLog work;
    work.attach(sync.coordinator);
    QVERIFY(sync.waitForInbox());
    QVERIFY(waitUntil([&] { return work.count("INBOX") == 1 && work.finished.size() == work.started.size(); }));
    std::optional<MailboxID> sent;
    for (const auto& m : sync.coordinator.mailboxes(sync.profile.acc.id))
      if (m.role == MailboxRole::sent) sent = m.id;
    QVERIFY(sent);
    sync.model.mailSelection()->selectMailbox(*sent);

    std::vector<std::pair<std::string, std::string>> reloaded;  // (provider mailbox id, trigger)
    QObject::connect(&sync.coordinator, &SyncCoordinator::workItemStarted, [&](const SyncWorkItem& item) {
      reloaded.emplace_back(item.mailboxId.providerMailboxId, item.trigger);
    });
    QSignalSpy finished(&sync.model, &AppModel::bootstrapFinished);
    sync.model.reloadFromStorage();
    QVERIFY(waitUntil([&] { return finished.count() > 0; }));
    QVERIFY(waitUntil([&] {
      return std::any_of(reloaded.begin(), reloaded.end(), [&](const auto& r) { return r.first == sent->providerMailboxId; }) &&
             work.finished.size() == work.started.size();
    }));
    for (const auto& [mailbox, trigger] : reloaded) {
      QVERIFY2(trigger == "userRefresh", (mailbox + " " + trigger).c_str());
      QVERIFY2(mailbox != "INBOX", mailbox.c_str());
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Exchange accounts on one server are planned side by side: the host of the service URL their
  // setup stored reaches the planner.
  void exchangeAccountsOfOneServerArePlannedSideBySide() {
    Profile profile(*peer_, 5);
    const Account before = account(4, ProviderType::exchangeEws), after = account(6, ProviderType::exchangeEws);
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // the seeding runs here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      for (const auto& a : {before, after}) {
        store.upsertAccount(a);
        const nlohmann::json config{{"emailAddress", a.emailAddress},
                                    {"endpoints", {{"ewsUrl", "https://Mail.Example.test/EWS/Exchange.asmx"}}}};
        store.upsertAccountConfig(a.id, "ews", ProviderType::exchangeEws, config.dump());
      }
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    QSignalSpy started(&model, &AppModel::bootstrapFinished);
    model.start();
    QVERIFY(waitUntil([&] { return started.count() > 0; }));
    await(coordinator.reconfigureMailOrchestrator());
    QVERIFY(coordinator.mailOrchestrator());
    auto plan = coordinator.mailOrchestrator()->planLaunchSync(false);
    await(plan);
    std::vector<AccountID> order;
    for (const auto& item : plan.result().work)
      if (order.empty() || order.back() != item.accountId) order.push_back(item.accountId);
    // The IMAP account's own key (its id) sorts before the host; without the host all three keys
    // are ids and the IMAP account would sit between the two.
    QCOMPARE(order, (std::vector<AccountID>{profile.acc.id, before.id, after.id}));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void bodiesInMemorySurviveASyncResult() {
    StartedSync sync(*peer_);
    auto& [profile, clock, model, coordinator] = sync;
    QVERIFY(sync.waitForInbox());
    const auto inbox = *inboxOf(coordinator, profile.acc.id);
    auto* list = coordinator.messageList(inbox);
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(waitUntil([&] { return list->rowCount() >= 3 && !list->busy(); }));

    auto store = model.store();
    const MessageID last = list->rows().back()->id;
    auto stored = model.runOnCore([store, last] { return store->loadMessage(last); });
    await(stored);
    QVERIFY(stored.resultCount() > 0 && stored.result());
    Message withBody = *stored.result();
    withBody.bodyPlain = "read earlier, kept in memory";
    list->updateMessage(withBody);
    QVERIFY(list->rows().back()->bodyInMemory);
    const int before = list->rowCount();

    peer_->seed_message("INBOX", rfc822(4));
    await(coordinator.runMailboxRefresh(profile.acc.id, inbox));
    QVERIFY(waitUntil([&] { return list->rowCount() == before + 1 && !list->busy(); }));
    bool kept = false;
    for (const auto& m : list->rows())
      if (m->id == withBody.id) kept = m->bodyInMemory;
    QVERIFY(kept);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Changes that wait while the list works are applied in their order on top of a whole list
  // waiting before them; a list left at another length than the folder's says so.
  void listChangesWaitingAreAppliedInOrderAndAWrongLengthIsReported() {
    QThreadPool pool;
    MailboxMessageList list(pool);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy differs(&list, &MailboxMessageList::countDiffers);
    const auto row = [](const std::string& id, std::int64_t at) {
      return std::make_shared<const Message>(message(account(1).id, id, "INBOX", at));
    };
    Message readA = *row("a", 300);
    readA.flags.insert(MessageFlag::read);
    list.replaceShared({row("a", 300), row("b", 200)});
    list.applyChanges(ListChanges{{row("c", 250)}, {}, 3});
    list.applyChanges(ListChanges{{row("d", 100), std::make_shared<const Message>(readA)}, {"b"}, 3});
    QVERIFY(waitUntil([&] { return !list.busy() && list.rowCount() == 3; }));
    std::vector<std::string> ids;
    for (const auto& m : list.rows()) ids.push_back(m->id.providerMessageId);
    QCOMPARE(ids, (std::vector<std::string>{"a", "c", "d"}));
    QVERIFY(list.rows().front()->has(MessageFlag::read));
    QCOMPARE(differs.count(), 0);

    // The folder lists one more row than the list holds after these changes.
    list.applyChanges(ListChanges{{row("e", 50)}, {}, 5});
    QVERIFY(waitUntil([&] { return differs.count() == 1 && !list.busy(); }));
    QCOMPARE(list.rowCount(), 4);
  }

  // A step whose rows either stay where they stand (a flag set, a body stored) or are new to the
  // list (a listing's stub), and whose removed ids the list does not hold, is applied at
  // once; anything else takes the worker's road.
  // Either way the rows end as the merge of the changes into the shown list says, the shown
  // copy's body kept.
  void changesThatKeepRowsInPlaceOrAddNewOnesAreAppliedAtOnce() {
    const auto row = [](const std::string& id, std::int64_t at, const char* body = nullptr, bool read = false) {
      Message m = message(account(1).id, id, "INBOX", at);
      if (body) m.bodyPlain = body;
      if (read) m.flags.insert(MessageFlag::read);
      return std::make_shared<const Message>(std::move(m));
    };
    struct Change {
      std::string id;
      std::int64_t at;
      const char* body = nullptr;
      bool read = false;
    };
    struct Case {
      const char* name;
      std::vector<Change> changes;
      std::vector<std::string> removed;
      bool atOnce;
      int rowsChanged;               // when applied at once: rows told changed
      std::vector<int> insertSizes;  // and the inserts told, in order
    };
    // Shown: a 300, ties d/c/b at 200 (descending id), e 100 with a body in memory.
    const std::vector<Case> cases{
        {"a body stored in the middle", {{"c", 200, "stored"}}, {}, true, 1, {}},
        {"flags of the first and last rows", {{"a", 300, nullptr, true}, {"e", 100, nullptr, true}}, {}, true, 2, {}},
        {"the same content again tells nothing", {{"b", 200}}, {}, true, 0, {}},
        {"a copy without the body keeps the shown body", {{"e", 100, nullptr, true}}, {}, true, 1, {}},
        {"new rows at the end, in order", {{"g", 10}, {"f", 50}}, {}, true, 0, {2}},
        {"new rows at the top, between ties and at the end, with a change",
         {{"z", 400}, {"f", 10}, {"bb", 200}, {"a", 300, nullptr, true}},
         {},
         true,
         1,
         {1, 1, 1}},
        {"a changed time moves the row", {{"b", 50}}, {}, false, 0, {}},
        {"a row twice keeps its first copy", {{"c", 200, "first"}, {"c", 200, "second"}}, {}, false, 0, {}},
        {"a new row twice", {{"f", 150}, {"f", 150}}, {}, false, 0, {}},
        {"a removal", {{"c", 200, "stored"}}, {"d"}, false, 0, {}},
        {"removed ids the list does not hold", {{"f", 50}, {"a", 300, nullptr, true}}, {"waiting", "gone"}, true, 1, {1}},
        {"a new row named removed as well", {{"f", 50}}, {"f"}, false, 0, {}},
    };
    for (const auto& c : cases) {
      QThreadPool pool;
      MailboxMessageList list(pool);
      QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
      std::vector<FolderRowPtr> shown;
      for (const auto& m : {row("a", 300), row("d", 200), row("c", 200), row("b", 200), row("e", 100, "kept in memory")})
        shown.push_back(std::make_shared<const FolderRow>(FolderRow::of(*m)));
      list.replaceRows(shown);
      QVERIFY(waitUntil([&] { return !list.busy() && list.rowCount() == 5; }));
      QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
      QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
      QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);
      ListChanges changes;
      for (const auto& ch : c.changes) changes.rows.push_back(row(ch.id, ch.at, ch.body, ch.read));
      changes.removedProviderMessageIds = c.removed;
      const auto expected = planListUpdate(shown, applyListChanges(shown, changes), ShownRows::distinct);
      int doneCalls = 0;
      std::vector<MessageID> arrived;
      list.applyChanges(changes, [&](const std::vector<MessageID>& ids, bool hadPriorList) {
        ++doneCalls;
        arrived = ids;
        QVERIFY(hadPriorList);
      });
      if (c.atOnce) {
        QVERIFY2(!list.busy() && doneCalls == 1, c.name);
        QCOMPARE(changed.count(), c.rowsChanged);
        QCOMPARE(moved.count(), 0);
        std::vector<int> sizes;
        for (const auto& args : inserted) sizes.push_back(args.at(2).toInt() - args.at(1).toInt() + 1);
        QVERIFY2(sizes == c.insertSizes, c.name);
      }
      QVERIFY(waitUntil([&] { return !list.busy() && doneCalls == 1; }));
      QVERIFY2(arrived == expected.arrivedIds, c.name);
      QCOMPARE(list.rows().size(), expected.result.size());
      for (std::size_t k = 0; k < expected.result.size(); ++k) {
        const FolderRow& got = *list.rows()[k];
        QVERIFY2(got == *expected.result[k], c.name);
        // Untouched rows stay the very objects shown.
        for (const auto& s : shown)
          if (s->id == got.id && std::none_of(c.changes.begin(), c.changes.end(),
                                              [&](const Change& ch) { return ch.id == got.id.providerMessageId; }))
            QVERIFY2(list.rows()[k] == s, c.name);
      }
      const auto& e = *std::find_if(list.rows().begin(), list.rows().end(), [](const FolderRowPtr& m) {
        return m->id.providerMessageId == "e";
      });
      QVERIFY(e->bodyInMemory);
    }
  }

  // A bounded list holds the newest rows of its folder, whichever road its lists and changes
  // take; a row below them is not taken, and one that comes back from below after a row above it
  // went is no arrival (it was in the folder all along). Its length is checked against the rows a
  // folder of the changes' count shows in it, and a short list says so.
  void aBoundedListHoldsTheNewestRowsAndTakesNoOldRowForAnArrival() {
    QThreadPool pool;
    MailboxMessageList list(pool);
    list.setRowLimit(4);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy differs(&list, &MailboxMessageList::countDiffers);
    const auto row = [](const std::string& id, std::int64_t at) {
      return std::make_shared<const Message>(message(account(1).id, id, "INBOX", at));
    };
    const auto ids = [&] {
      std::vector<std::string> out;
      for (const auto& m : list.rows()) out.push_back(m->id.providerMessageId);
      return out;
    };
    std::vector<MessageID> arrived;
    int answers = 0;
    const auto note = [&](const std::vector<MessageID>& got, bool) {
      arrived = got;
      ++answers;
    };
    const auto arrivedIds = [&] {
      std::vector<std::string> out;
      for (const auto& id : arrived) out.push_back(id.providerMessageId);
      return out;
    };
    list.replaceShared({row("a", 600), row("b", 500), row("c", 400), row("d", 300), row("e", 200), row("f", 100)});
    QVERIFY(waitUntil([&] { return !list.busy() && list.hasList(); }));
    QCOMPARE(ids(), (std::vector<std::string>{"a", "b", "c", "d"}));

    struct Step {
      const char* name;
      ListChanges changes;
      std::vector<std::string> rows, arrived;
      int differs;
    };
    std::vector<Step> steps;
    steps.push_back({"a row older than the list's last: not taken", ListChanges{{row("old", 50)}, {}, 7},
                     {"a", "b", "c", "d"}, {}, 0});
    steps.push_back({"a new row on top pushes the last out", ListChanges{{row("n", 700)}, {}, 8},
                     {"n", "a", "b", "c"}, {"n"}, 0});
    steps.push_back({"a new row between, with one that stays below", ListChanges{{row("m", 650), row("low", 10)}, {}, 10},
                     {"n", "m", "a", "b"}, {"m"}, 0});
    steps.push_back({"a row goes: the list is short of the folder's first four", ListChanges{{}, {"a"}, 9},
                     {"n", "m", "b"}, {}, 1});
    steps.push_back({"a changed row from below: not taken, the list stays short", ListChanges{{row("c", 400)}, {}, 9},
                     {"n", "m", "b"}, {}, 2});
    steps.push_back({"a folder of two: the list holds both", ListChanges{{}, {"n"}, 2}, {"m", "b"}, {}, 2});
    for (auto& step : steps) {
      answers = 0;
      arrived.clear();
      list.applyChanges(std::move(step.changes), note);
      QVERIFY2(waitUntil([&] { return !list.busy() && answers == 1; }), step.name);
      QVERIFY2(ids() == step.rows, step.name);
      QVERIFY2(arrivedIds() == step.arrived, step.name);
      QVERIFY2(differs.count() == step.differs, step.name);
    }

    // The folder's first four read again: the one that comes back from below is no arrival.
    answers = 0;
    list.replaceShared({row("m", 650), row("b", 500), row("c", 400), row("e", 200)}, note);
    QVERIFY(waitUntil([&] { return !list.busy() && answers == 1; }));
    QCOMPARE(ids(), (std::vector<std::string>{"m", "b", "c", "e"}));
    QVERIFY(arrived.empty());
    QCOMPARE(list.rowsFor(2), std::size_t(2));
    QCOMPARE(list.rowsFor(100000), std::size_t(4));
  }

  // Rows added at once are known to the list afterwards: a later step that changes one of them
  // finds it in its place, and one that repeats it adds nothing.
  void rowsAddedAtOnceAreFoundByLaterSteps() {
    QThreadPool pool;
    MailboxMessageList list(pool);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto row = [](const std::string& id, std::int64_t at, bool read = false) {
      Message m = message(account(1).id, id, "INBOX", at);
      if (read) m.flags.insert(MessageFlag::read);
      return std::make_shared<const Message>(std::move(m));
    };
    list.replaceShared({row("k", 500)});
    QVERIFY(waitUntil([&] { return !list.busy() && list.rowCount() == 1; }));
    for (int step = 0; step < 50; ++step) {
      ListChanges changes;
      for (int k = 0; k < 24; ++k) changes.rows.push_back(row("n" + std::to_string(1000 + step * 24 + k), 400 - step));
      changes.expectedCount = 1 + (step + 1) * 24;
      list.applyChanges(std::move(changes));
      QVERIFY(!list.busy());
    }
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    list.applyChanges(ListChanges{{row("n1000", 400, true), row("n1001", 400)}, {}, 1 + 50 * 24});
    QVERIFY(!list.busy());
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(list.rowCount(), 1 + 50 * 24);
    std::vector<std::string> ids;
    for (const auto& m : list.rows()) ids.push_back(m->id.providerMessageId);
    auto sorted = ids;
    std::sort(sorted.begin() + 1, sorted.end(), [&](const std::string& a, const std::string& b) {
      const auto at = [&](const std::string& id) { return 400 - (std::stoi(id.substr(1)) - 1000) / 24; };
      return at(a) != at(b) ? at(a) > at(b) : a > b;
    });
    QVERIFY(ids == sorted);
    QVERIFY(std::unique(sorted.begin(), sorted.end()) == sorted.end());
    for (const auto& m : list.rows())
      if (m->id.providerMessageId == "n1000") QVERIFY(m->has(MessageFlag::read));
  }

  // Sync answers carry only the rows they changed: a list that missed one (here a row another
  // writer stored) is read again whole once its length differs from the folder's count.
  void aListThatMissedAChangeIsReadAgainWhole() {
    StartedSync sync(*peer_);
    auto& [profile, clock, model, coordinator] = sync;
    QVERIFY(sync.waitForInbox());
    const auto inbox = *inboxOf(coordinator, profile.acc.id);
    auto* list = coordinator.messageList(inbox);
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(waitUntil([&] { return list->rowCount() >= 3 && !list->busy(); }));
    const int before = list->rowCount();

    Message missed = message(profile.acc.id, "missed-by-the-list", inbox.providerMailboxId, 1'700'000'000);
    missed.bodyPlain = "stored by another writer";
    missed.storeHasBodyPayload = true;
    missed.attachmentMetadataConfirmed = true;
    auto store = model.store();
    await(model.runOnCore([store, missed] { store->upsertMessage(missed); }));
    peer_->seed_message("INBOX", rfc822(before + 10, "Later"));
    await(coordinator.runMailboxRefresh(profile.acc.id, inbox));
    QVERIFY(waitUntil([&] { return list->rowCount() == before + 2 && !list->busy(); }));
    bool found = false;
    for (const auto& m : list->rows()) found |= m->id.providerMessageId == "missed-by-the-list";
    QVERIFY(found);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void aRebuildGivesTheCalendarAndContactServicesTheAccountAddedLater() {
    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinator coordinator(model);
    model.start();
    QVERIFY(waitUntil([&] { return coordinator.calendarOrchestrator().has_value(); }));
    QCOMPARE(coordinator.calendarOrchestrator()->bridge()->bridges().size(), std::size_t(1));

    // The account arrives after start-up, as the account wizard adds it.
    const Account later = account(2, ProviderType::gmail);
    {
      auto store = model.store();
      await(model.runOnCore([store, later] { store->upsertAccount(later); }));
    }
    auto accounts = model.accounts()->accounts();
    accounts.push_back(later);
    model.accounts()->setAccounts(accounts);
    await(coordinator.rebuildProviders());
    QVERIFY(coordinator.calendarOrchestrator().has_value());
    QVERIFY(coordinator.calendarOrchestrator()->bridge()->bridges().count(later.id));
    QVERIFY(coordinator.contactOrchestrator()->bridge()->bridges().count(later.id));
    // The mail orchestrator is made again on next use, with the new account's bridge too.
    await(coordinator.deferredRolesDelaySecs());
    QVERIFY(coordinator.mailOrchestrator().has_value());
    QVERIFY(coordinator.mailOrchestrator()->bridge()->bridges().count(later.id));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // An account removed takes what the coordinator held for it (contacts, events, calendars,
  // folders, the folders its configure snapshot read) at once; the other account keeps its own.
  void aRemovedAccountsHoldingsGoWithIt() {
    StartedSync s(*peer_, false);
    QVERIFY(s.waitForBootstrap());
    const Account later = account(2, ProviderType::gmail);
    const Account kept = s.profile.acc;
    {
      auto store = s.model.store();
      await(s.model.runOnCore([store, later, kept] {
        store->upsertAccount(later);
        store->upsertMailbox(Mailbox(std::nullopt, later.id, "INBOX", "Inbox", MailboxRole::inbox));
        for (const auto& a : {later, kept}) store->upsertContact(Contact(std::nullopt, a.id, "c-1", "Pat"));
      }));
    }
    s.model.accounts()->setAccounts({kept, later});
    await(s.coordinator.rebuildProviders());
    await(s.coordinator.reconfigureMailOrchestrator());
    await(s.coordinator.reloadContactsFromStore());
    const auto snapshotHolds = [&](const AccountID& id) {
      const auto ids = s.coordinator.snapshotAccounts();
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    QCOMPARE(s.coordinator.mailboxes(later.id).size(), std::size_t(1));
    QVERIFY(snapshotHolds(later.id));
    QVERIFY(snapshotHolds(kept.id));
    const Instant at = instantFromUnixSeconds(1'800'000'000);
    CalendarListEntry calendar;
    calendar.id = "cal";
    calendar.displayName = "Calendar";
    for (const auto& a : {later, kept}) {
      s.coordinator.adoptCalendarState(a.id, {CalendarEvent(std::nullopt, a.id, "cal", "e-1", "Review", at, at)}, {});
      s.coordinator.adoptCalendarList(a.id, {calendar});
      QCOMPARE(s.coordinator.contacts(a.id).size(), std::size_t(1));
    }

    s.model.accounts()->setAccounts({kept});
    QVERIFY(s.coordinator.contacts(later.id).empty());
    QVERIFY(s.coordinator.calendarEvents(later.id).empty());
    QVERIFY(s.coordinator.calendarLists(later.id).empty());
    QVERIFY(s.coordinator.mailboxes(later.id).empty());
    QVERIFY(!snapshotHolds(later.id));
    QVERIFY(snapshotHolds(kept.id));
    // A snapshot that was reading when the account went does not bring it back.
    s.model.accounts()->setAccounts({kept, later});
    auto reading = s.coordinator.reconfigureMailOrchestrator();
    s.model.accounts()->setAccounts({kept});
    await(reading);
    QVERIFY(!snapshotHolds(later.id));
    QCOMPARE(s.coordinator.contacts(kept.id).size(), std::size_t(1));
    QCOMPARE(s.coordinator.calendarEvents(kept.id).size(), std::size_t(1));
    QCOMPARE(s.coordinator.calendarLists(kept.id).size(), std::size_t(1));
  }

  // A folder refresh asked while the providers are being rebuilt, for an Exchange account the
  // rebuild adds (the user's Sync right after adding it), waits for the rebuild: it syncs the
  // folder tree and tells of its changes, so the account's stream moves to the folders found.
  // Asked in the same turn as the rebuild, it cannot find the account's provider in place yet.
  void aFolderRefreshDuringARebuildSyncsTheNewExchangeAccountsFolderTree() {
    tovrin_test::HttpFixtureServer server;
    std::ofstream(trust_, std::ios::app) << std::ifstream(server.ca_file()).rdbuf();
    tovrin_test::EwsFixture ews(server, "F-IN");
    answerWithOneInbox(ews);

    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped(); }));
    await(coordinator.rebuildProviders());
    QVERIFY(coordinator.coreSyncProviders().count(profile.acc.id));

    const Account exchange = storeExchangeAccount(model, 9, ews.endpoint());
    auto accounts = model.accounts()->accounts();
    accounts.push_back(exchange);
    model.accounts()->setAccounts(accounts);

    QSignalSpy refreshed(&coordinator, &SyncCoordinator::ewsFoldersRefreshed);
    auto rebuilt = coordinator.rebuildProviders();
    auto folders = coordinator.runFolderRefresh(exchange.id);
    await(folders);
    QVERIFY(rebuilt.isFinished());
    const auto actions = ews.actions();
    QVERIFY2(std::count(actions.begin(), actions.end(), "SyncFolderHierarchy") == 1,
             qPrintable(QString::fromStdString(
                 std::accumulate(actions.begin(), actions.end(), std::string(),
                                 [](std::string a, const std::string& b) { return a + b + " "; }))));
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(refreshed.front().at(0).value<AccountID>(), exchange.id);
    QCOMPARE(refreshed.front().at(1).toInt(), 1);
    const auto found = coordinator.mailboxes(exchange.id);
    QVERIFY(std::any_of(found.begin(), found.end(),
                        [](const Mailbox& m) { return m.id.providerMailboxId == "ewsfid:F-IN"; }));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A folder list read back after the account was removed holds nothing for it: the store's
  // folders after folder work, and the Exchange folder tree with its full list.
  void aFolderListArrivingAfterItsAccountWentHoldsNothingForIt() {
    tovrin_test::HttpFixtureServer server;
    std::ofstream(trust_, std::ios::app) << std::ifstream(server.ca_file()).rdbuf();
    tovrin_test::EwsFixture ews(server, "F-IN");
    answerWithOneInbox(ews);

    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    const Account exchange = storeExchangeAccount(model, 9, ews.endpoint());
    const auto all = std::vector<Account>{profile.acc, exchange};
    model.accounts()->setAccounts(all);
    await(coordinator.rebuildProviders());
    QVERIFY(coordinator.coreSyncProviders().count(exchange.id));
    // The folders are in the store already, so every read back finds some.
    await(coordinator.runFolderRefresh(profile.acc.id));
    QVERIFY(!coordinator.mailboxes(profile.acc.id).empty());

    struct Case {
      const char* name;
      const Account& gone;
      std::function<QFuture<void>()> run;
    };
    const Case cases[] = {
        // The folder work itself is under way when the account goes; its store read comes after.
        {"folder work", profile.acc, [&] { return coordinator.runFolderRefresh(profile.acc.id); }},
        {"Exchange folder tree", exchange,
         [&] {
           return QFuture<void>(
               coordinator.refreshEwsMailboxesWithHierarchy(exchange.id, coordinator.coreSyncProviders().at(exchange.id)));
         }},
    };
    for (const auto& c : cases) {
      model.accounts()->setAccounts(all);
      std::optional<QFuture<void>> running;
      QMetaObject::Connection removing;
      if (&c.gone == &profile.acc) {
        removing = QObject::connect(&coordinator, &SyncCoordinator::workItemStarted, [&](const SyncWorkItem& item) {
          if (item.accountId == c.gone.id && isFolderWork(item)) model.accounts()->setAccounts({exchange});
        });
        running = c.run();
      } else {
        running = c.run();
        // Its answer comes back on this thread, so it can only arrive after the removal.
        model.accounts()->setAccounts({profile.acc});
      }
      await(*running);
      QObject::disconnect(removing);
      QVERIFY2(!model.accounts()->contains(c.gone.id), c.name);
      QVERIFY2(coordinator.mailboxes(c.gone.id).empty(), c.name);
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A queued change that waits on the server is told where a folder's sync problem is: a failed
  // "Processing queue" row of the folder in the Mail sync panel, with the reason as its detail.
  void aQueuedChangeThatWaitsIsToldInTheFolderRow() {
    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    const QString reason = QStringLiteral("The message is still on the server: another mail program has marked "
                                          "messages there for deletion.");
    coordinator.showQueuedChangeWait(profile.acc.id, MailboxID(profile.acc.id, "INBOX"), reason);
    const auto& rows = coordinator.activityRows()->rows();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].kind, MailSyncActivityKind::processingQueue);
    QCOMPARE(rows[0].state, MailSyncActivityState::failed);
    QCOMPARE(rows[0].targetSubtitle(), std::optional<std::string>("INBOX"));
    QCOMPARE(rows[0].detail, std::optional<std::string>(reason.toStdString()));
  }

  // A folder's waiting changes are held as each pass over its account's pending changes finds
  // them: the row's line and reason, and the activity line over every account, until a pass finds
  // none of the folder's waiting or the account goes.
  void aFolderWaitsForAsLongAsThePassesFindItsChangesWaiting() {
    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    const Account other = account(2);
    model.accounts()->setAccounts({profile.acc, other});
    const QString others = QStringLiteral("The message is still on the server: another mail program has marked "
                                          "messages there for deletion, and removing this one now would remove those "
                                          "too. It is tried again later.");
    const QString untold = QStringLiteral("The message is still on the server: the server refused to say which "
                                          "messages are marked for deletion, and removing this one without knowing "
                                          "could remove others. It is tried again later.");
    const MailboxID inbox(profile.acc.id, "INBOX"), archive(profile.acc.id, "Archive"), elsewhere(other.id, "INBOX");
    const auto waits = [](std::vector<std::tuple<MailboxID, QString, int, int>> folders) {
      QueuedChangeWaits out;
      for (auto& [id, reason, deletes, moves] : folders)
        out[id.storageKey()] = QueuedChangeWait{id, QString(), reason, deletes, moves};
      return out;
    };
    QSignalSpy changed(&coordinator, &SyncCoordinator::queuedChangeWaitsChanged);
    const auto activity = [&] { return model.activity()->mailChangeWaitMessage(); };
    struct Step {
      const char* what;
      AccountID account;
      QueuedChangeWaits found;
      QString inboxLine, archiveLine, elsewhereLine, activityLine;
      bool announced;
    };
    const Step steps[] = {
        {"a delete waits", profile.acc.id, waits({{inbox, others, 1, 0}}),
         QStringLiteral("A delete waits: another mail program has marked messages there for deletion"), {}, {},
         QStringLiteral("A delete waits in INBOX"), true},
        {"the same again", profile.acc.id, waits({{inbox, others, 1, 0}}),
         QStringLiteral("A delete waits: another mail program has marked messages there for deletion"), {}, {},
         QStringLiteral("A delete waits in INBOX"), false},
        {"a move waits elsewhere", other.id, waits({{elsewhere, untold, 0, 1}}),
         QStringLiteral("A delete waits: another mail program has marked messages there for deletion"), {},
         QStringLiteral("A move waits: the server refused to say which messages are marked for deletion"),
         QStringLiteral("2 changes wait in 2 folders"), true},
        {"the inbox done, two wait in the archive", profile.acc.id, waits({{archive, untold, 1, 1}}), {},
         QStringLiteral("2 changes wait: the server refused to say which messages are marked for deletion"),
         QStringLiteral("A move waits: the server refused to say which messages are marked for deletion"),
         QStringLiteral("3 changes wait in 2 folders"), true},
        {"the other account's done", other.id, {}, {},
         QStringLiteral("2 changes wait: the server refused to say which messages are marked for deletion"), {},
         QStringLiteral("2 changes wait in Archive"), true},
    };
    // Folders not listed yet are named by their server names.
    for (const auto& step : steps) {
      changed.clear();
      coordinator.setQueuedChangeWaits(step.account, step.found);
      QVERIFY2((changed.count() > 0) == step.announced, step.what);
      QVERIFY2(coordinator.queuedChangeWaitLine(inbox) == step.inboxLine, step.what);
      QVERIFY2(coordinator.queuedChangeWaitLine(archive) == step.archiveLine, step.what);
      QVERIFY2(coordinator.queuedChangeWaitLine(elsewhere) == step.elsewhereLine, step.what);
      QVERIFY2(activity() == step.activityLine, qPrintable(QString::fromLatin1(step.what) + ": " + activity()));
    }
    QCOMPARE(coordinator.queuedChangeWaitReason(archive), untold);
    QCOMPARE(coordinator.queuedChangeWaitReason(inbox), QString());

    // The account removed: its folders wait no more, and a pass answering after it holds nothing.
    model.accounts()->setAccounts({other});
    QCOMPARE(coordinator.queuedChangeWaitLine(archive), QString());
    QCOMPARE(activity(), QString());
    coordinator.setQueuedChangeWaits(profile.acc.id, waits({{archive, untold, 1, 0}}));
    QCOMPARE(coordinator.queuedChangeWaitLine(archive), QString());
    QCOMPARE(activity(), QString());
  }

  // An Exchange password the server answers 401 is refused: the person is told to sign in again,
  // and the next refresh does not send it. A busy or unavailable server refuses nothing: the
  // account is not stopped and the next refresh asks again.
  void anExchangePasswordIsRefusedOnlyByANoToIt() {
    const std::string busy = tovrin_test::EwsFixture::soap(
        "<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass=\"Error\">"
        "<m:MessageText>The server cannot service this request right now. Try again later.</m:MessageText>"
        "<m:ResponseCode>ErrorServerBusy</m:ResponseCode></m:FindFolderResponseMessage></m:ResponseMessages>"
        "</m:FindFolderResponse>");
    struct Case {
      const char* name;
      tovrin_test::Reply reply;
      bool refused;
      int n;
    };
    // One server for every case, its authority in a trust file of its own: the HTTP layer reads a
    // trust file once, and an earlier test may have had it read already.
    tovrin_test::HttpFixtureServer server;
    struct Trust {
      std::string before, path;
      ~Trust() {
        ::setenv("TOVRIN_CA_FILE", before.c_str(), 1);
        std::filesystem::remove(path);
      }
    } trust{trust_, trust_ + ".ews"};
    {
      std::ofstream out(trust.path);
      out << std::ifstream(trust_).rdbuf() << std::ifstream(server.ca_file()).rdbuf();
    }
    ::setenv("TOVRIN_CA_FILE", trust.path.c_str(), 1);
    tovrin_test::EwsFixture ews(server, "F-IN");
    for (const Case& c : {Case{"401", tovrin_test::Reply::text("", 401), true, 31},
                          Case{"503", tovrin_test::Reply::text("busy", 503), false, 32},
                          Case{"ErrorServerBusy", tovrin_test::EwsFixture::xml(busy), false, 33}}) {
      ews.set_other([reply = c.reply](const std::string&, const tovrin_test::RecordedRequest&) { return reply; });
      const auto before = ews.actions().size();
      Profile profile(*peer_);
      AppModel model(profile.options());
      SyncCoordinatorOptions options;
      options.syncOnStartup = false;
      SyncCoordinator coordinator(model, options);
      model.start();
      QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped(); }));
      const Account exchange = storeExchangeAccount(model, c.n, ews.endpoint());
      auto accounts = model.accounts()->accounts();
      accounts.push_back(exchange);
      model.accounts()->setAccounts(accounts);
      await(coordinator.rebuildProviders());
      QSignalSpy problems(&coordinator, &SyncCoordinator::accountCredentialProblem);
      await(coordinator.runFolderRefresh(exchange.id));
      const auto asked = ews.actions().size();
      QVERIFY2(asked > before, c.name);
      const bool toldToSignIn = std::any_of(problems.begin(), problems.end(), [&](const QList<QVariant>& p) {
        return p.at(0).value<AccountID>() == exchange.id && p.at(2).toBool();
      });
      QCOMPARE(toldToSignIn, c.refused);
      await(coordinator.runFolderRefresh(exchange.id));
      if (c.refused)
        QCOMPARE(ews.actions().size(), asked);
      else
        QVERIFY2(ews.actions().size() > asked, c.name);
      LoginRefusals::clearedAll(exchange.id);
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Emptying a folder while the providers are being rebuilt, of an account the rebuild adds (a
  // folder of an account just added), waits for the rebuild too: it is emptied, where it used
  // to be refused as having no mail provider.
  void emptyingAFolderDuringARebuildEmptiesTheNewAccountsFolder() {
    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped(); }));
    await(coordinator.rebuildProviders());

    const Account added = account(2);
    const Mailbox trash = mailbox(added.id, "Trash", MailboxRole::trash);
    {
      auto store = model.store();
      await(model.runOnCore([store, added, trash, &peer = *peer_] {
        Profile::addImapAccount(*store, peer, added);
        store->upsertMailbox(trash);
        store->upsertMessages({message(added.id, "t1", "Trash", 100)});
      }));
    }
    auto accounts = model.accounts()->accounts();
    accounts.push_back(added);
    model.accounts()->setAccounts(accounts);

    auto rebuilt = coordinator.rebuildProviders();
    await(coordinator.emptyMailbox(added.id, trash.id));
    QCOMPARE(model.logging()->lastErrorMessageText(), QString());
    QVERIFY(rebuilt.isFinished());
    auto store = model.store();
    auto left = model.runOnCore([store, id = trash.id] { return store->listMessagesForDisplay(id).size(); });
    await(left);
    QCOMPARE(left.result(), std::size_t(0));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A message in two folders of the role (a label named Inbox beside the inbox) is one row of the
  // unified inbox and one unread message in its count.
  void aMessageInTwoFoldersOfTheRoleCountsOnceInTheUnifiedCount() {
    Profile profile(*peer_);
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // seeded here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      Mailbox label = mailbox(profile.acc.id, "Label_7");
      label.name = "Inbox";
      store.upsertMailbox(mailbox(profile.acc.id, "INBOX"));
      store.upsertMailbox(label);
      auto both = message(profile.acc.id, "both", "INBOX", 100);
      both.mailboxIds.push_back(label.id);
      auto bothRead = message(profile.acc.id, "both-read", "INBOX", 200);
      bothRead.mailboxIds.push_back(label.id);
      bothRead.flags = {MessageFlag::read};
      store.upsertMessages({both, bothRead, message(profile.acc.id, "inbox-only", "INBOX", 300),
                            message(profile.acc.id, "label-only", "Label_7", 400)});
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped(); }));
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    QVERIFY(waitUntil([&] { return !coordinator.unifiedList()->busy(); }));
    QCOMPARE(coordinator.unifiedList()->rowCount(), 4);
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 3);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Emptying folders of the shown role one after the other (a label holding a copy of a message
  // another folder had): after each, the unified count is the store's count of what is left, not
  // the folder's count taken off (which still held the copy the first emptying took), and no
  // rebuild is needed to get there.
  void emptyingFoldersOfTheRoleLeavesTheUnifiedCountRight() {
    Profile profile(*peer_);
    const std::vector<MailboxID> folders{MailboxID(profile.acc.id, "Trash"), MailboxID(profile.acc.id, "Label_A"),
                                         MailboxID(profile.acc.id, "Label_B")};
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // seeded here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      // The folders' counts as the server gave them.
      for (const auto& [id, unread] : {std::pair{"Trash", 2}, std::pair{"Label_A", 2}, std::pair{"Label_B", 1}}) {
        Mailbox box = mailbox(profile.acc.id, id, MailboxRole::trash);
        box.unreadCount = unread;
        box.totalCount = unread;
        store.upsertMailbox(box);
      }
      auto shared = message(profile.acc.id, "shared", "Trash", 100);
      shared.mailboxIds.push_back(folders[1]);
      store.upsertMessages({shared, message(profile.acc.id, "trash-only", "Trash", 200),
                            message(profile.acc.id, "a-only", "Label_A", 300),
                            message(profile.acc.id, "b-only", "Label_B", 400)});
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));  // no deferred rebuild runs
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.clock = &clock;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    await(coordinator.rebuildProviders());
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::trash);
    QVERIFY(waitUntil([&] {
      return coordinator.unifiedDisplayedRole() == MailboxRole::trash && !coordinator.unifiedList()->busy() &&
             coordinator.unifiedList()->rowCount() == 4;
    }));
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::trash), 4);
    auto store = model.store();
    const auto storeCount = [&] {
      auto counted = model.runOnCore([store, folders] { return store->messageCountsTogether(folders, std::nullopt); });
      await(counted);
      return int(counted.result().unread);
    };
    for (const auto& [folder, left] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 0}}) {
      await(coordinator.emptyMailbox(profile.acc.id, folders[folder]));
      QCOMPARE(storeCount(), left);
      QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::trash), left);
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // The folder commands' refusals come before anything changes; the unified bulk actions go
  // folder by folder through the role's pairs and rebuild the role's list after; an account gets
  // the local outbox only when its folder list holds no outbox.
  void folderCommandsRefuseFirstAndUnifiedActionsRebuildTheRole() {
    Profile profile(*peer_);
    const AccountID id = profile.acc.id;
    const MailboxID inbox(id, "INBOX"), archive(id, "Archive"), trash(id, "Trash");
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // seeded here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      store.upsertMailbox(mailbox(id, "INBOX", MailboxRole::inbox));
      store.upsertMailbox(mailbox(id, "Archive", MailboxRole::archive));
      store.upsertMailbox(mailbox(id, "Trash", MailboxRole::trash));
      store.upsertMessages({message(id, "i1", "INBOX", 100), message(id, "i2", "INBOX", 200),
                            message(id, "a1", "Archive", 300), message(id, "t1", "Trash", 400)});
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.clock = &clock;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    await(coordinator.rebuildProviders());
    QVERIFY(waitUntil([&] { return coordinator.mailboxes(id).size() >= 3; }));
    auto store = model.store();
    const auto stored = [&](const MailboxID& box) {
      auto listed = model.runOnCore([store, box] { return store->listMessagesForDisplayPage(box, 100, std::nullopt); });
      await(listed);
      return listed.result().size();
    };
    const auto queued = [&] {
      auto ops = model.runOnCore([store, id] { return store->fetchAllPendingMailOps(id).ops; });
      await(ops);
      return ops.result();
    };

    // Refused, with nothing changed: an inbox, an archive, and an account without a provider.
    struct Refusal {
      AccountID account;
      MailboxID box;
      QString said;
    } refusals[] = {{id, inbox, QStringLiteral("This folder cannot be emptied.")},
                    {id, archive, QStringLiteral("This folder cannot be emptied.")},
                    {accountId(99), MailboxID(accountId(99), "Trash"), QStringLiteral("No mail provider for this account.")}};
    for (const auto& r : refusals) {
      await(coordinator.emptyMailbox(r.account, r.box));
      QCOMPARE(model.logging()->lastErrorMessage(), std::optional<QString>(r.said));
    }
    QCOMPARE(stored(inbox), std::size_t(2));
    QCOMPARE(stored(archive), std::size_t(1));
    QVERIFY(queued().empty());

    // Mark all read of the unified inbox: each pair's folder once, then the role read again.
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    QVERIFY(waitUntil([&] { return coordinator.unifiedDisplayedRole() == MailboxRole::inbox && !coordinator.unifiedList()->busy(); }));
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 2);
    std::vector<MailboxID> marked;
    auto markOne = [&](const AccountID&, const MailboxID& box) {
      marked.push_back(box);
      return model.runOnCore([store, box] {
        MailChange change;
        for (const auto& m : store->listMessagesForDisplayPage(box, 100, std::nullopt))
          change.patches.push_back({m.id, std::nullopt, {MessageFlag::read}, {}});
        store->commitMailChange(change);
      });
    };
    await(coordinator.markAllMessagesAsReadInUnifiedMailbox(MailboxRole::inbox, markOne));
    QCOMPARE(marked, std::vector<MailboxID>{inbox});
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 0);
    // A role no account has: no folder is asked, and the role is still read again.
    marked.clear();
    await(coordinator.markAllMessagesAsReadInUnifiedMailbox(MailboxRole::spam, markOne));
    QVERIFY(marked.empty());
    QCOMPARE(coordinator.unifiedDisplayedRole(), std::optional<MailboxRole>(MailboxRole::spam));

    // Empty all of the unified trash: emptied here, its server work queued with the folder.
    await(coordinator.emptyAllUnifiedMailboxFolders(MailboxRole::trash));
    QCOMPARE(stored(trash), std::size_t(0));
    const auto ops = queued();
    QCOMPARE(ops.size(), std::size_t(1));
    QCOMPARE(ops[0].type, MailOpType::emptyMailbox);
    QCOMPARE(ops[0].dedupKey, std::optional<std::string>("Trash"));
    QCOMPARE(ops[0].payloadJSON, toPayloadJson(QueuedEmptyMailbox{trash}));
    QCOMPARE(coordinator.unifiedDisplayedRole(), std::optional<MailboxRole>(MailboxRole::trash));

    // The local outbox: made once for an account without one, in memory and in the store.
    const auto outboxes = [&] {
      std::vector<Mailbox> out;
      for (const auto& m : coordinator.mailboxes(id))
        if (m.role == MailboxRole::outbox) out.push_back(m);
      return out;
    };
    QVERIFY(outboxes().empty());
    await(coordinator.ensureLocalOutboxExists(id));
    QCOMPARE(outboxes().size(), std::size_t(1));
    QCOMPARE(outboxes()[0].providerMailboxId, std::string("local-outbox"));
    QCOMPARE(outboxes()[0].name, std::string("Outbox"));
    auto listed = model.runOnCore([store, id] { return store->listMailboxes(id); });
    await(listed);
    const auto written = listed.result();
    QVERIFY(std::any_of(written.begin(), written.end(), [](const Mailbox& m) { return m.providerMailboxId == "local-outbox"; }));
    await(coordinator.ensureLocalOutboxExists(id));
    QCOMPARE(outboxes().size(), std::size_t(1));
    // An account whose list already has an outbox under another id gets none of its own.
    const Account other = account(2);
    {
      auto written = model.runOnCore([store, other] {
        store->upsertAccount(other);
        store->upsertMailbox(mailbox(other.id, "Queue", MailboxRole::outbox));
      });
      await(written);
    }
    auto accounts = model.accounts()->accounts();
    accounts.push_back(other);
    model.accounts()->setAccounts(accounts);
    await(coordinator.rebuildProviders());
    QVERIFY(waitUntil([&] { return !coordinator.mailboxes(other.id).empty(); }));
    await(coordinator.ensureLocalOutboxExists(other.id));
    QCOMPARE(coordinator.mailboxes(other.id).size(), std::size_t(1));
    QCOMPARE(coordinator.mailboxes(other.id)[0].providerMailboxId, std::string("Queue"));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A unified count the store fails to give keeps the last one (and says so in the log), where it
  // used to read 0; the next count that works replaces it.
  void aFailedUnifiedCountKeepsTheLastOne() {
    Profile profile(*peer_);
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);  // seeded here on purpose
      CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
      store.upsertMailbox(mailbox(profile.acc.id, "INBOX"));
      store.upsertMessages({message(profile.acc.id, "a", "INBOX", 100), message(profile.acc.id, "b", "INBOX", 200),
                            message(profile.acc.id, "c", "INBOX", 300)});
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.logging()->setLogMinimumLevel(AppLogLevel::warning);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped(); }));
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 3);
    // The mail orchestrator opens a store connection of its own, made on first use after start;
    // opening one rebuilds a missing counts table. It is made before the tables are taken away.
    await(coordinator.deferredRolesDelaySecs());
    QVERIFY(coordinator.mailOrchestrator().has_value());

    // The store's folder counts taken away underneath it, then given back.
    const auto renameTable = [&](const char* from, const char* to) {
      sqlite3* db = nullptr;
      if (sqlite3_open(profile.databasePath.toUtf8().constData(), &db) != SQLITE_OK) return false;
      sqlite3_busy_timeout(db, 30000);
      // Renamed without reading the schema's triggers again: the search index's triggers name a
      // tokenizer only the store's own connections register.
      const std::string sql = std::string("PRAGMA legacy_alter_table=ON; ALTER TABLE ") + from + " RENAME TO " + to;
      const bool done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(db);
      return done;
    };
    QVERIFY(renameTable("mailboxMessageCounts", "mailboxMessageCountsAway"));
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 3);
    // With the rows unreadable as well, nothing of the store answered: the role reads empty.
    QVERIFY(renameTable("messageListColumns", "messageListColumnsAway"));
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 0);
    QVERIFY(renameTable("messageListColumnsAway", "messageListColumns"));
    QVERIFY(renameTable("mailboxMessageCountsAway", "mailboxMessageCounts"));

    // A delete: renaming the table has SQLite rewrite the insert triggers' "excluded" wrongly.
    auto store = model.store();
    await(model.runOnCore([store, gone = MessageID(profile.acc.id, "c")] { store->deleteMessage(gone); }));
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), 2);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void calendarSyncServesAnAccountAddedAfterStartUp() {
    tovrin_test::HttpFixtureServer graph;
    std::ofstream(trust_, std::ios::app) << std::ifstream(graph.ca_file()).rdbuf();
    ::setenv("TOVRIN_BASE_URL_GRAPH", graph.base_url().c_str(), 1);
    graph.on("GET", "/v1.0/me/calendars",
             tovrin_test::Reply::json(R"({"value":[{"id":"cal-1","name":"Calendar","canEdit":true,)"
                                      R"("isDefaultCalendar":true}]})"));
    graph.on("GET", "/v1.0/me/calendars/cal-1/calendarView",
             tovrin_test::Reply::json(R"({"value":[{"id":"ev-1","subject":"Planning",)"
                                      R"("start":{"dateTime":"2026-12-20T10:00:00.0000000","timeZone":"UTC"},)"
                                      R"("end":{"dateTime":"2026-12-20T11:00:00.0000000","timeZone":"UTC"}}]})"));

    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.ensureGraphAccessToken = [](const AccountID& id) { return "token-" + id.uuidString(); };
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return coordinator.calendarOrchestrator().has_value(); }));

    // The Microsoft account arrives after start-up, as the account wizard adds it.
    const Account later = account(7, ProviderType::microsoftGraph);
    {
      auto store = model.store();
      await(model.runOnCore([store, later] { store->upsertAccount(later); }));
    }
    auto accounts = model.accounts()->accounts();
    accounts.push_back(later);
    model.accounts()->setAccounts(accounts);
    await(coordinator.rebuildProviders());

    auto synced = coordinator.runCalendarAccountSync(later.id);
    await(synced);
    QString failure;
    try {
      synced.waitForFinished();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(coordinator.calendarEvents(later.id).size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(coordinator.calendarEvents(later.id).front().title), QStringLiteral("Planning"));
    bool bearer = false;
    for (const auto& request : graph.requests())
      bearer |= request.header("Authorization") == "Bearer token-" + later.id.uuidString();
    QVERIFY(bearer);

    // Hiding the calendar reaches the core's orchestrator at once, not at the next sync.
    QCOMPARE(coordinator.calendarReconfigurations(), 0);
    model.accounts()->setCalendarHiddenVisibilityKeys({later.id.uuidString() + "|cal-1"});
    auto reconfigured = coordinator.reconfigureCalendarOrchestrator();
    await(reconfigured);
    failure.clear();
    try {
      reconfigured.waitForFinished();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(coordinator.calendarReconfigurations(), 1);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // The contacts of every Microsoft and Google account, one after the other in the core's plan:
  // Exchange and IMAP accounts are never planned; a failure stops the run with "Contacts sync
  // failed: ", keeping the lists of the accounts before it and syncing none after it, and no
  // success line; an empty plan succeeds with 0 accounts.
  void contactSyncRunsThePlanAndStopsAtTheFirstFailure() {
    tovrin_test::HttpFixtureServer graph;
    std::ofstream(trust_, std::ios::app) << std::ifstream(graph.ca_file()).rdbuf();
    ::setenv("TOVRIN_BASE_URL_GRAPH", graph.base_url().c_str(), 1);
    const Account first = account(21, ProviderType::microsoftGraph), refused = account(22, ProviderType::microsoftGraph),
                  third = account(23, ProviderType::microsoftGraph), exchange = account(24, ProviderType::exchangeEws);
    const std::string refusedToken = "Bearer token-" + refused.id.uuidString();
    graph.on("GET", "/v1.0/me/contacts", [refusedToken](const tovrin_test::RecordedRequest& request) {
      if (request.header("Authorization") == refusedToken)
        return tovrin_test::Reply::json(R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})", 403);
      return tovrin_test::Reply::json(R"({"value":[{"id":"c-1","displayName":"Robin",)"
                                      R"("emailAddresses":[{"address":"robin@example.org"}]}]})");
    });

    Profile profile(*peer_);
    AppModel model(profile.options());
    ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));  // no poll runs meanwhile
    SyncCoordinator coordinator(model, quietGraphOptions(clock));
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    model.logging()->setLogMinimumLevel(AppLogLevel::info);  // the success line is an info line
    const auto logged = [&](const QString& text) {
      auto lines = model.logging()->fetchLogsForUI(500);
      await(lines);
      for (const auto& line : lines.result())
        if (line.message.startsWith(text)) return true;
      return false;
    };
    QStringList said;
    QObject::connect(model.logging(), &AppLogging::lastErrorMessageChanged, &model,
                     [&] { said << model.logging()->lastErrorMessageText(); });

    // Only the IMAP account: nothing planned, and that is a success.
    await(coordinator.runContactSyncAll());
    QVERIFY(waitUntil([&] { return logged(QStringLiteral("Contacts sync OK (0 account(s)).")); }));
    for (const auto& request : graph.requests()) QVERIFY(request.path != "/v1.0/me/contacts");

    {
      auto store = model.store();
      await(model.runOnCore([store, first, refused, third, exchange] {
        for (const auto& a : {first, refused, third, exchange}) store->upsertAccount(a);
      }));
    }
    model.accounts()->setAccounts({profile.acc, first, refused, third, exchange});
    await(coordinator.rebuildProviders());
    said.clear();
    await(coordinator.runContactSyncAll());
    QCOMPARE(coordinator.contacts(first.id).size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(coordinator.contacts(first.id).front().displayName), QStringLiteral("Robin"));
    QVERIFY(coordinator.contacts(refused.id).empty());
    QVERIFY(coordinator.contacts(third.id).empty());
    std::set<std::string> asked;
    for (const auto& request : graph.requests())
      if (request.path == "/v1.0/me/contacts") asked.insert(request.header("Authorization").value_or(""));
    QCOMPARE(asked, (std::set<std::string>{"Bearer token-" + first.id.uuidString(), refusedToken}));
    QVERIFY2(std::any_of(said.begin(), said.end(),
                         [](const QString& t) { return t.startsWith(QStringLiteral("Contacts sync failed: ")); }),
             qPrintable(said.join(QStringLiteral(" | "))));
    QVERIFY(waitUntil([&] { return logged(QStringLiteral("Contacts sync failed: ")); }));
    QVERIFY(!logged(QStringLiteral("Contacts sync OK (3")));
    QVERIFY(!logged(QStringLiteral("Contacts sync OK (4")));

    // The refusal lifted: all three planned (the Exchange account never is), and said so.
    graph.on("GET", "/v1.0/me/contacts", tovrin_test::Reply::json(R"({"value":[]})"));
    await(coordinator.runContactSyncAll());
    QVERIFY(waitUntil([&] { return logged(QStringLiteral("Contacts sync OK (3 account(s)).")); }));
    // An account whose sync answers no contacts is left with none, not with its old list.
    QVERIFY(coordinator.contacts(first.id).empty());
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A contact or calendar sync that answers after its account was removed holds nothing for it.
  void aSyncAnsweringAfterItsAccountWentHoldsNothingForIt() {
    tovrin_test::HttpFixtureServer graph;
    std::ofstream(trust_, std::ios::app) << std::ifstream(graph.ca_file()).rdbuf();
    ::setenv("TOVRIN_BASE_URL_GRAPH", graph.base_url().c_str(), 1);
    // Each answer waits, once asked, until the test has removed the account.
    struct Gate {
      std::atomic<bool> asked{false};
      std::promise<void> open;
      std::shared_future<void> opened{open.get_future().share()};
    };
    auto contactsGate = std::make_shared<Gate>(), calendarGate = std::make_shared<Gate>();
    const auto held = [](std::shared_ptr<Gate> gate, std::string body) {
      return [gate, body](const tovrin_test::RecordedRequest&) {
        gate->asked = true;
        gate->opened.wait_for(std::chrono::milliseconds(app_test::kWaitBound));
        return tovrin_test::Reply::json(body);
      };
    };
    graph.on("GET", "/v1.0/me/contacts",
             held(contactsGate, R"({"value":[{"id":"c-1","displayName":"Robin","emailAddresses":[{"address":"robin@example.org"}]}]})"));
    graph.on("GET", "/v1.0/me/calendars",
             held(calendarGate, R"({"value":[{"id":"cal-1","name":"Calendar","canEdit":true,"isDefaultCalendar":true}]})"));
    graph.on("GET", "/v1.0/me/calendars/cal-1/calendarView",
             tovrin_test::Reply::json(R"({"value":[{"id":"ev-1","subject":"Planning",)"
                                      R"("start":{"dateTime":"2026-12-20T10:00:00.0000000","timeZone":"UTC"},)"
                                      R"("end":{"dateTime":"2026-12-20T11:00:00.0000000","timeZone":"UTC"}}]})"));

    Profile profile(*peer_);
    AppModel model(profile.options());
    ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));  // no poll runs meanwhile
    SyncCoordinator coordinator(model, quietGraphOptions(clock));
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    const Account contactsOne = account(31, ProviderType::microsoftGraph), calendarOne = account(32, ProviderType::microsoftGraph);
    {
      auto store = model.store();
      await(model.runOnCore([store, contactsOne, calendarOne] {
        for (const auto& a : {contactsOne, calendarOne}) store->upsertAccount(a);
      }));
    }
    model.accounts()->setAccounts({profile.acc, contactsOne, calendarOne});
    await(coordinator.rebuildProviders());

    struct Case {
      const char* name;
      const Account& gone;
      std::shared_ptr<Gate> gate;
      std::function<QFuture<void>()> run;
      std::function<bool()> holdsSome;
    };
    const Case cases[] = {
        {"contacts", contactsOne, contactsGate, [&] { return coordinator.runContactSyncAll(); },
         [&] { return !coordinator.contacts(contactsOne.id).empty(); }},
        {"calendar", calendarOne, calendarGate, [&] { return coordinator.runCalendarAccountSync(calendarOne.id); },
         [&] {
           return !coordinator.calendarEvents(calendarOne.id).empty() || !coordinator.calendarLists(calendarOne.id).empty();
         }},
    };
    for (const auto& c : cases) {
      auto running = c.run();
      QVERIFY2(waitUntil([&] { return c.gate->asked.load(); }), c.name);
      auto left = model.accounts()->accounts();
      std::erase_if(left, [&](const Account& a) { return a.id == c.gone.id; });
      model.accounts()->setAccounts(left);
      c.gate->open.set_value();
      await(running);
      QVERIFY2(!c.holdsSome(), c.name);
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void searchAndUnifiedRebuildsPublishOnlyTheNewestRequest() {
    StartedSync sync(*peer_);
    auto& [profile, clock, model, coordinator] = sync;
    QVERIFY(sync.waitForInbox());
    const auto inbox = *inboxOf(coordinator, profile.acc.id);
    QVERIFY(waitUntil([&] { return coordinator.messageList(inbox)->rowCount() >= 3; }));
    model.accounts()->setSelectedAccountId(profile.acc.id);
    model.mailSelection()->selectMailbox(inbox);

    // Two searches overlap: the older text's answer never replaces the newer one's.
    coordinator.setMessageSearchQuery(QStringLiteral("Message"));
    auto older = coordinator.performSearchIfNeeded();
    coordinator.setMessageSearchQuery(QStringLiteral("nothing-matches-this"));
    auto newer = coordinator.performSearchIfNeeded();
    await(older);
    await(newer);
    QVERIFY(coordinator.searchResultsByMailbox().count(inbox));
    QCOMPARE(coordinator.searchResultsByMailbox().at(inbox).size(), std::size_t(0));
    coordinator.setMessageSearchQuery(QStringLiteral("Message"));
    await(coordinator.performSearchIfNeeded());
    QVERIFY(!coordinator.searchResultsByMailbox().at(inbox).empty());

    // Hits are the rows the folder's list shows, without bodies.
    const auto hits = coordinator.searchResultsByMailbox().at(inbox);
    const auto& listed = coordinator.messageList(inbox)->rows();
    for (const auto& hit : hits) {
      QVERIFY(!hit.bodyPlain && !hit.bodyHtml && !hit.rawRFC822);
      const auto row = std::find_if(listed.begin(), listed.end(), [&](const auto& m) { return m->id == hit.id; });
      QVERIFY(row != listed.end());
      QVERIFY(**row == FolderRow::of(hit));
    }

    // Two rebuilds overlap: the role asked last is the one shown.
    auto inboxRebuild = coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox);
    auto sentRebuild = coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::sent);
    await(inboxRebuild);
    await(sentRebuild);
    QVERIFY(waitUntil([&] { return !coordinator.unifiedList()->busy(); }));
    QCOMPARE(coordinator.unifiedDisplayedRole(), std::optional<MailboxRole>(MailboxRole::sent));
    for (const auto& m : coordinator.unifiedList()->rows())
      QVERIFY(std::find(m->mailboxIds.begin(), m->mailboxIds.end(), inbox) == m->mailboxIds.end());

    // A rebuilt unified inbox holds the folder list's own rows where they read the same, not
    // copies of them.
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    QVERIFY(waitUntil([&] { return !coordinator.unifiedList()->busy(); }));
    int shared = 0;
    for (const auto& m : coordinator.unifiedList()->rows()) {
      const auto row = std::find_if(listed.begin(), listed.end(), [&](const auto& r) { return r->id == m->id; });
      QVERIFY(row != listed.end());
      if (**row == *m) {
        QCOMPARE(row->get(), m.get());
        ++shared;
      }
    }
    QVERIFY(shared >= 3);

    // The unified inbox searched again (as mail committed to it does): its hits stay shown
    // until the new answer, and only another folder's search starts from none.
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    await(coordinator.performSearchIfNeeded());
    QVERIFY(coordinator.unifiedSearchResults() && !coordinator.unifiedSearchResults()->empty());
    const auto shown = *coordinator.unifiedSearchResults();
    auto again = coordinator.performSearchIfNeeded();
    QVERIFY(coordinator.unifiedSearchResults());
    QCOMPARE(coordinator.unifiedSearchResults()->size(), shown.size());
    await(again);
    QCOMPARE(coordinator.unifiedSearchResults()->size(), shown.size());
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::sent);
    auto sent = coordinator.performSearchIfNeeded();
    QVERIFY(coordinator.unifiedSearchResults() && coordinator.unifiedSearchResults()->empty());
    await(sent);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // The search's bounds and its one failure text: a mailbox search keeps 500 rows; a unified one
  // takes at most 100 rows of each taking-part mailbox, newest first overall, and publishes at
  // most 500; a store that cannot search says "Search failed: " and the unified result empties.
  void searchesKeepTheirLimitsAndSayWhenTheyFail() {
    StartedSync sync(*peer_, false);
    auto& [profile, clock, model, coordinator] = sync;
    QVERIFY(sync.waitForBootstrap());
    std::vector<Account> accounts;
    for (int n = 11; n <= 17; ++n) accounts.push_back(account(n));
    const Account big = accounts.back();  // one folder holding more than the single-search limit
    {
      auto store = model.store();
      await(model.runOnCore([store, accounts, big] {
        std::int64_t at = 1'700'000'000;
        for (const auto& a : accounts) {
          store->upsertAccount(a);
          store->upsertMailbox(mailbox(a.id, "INBOX"));
          std::vector<Message> rows;
          const int count = a.id == big.id ? 620 : 120;
          for (int k = 0; k < count; ++k) {
            Message m = message(a.id, std::to_string(k + 1), "INBOX", at += 60);
            m.subject = "Needle " + std::to_string(k);
            rows.push_back(std::move(m));
          }
          store->upsertMessages(rows);
        }
      }));
    }
    const auto taking = [&](std::size_t n) {
      model.accounts()->setAccounts(std::vector<Account>(accounts.begin(), accounts.begin() + std::ptrdiff_t(n)));
    };
    const auto perMailbox = [](const std::vector<Message>& rows) {
      std::map<AccountID, std::size_t> out;
      for (const auto& m : rows) ++out[m.accountId];
      return out;
    };
    const auto newestFirst = [](const std::vector<Message>& rows) {
      return std::is_sorted(rows.begin(), rows.end(), [](const Message& a, const Message& b) { return a.receivedAt > b.receivedAt; });
    };
    coordinator.setMessageSearchQuery(QStringLiteral("Needle"));
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);

    // Three inboxes of 120 hits: 100 of each, 300 in all.
    taking(3);
    await(coordinator.performSearchIfNeeded());
    QVERIFY(coordinator.unifiedSearchResults());
    QCOMPARE(coordinator.unifiedSearchResults()->size(), std::size_t(300));
    for (const auto& [id, n] : perMailbox(*coordinator.unifiedSearchResults())) QCOMPARE(n, std::size_t(100));
    QVERIFY(newestFirst(*coordinator.unifiedSearchResults()));

    // Seven inboxes: 700 hits after the per-mailbox limit, of which the newest 500 are shown.
    taking(7);
    await(coordinator.performSearchIfNeeded());
    const auto all = *coordinator.unifiedSearchResults();
    QCOMPARE(all.size(), std::size_t(500));
    QVERIFY(newestFirst(all));
    for (const auto& [id, n] : perMailbox(all)) QVERIFY(n <= 100);
    QCOMPARE(all.front().accountId, big.id);  // the last account's mail is the newest

    // One folder of 620 hits: 500.
    model.accounts()->setSelectedAccountId(big.id);
    model.mailSelection()->selectMailbox(MailboxID(big.id, "INBOX"));
    await(coordinator.performSearchIfNeeded());
    QVERIFY(!coordinator.unifiedSearchResults());
    QCOMPARE(coordinator.searchResultsByMailbox().at(MailboxID(big.id, "INBOX")).size(), std::size_t(500));

    // The store cannot search any more: the mailbox keeps its hits, the unified result empties,
    // and both say why.
    {
      sqlite3* db = nullptr;
      QCOMPARE(sqlite3_open(profile.databasePath.toUtf8().constData(), &db), SQLITE_OK);
      sqlite3_busy_timeout(db, 30000);
      // The index's own data goes (the index itself needs the store's tokenizer to be dropped).
      QCOMPARE(sqlite3_exec(db, "DROP TABLE messagesFts_data", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    // Other work may set the banner too (these accounts have no server): the search's own text
    // is looked for among the texts set while it ran.
    QStringList said;
    const auto listening = QObject::connect(model.logging(), &AppLogging::lastErrorMessageChanged, [&] {
      said << model.logging()->lastErrorMessageText();
    });
    const auto searchFailed = [&said] {
      return std::any_of(said.begin(), said.end(), [](const QString& t) { return t.startsWith(QStringLiteral("Search failed: ")); });
    };
    await(coordinator.performSearchIfNeeded());
    QVERIFY2(searchFailed(), qPrintable(said.join(QStringLiteral(" | "))));
    QCOMPARE(coordinator.searchResultsByMailbox().at(MailboxID(big.id, "INBOX")).size(), std::size_t(500));
    model.logging()->setLastErrorMessage(std::nullopt);  // the same text again would change nothing
    said.clear();
    // Choosing the unified inbox reads it again, and that runs the search too: whichever search
    // ends last publishes.
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    await(coordinator.performSearchIfNeeded());
    QVERIFY2(waitUntil(searchFailed), qPrintable(said.join(QStringLiteral(" | "))));
    QVERIFY(waitUntil([&] { return coordinator.unifiedSearchResults() && coordinator.unifiedSearchResults()->empty(); }));
    QObject::disconnect(listening);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // The unified inbox on screen is read again after a launch run only when the run may have
  // written the store: a run whose every step stopped before the server (no password, as an
  // offline start with nothing to send) leaves it as it is; a run that stored mail updates it.
  void aLaunchRunReadsTheUnifiedListAgainOnlyWhenItStoredSomething() {
    struct Case {
      const char* name;
      bool password;
      bool expectRead;
    };
    for (const Case& c : {Case{"no password: nothing stored", false, false}, Case{"mail stored", true, true}}) {
      Profile profile(*peer_);
      {
        tovrin_bindings::setCoreEntryCheck(nullptr);  // the seeding runs here on purpose
        CoreMailStore store(profile.databasePath.toStdString(), profile.secrets);
        store.upsertMailbox(mailbox(profile.acc.id, "INBOX"));
        if (!c.password) store.upsertMessages({message(profile.acc.id, "INBOX:901", "INBOX", 1'700'000'000),
                                               message(profile.acc.id, "INBOX:902", "INBOX", 1'700'000'060)});
        tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      }
      if (!c.password) profile.secrets->removeAll(profile.acc.id);
      ManualSyncClock clock(instantFromUnixSeconds(1'800'000'000));
      AppModel model(profile.options());
      SyncCoordinatorOptions options;
      options.clock = &clock;
      options.syncOnStartup = false;
      SyncCoordinator coordinator(model, options);
      WorkLog work;
      work.attach(coordinator);
      model.start();
      QVERIFY2(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }), c.name);
      model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
      QVERIFY2(waitUntil([&] {
                 return coordinator.unifiedDisplayedRole() == MailboxRole::inbox && !coordinator.unifiedList()->busy();
               }),
               c.name);
      const auto shownBefore = coordinator.unifiedList()->rows();
      QCOMPARE(int(shownBefore.size()), c.password ? 0 : 2);
      QSignalSpy read(&coordinator, &SyncCoordinator::unifiedListChanged);

      await(coordinator.runLaunchPlan(true));
      QVERIFY2(!work.finished.empty(), c.name);  // the run had work
      QCOMPARE(work.finished.size(), work.started.size());
      if (c.expectRead) {
        QVERIFY2(read.count() >= 1, c.name);
        QVERIFY2(waitUntil([&] { return !coordinator.unifiedList()->busy(); }), c.name);
        std::set<std::string> ids;
        for (const auto& m : coordinator.unifiedList()->rows()) ids.insert(m->id.providerMessageId);
        QVERIFY2(ids.size() >= 3, c.name);
      } else {
        for (const auto& [mailbox, ok] : work.finished) QVERIFY2(!ok, mailbox.c_str());
        QCOMPARE(read.count(), 0);
        QCOMPARE(coordinator.unifiedList()->rows(), shownBefore);
      }
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A folder larger than the coordinator's lists, stored by a sync run: its list and the unified
  // inbox, read again after the run, hold the store's newest rows and no more (they held the whole
  // folder before); the unified unread count is the store's; new mail still arrives.
  void aLargeFolderAndTheUnifiedInboxHoldOnlyTheirNewestRowsAfterASyncStoredThem() {
    tovrin_test::DovecotPeer::Options peerOptions;
    peerOptions.user = "pages";
    tovrin_test::DovecotPeer large(peerOptions);
    const int count = int(SyncCoordinator::kListRows) + 150;
    large.seed_inbox_files(count, [](int n) { return rfc822(n, "Paged"); });
    std::ofstream(trust_, std::ios::app) << std::ifstream(large.ca_file()).rdbuf();

    Profile profile(large, 5);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    SyncCoordinator coordinator(model, options);
    model.start();
    QVERIFY(waitUntil([&] { return model.shell()->isBootstrapped() && !model.shell()->bootstrapInProgress(); }));
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    await(coordinator.rebuildProviders());
    await(coordinator.runLaunchPlan(false));
    const MailboxID inbox(profile.acc.id, "INBOX");
    auto* list = coordinator.messageList(inbox);
    QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The rest of the folder is listed by the runs that follow the first page.
    auto store = model.store();
    std::optional<QFuture<MessageCounts>> asked;
    MessageCounts counts{};
    bool lookAgain = true;
    QObject::connect(list, &MailboxMessageList::listApplied, [&] { lookAgain = true; });
    QObject::connect(&coordinator, &SyncCoordinator::bodyHydrationFinished, [&] { lookAgain = true; });
    QVERIFY(waitUntil([&] {
      if (asked && asked->isFinished()) {
        if (asked->resultCount() > 0) counts = asked->result();
        asked.reset();
      }
      if (counts.total == count) return true;
      if (!asked && lookAgain) {
        lookAgain = false;
        asked = model.runOnCore([store, inbox] { return store->messageCounts(inbox, std::nullopt); });
      }
      return false;
    }, 240000));

    await(coordinator.loadMailboxList(inbox));
    await(coordinator.reloadUnifiedRoleListsFromStore(MailboxRole::inbox));
    // A run's deferred rebuild may still replace the one awaited (its answer then dropped): wait
    // for the unified list's rows, not only for its worker.
    QVERIFY(waitUntil([&] {
      return !list->busy() && !coordinator.unifiedList()->busy() &&
             coordinator.unifiedList()->rowCount() == int(SyncCoordinator::kListRows);
    }));
    auto newest = model.runOnCore([store, inbox] {
      return store->listMessagesForDisplayPage(inbox, std::int64_t(SyncCoordinator::kListRows) + 1, std::nullopt);
    });
    await(newest);
    QCOMPARE(int(newest.result().size()), int(SyncCoordinator::kListRows) + 1);
    std::vector<MessageID> expected;
    for (std::size_t k = 0; k < SyncCoordinator::kListRows; ++k) expected.push_back(newest.result()[k].id);
    const auto idsOf = [](const MailboxMessageList& l) {
      std::vector<MessageID> out;
      for (const auto& m : l.rows()) out.push_back(m->id);
      return out;
    };
    QCOMPARE(list->rowCount(), int(SyncCoordinator::kListRows));
    QVERIFY(idsOf(*list) == expected);
    QCOMPARE(coordinator.unifiedList()->rowCount(), int(SyncCoordinator::kListRows));
    QVERIFY(idsOf(*coordinator.unifiedList()) == expected);
    QCOMPARE(coordinator.unifiedUnreadCount(MailboxRole::inbox), int(counts.unread));
    QVERIFY(counts.unread > std::int64_t(SyncCoordinator::kListRows));

    // New mail still arrives, once, with the list at its bound.
    const auto uidOf = [](const MessageID& id) {
      return std::uint32_t(std::stoul(id.providerMessageId.substr(id.providerMessageId.rfind(':') + 1)));
    };
    std::vector<std::uint32_t> arrived;
    QObject::connect(&coordinator, &SyncCoordinator::messagesArrived,
                     [&](const MailboxID& box, const std::vector<MessageID>& ids) {
                       if (box == inbox)
                         for (const auto& id : ids) arrived.push_back(uidOf(id));
                     });
    const auto fresh = large.seed_message("INBOX", rfc822(count + 1, "Fresh"));
    const auto later = large.seed_message("INBOX", rfc822(count + 2, "Fresh"));
    auto refreshed = coordinator.runMailboxRefreshReporting(profile.acc.id, inbox);
    await(refreshed);
    QVERIFY(!refreshed.result().has_value());
    QVERIFY(waitUntil([&] { return !list->busy() && arrived.size() >= 2; }));
    std::sort(arrived.begin(), arrived.end());
    QCOMPARE(arrived, (std::vector<std::uint32_t>{fresh.uid, later.uid}));
    QCOMPARE(list->rowCount(), int(SyncCoordinator::kListRows));

    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // One mailbox's refresh readies its account first (a Gmail account's token) and reaches the
  // server only once that has ended; a readying that fails does not stop the refresh.
  void aMailboxRefreshReadiesItsAccountFirst() {
    Profile profile(*peer_);
    AppModel model(profile.options());
    SyncCoordinatorOptions options;
    options.syncOnStartup = false;
    std::vector<std::string> order;
    bool ready = false;
    options.prepareAccount = [&order, &ready](const AccountID&) {
      order.push_back("ready");
      if (ready) return QtFuture::makeReadyFuture();
      return futures::failedFuture<void>(ProviderError::authFailed());
    };
    SyncCoordinator coordinator(model, options);
    QObject::connect(&coordinator, &SyncCoordinator::workItemStarted,
                     [&order](const SyncWorkItem& item) { order.push_back("work " + item.mailboxId.providerMailboxId); });
    QSignalSpy started(&model, &AppModel::bootstrapFinished);
    model.start();
    QVERIFY(waitUntil([&] { return started.count() > 0; }));
    await(coordinator.runFolderRefresh(profile.acc.id));
    std::optional<MailboxID> inbox;
    QVERIFY(waitUntil([&] { return (inbox = inboxOf(coordinator, profile.acc.id)).has_value(); }));
    for (const bool readies : {false, true}) {
      ready = readies;
      order.clear();
      auto refreshed = coordinator.runMailboxRefreshReporting(profile.acc.id, *inbox);
      await(refreshed);
      QVERIFY2(!refreshed.result().has_value(), qPrintable(refreshed.result().value_or(QString())));
      QCOMPARE(order, (std::vector<std::string>{"ready", "work INBOX"}));
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Mail another client expunged leaves the folder's list, mail it marked read shows read, and
  // the folder's unread count follows, at the next refresh: an incremental listing names only
  // newer mail, so neither change used to reach the application.
  void mailChangedByAnotherClientFollowsAtTheNextRefresh() {
    tovrin_test::DovecotPeer::Options peerOptions;
    peerOptions.user = "elsewhere";
    tovrin_test::DovecotPeer server(peerOptions);
    std::vector<std::uint32_t> uids;
    for (int n = 1; n <= 4; ++n) uids.push_back(server.seed_message("INBOX", rfc822(n, "Elsewhere")).uid);
    std::ofstream(trust_, std::ios::app) << std::ifstream(server.ca_file()).rdbuf();

    Profile profile(server, 6);
    AppModel model(profile.options());
    SyncCoordinator coordinator(model);
    model.start();
    std::optional<MailboxID> inbox;
    QVERIFY(waitUntil([&] { return (inbox = inboxOf(coordinator, profile.acc.id)).has_value(); }));
    auto* list = coordinator.messageList(*inbox);
    const auto unread = [&] {
      for (const auto& m : coordinator.mailboxes(profile.acc.id))
        if (m.id == *inbox) return m.unreadCount;
      return std::int64_t{-1};
    };
    QVERIFY(waitUntil([&] { return list->rowCount() == 4 && !list->busy() && unread() == 4; }));

    // The other client: Python's IMAP library over TLS, checking the server's certificate.
    const QByteArray client = R"py(
import imaplib, ssl, sys
host, port, user, password, ca, gone, read = sys.argv[1:]
imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context(cafile=ca))
imap.login(user, password)
imap.select("INBOX")
for answer in (imap.uid("STORE", gone, "+FLAGS.SILENT", "(\\Deleted)"), imap.expunge(),
               imap.uid("STORE", read, "+FLAGS.SILENT", "(\\Seen)")):
    if answer[0] != "OK": sys.exit(answer)
imap.logout()
)py";
    const auto other = app_test::runProgram(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-"), QString::fromStdString(server.host()), QString::number(server.tls_port()),
         QString::fromStdString(server.user()), QString::fromStdString(server.password()),
         QString::fromStdString(server.ca_file()), QString::number(uids[0]), QString::number(uids[1])},
        client);
    QVERIFY2(other.finished && other.exitCode == 0, other.err.constData());

    await(coordinator.runMailboxRefresh(profile.acc.id, *inbox));
    const std::string gone = "INBOX:" + std::to_string(uids[0]);
    const std::string read = "INBOX:" + std::to_string(uids[1]);
    QVERIFY(waitUntil([&] {
      if (list->busy() || list->rowCount() != 3 || unread() != 2) return false;
      bool readShown = false;
      for (const auto& row : list->rows()) {
        if (row->id.providerMessageId == gone) return false;
        if (row->id.providerMessageId == read) readShown = row->has(MessageFlag::read);
      }
      return readShown;
    }));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void theGuiThreadKeepsTurningDuringALargeSync() {
    tovrin_test::DovecotPeer::Options peerOptions;
    peerOptions.user = "watch";
    tovrin_test::DovecotPeer watched(peerOptions);
    const int count = qEnvironmentVariableIntValue("TOVRIN_SYNC_WATCHDOG_MESSAGES") > 0
                          ? qEnvironmentVariableIntValue("TOVRIN_SYNC_WATCHDOG_MESSAGES")
                          : 500;
    watched.seed_inbox_files(count, [](int n) { return rfc822(n, "Bulk"); });
    std::ofstream(trust_, std::ios::app) << std::ifstream(watched.ca_file()).rdbuf();

    Profile profile(watched, 3);
    AppModel model(profile.options());
    SyncCoordinator coordinator(model);

    // The watchdog: a 2 ms timer on the GUI thread; the most CPU time the thread used between
    // two ticks is how long it was busy at a stretch. Its own CPU time, not the wall clock: on a
    // loaded machine a thread waits for a core for seconds without doing anything.
    const auto guiThreadCpuMs = [] {
      timespec now{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    QElapsedTimer since;
    qint64 worst = 0;
    qint64 worstWall = 0;
    qint64 cpuAtTick = guiThreadCpuMs();
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      const qint64 cpu = guiThreadCpuMs();
      worst = std::max(worst, cpu - cpuAtTick);
      cpuAtTick = cpu;
      worstWall = std::max(worstWall, since.restart());
    });
    since.start();
    watchdog.start(2);
    model.start();

    // The list holds the folder's newest rows up to its bound; the store says when every message
    // is listed (asked off the GUI thread: after each change the list takes, else now and then, as
    // rows stored below a full list change nothing in it).
    const int listed = std::min(count, int(SyncCoordinator::kListRows));
    std::optional<QFuture<MessageCounts>> asked;
    MessageCounts counts{};
    bool lookAgain = true;
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    bool connected = false;
    QObject listening;
    QVERIFY(waitUntil([&] {
      auto inbox = inboxOf(coordinator, profile.acc.id);
      if (!inbox) return false;
      auto* list = coordinator.messageList(*inbox);
      if (!connected) {
        connected = true;  // the connection ends with `listening`, before what it touches
        QObject::connect(list, &MailboxMessageList::listApplied, &listening, [&] { lookAgain = true; });
      }
      if (asked && asked->isFinished()) {
        if (asked->resultCount() > 0) counts = asked->result();
        asked.reset();
      }
      if (counts.total == count && list->rowCount() == listed && !list->busy()) return true;
      auto store = model.store();  // there once the model has opened its store
      if (store && !asked && (lookAgain || sinceAsked.elapsed() > 250)) {
        lookAgain = false;
        sinceAsked.restart();
        const MailboxID box = *inbox;
        asked = model.runOnCore([store, box] { return store->messageCounts(box, std::nullopt); });
      }
      return false;
    }, 300000));
    watchdog.stop();
    qInfo("GUI-thread watchdog over a sync of %d messages: worst stretch %lld ms of CPU (%lld ms of wall clock)", count,
          worst, worstWall);
    // A gross stall (a whole list decoded or diffed on the GUI thread) shows as seconds.
    QVERIFY2(worst < 1000,
             qPrintable(QStringLiteral("worst stretch %1 ms of CPU (%2 ms of wall clock)").arg(worst).arg(worstWall)));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A large inbox's first sync lists its newest 200 in one step, the first rows the list ever
  // shows, from their headers, beside the oldest page (the walk up from the oldest) and nothing
  // between; then every message is listed once, and every row takes its body in place.
  void aLargeInboxListsItsNewestPageFirstAndLosesNothing() {
    tovrin_test::DovecotPeer::Options peerOptions;
    peerOptions.user = "newest";
    tovrin_test::DovecotPeer large(peerOptions);
    constexpr int kCount = 450;
    constexpr int kNewest = 200;
    large.seed_inbox_files(kCount, [](int n) { return rfc822(n, "Large"); });
    std::ofstream(trust_, std::ios::app) << std::ifstream(large.ca_file()).rdbuf();

    Profile profile(large, 4);
    AppModel model(profile.options());
    SyncCoordinator coordinator(model);
    const auto uidOf = [](const FolderRowPtr& row) {
      const auto& id = row->id.providerMessageId;
      return std::stoi(id.substr(id.rfind(':') + 1));
    };
    // The list is made before the sync, so its first insertion is seen.
    auto* list = coordinator.messageList(MailboxID(profile.acc.id, "INBOX"));
    std::optional<std::set<int>> firstShown;
    QObject::connect(list, &QAbstractItemModel::rowsInserted, [&] {
      if (firstShown) return;
      firstShown.emplace();
      for (const auto& row : list->rows()) firstShown->insert(uidOf(row));
    });
    model.start();

    QVERIFY(waitUntil([&] { return firstShown.has_value(); }, 120000));
    for (int uid = kCount - kNewest + 1; uid <= kCount; ++uid) QVERIFY2(firstShown->count(uid), qPrintable(QString::number(uid)));
    QCOMPARE(int(std::count_if(firstShown->begin(), firstShown->end(),
                               [&](int uid) { return uid > kNewest && uid <= kCount - kNewest; })),
             0);

    QVERIFY(waitUntil([&] { return list->rowCount() == kCount && !list->busy(); }, 300000));
    QVERIFY(waitUntil([&] {
      const auto rows = list->rows();
      return !list->busy() && std::all_of(rows.begin(), rows.end(), [](const FolderRowPtr& r) { return r->storeHasBodyPayload; });
    }, 300000));
    QCOMPARE(list->rowCount(), kCount);
    std::multiset<int> listed;
    for (const auto& row : list->rows()) listed.insert(uidOf(row));
    QCOMPARE(int(std::set<int>(listed.begin(), listed.end()).size()), kCount);
    QCOMPARE(*listed.begin(), 1);
    QCOMPARE(*listed.rbegin(), kCount);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A run hands the reading road the shown rows whose body the store holds (at most 40) in one
  // batch, which the real road reads into the lists, then, one at a time, each shown row whose
  // list header needs repair, as the store holds it (the list keeps no whole record); rows with
  // real headers are not handed for repair.
  void storedBodiesInOneBatchAndHeaderRepairsRowByRow() {
    tovrin_test::DovecotPeer::Options peerOptions;
    peerOptions.user = "repair";
    tovrin_test::DovecotPeer repair(peerOptions);
    // More than one answer's worth, so a background run follows the first listing.
    for (int n = 1; n <= 30; ++n) repair.seed_message("INBOX", rfc822(n, "Named"));
    const auto newest = [](const std::string& from, const std::string& subjectLine, int n) {
      return "From: " + from + "\r\nTo: tester@example.org\r\n" + subjectLine + "Message-ID: <repair" +
             std::to_string(n) + "@example.org>\r\nDate: Tue, 15 Dec 2026 11:0" + std::to_string(n) +
             ":00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nRepair me\r\n";
    };
    repair.seed_message("INBOX", newest("plain@example.org", "Subject: No name\r\n", 1));
    repair.seed_message("INBOX", newest("Named <nosubject@example.org>", "", 2));
    std::ofstream(trust_, std::ios::app) << std::ifstream(repair.ca_file()).rdbuf();

    Profile profile(repair, 4);
    AppModel model(profile.options());
    SyncCoordinator coordinator(model);
    std::vector<std::string> handed;
    bool inFlight = false;
    bool overlapped = false;
    bool wellFormed = true;
    coordinator.setBodyPrefetch([&](const MessageID& id, const Message& row) {
      overlapped = overlapped || inFlight;
      inFlight = true;
      // The run holds a batch of cached message changes open.
      wellFormed = wellFormed && row.id == id && row.needsListHeaderRepair() && model.cachedMessageUpdateBatchDepth() > 0;
      handed.push_back(row.from.email);
      // Finished from the event loop, as the reading road's answer arrives.
      auto promise = std::make_shared<QPromise<void>>();
      promise->start();
      QTimer::singleShot(0, [promise, &inFlight] {
        inFlight = false;
        promise->finish();
      });
      return promise->future();
    });
    // Made once the store is open, as the application makes it.
    std::unique_ptr<MailReading> reading;
    std::vector<MessageID> loads;
    std::size_t batches = 0;
    bool batchWellFormed = true;
    coordinator.setStoredBodiesLoad([&](const std::vector<MessageID>& ids) {
      overlapped = overlapped || inFlight;
      batchWellFormed = batchWellFormed && !ids.empty() && ids.size() <= 40 && model.cachedMessageUpdateBatchDepth() > 0;
      ++batches;
      loads.insert(loads.end(), ids.begin(), ids.end());
      return reading ? reading->hydrateMessageBodiesFromStore(ids) : QtFuture::makeReadyFuture();
    });
    model.start();
    QVERIFY(waitUntil([&] {
      auto inbox = inboxOf(coordinator, profile.acc.id);
      return inbox && coordinator.messageList(*inbox)->rowCount() == 32 && !coordinator.messageList(*inbox)->busy();
    }, 240000));
    // The model's lists hold the rows as the application's do; runs from here on read into them.
    await(model.hydrateLocalMailStateFromStore());
    reading = makeModelMailReading(model);
    loads.clear();
    batches = 0;
    const std::set<std::string> expected{"plain@example.org", "nosubject@example.org"};
    // Each run picks the rows shown when it starts (stored bodies) and when it reaches the repairs;
    // one is asked for whenever none runs.
    const auto inbox = *inboxOf(coordinator, profile.acc.id);
    QVERIFY(waitUntil([&] {
      if (std::set<std::string>(handed.begin(), handed.end()) == expected && !loads.empty()) return true;
      coordinator.scheduleMailboxBodyHydration(profile.acc.id, inbox);
      return false;
    }, 240000));
    QVERIFY(wellFormed);
    QVERIFY(batchWellFormed);
    QVERIFY2(!overlapped, "rows are handed one at a time");
    QVERIFY(waitUntil([&] { return model.cachedMessageUpdateBatchDepth() == 0; }));
    // Each run asked once; every row handed over holds its stored body in the model's lists now.
    QVERIFY(batches >= 1 && loads.size() > batches);
    for (const auto& id : loads) {
      const auto& rows = coordinator.messageList(inbox)->rows();
      const auto it = std::find_if(rows.begin(), rows.end(), [&](const FolderRowPtr& m) { return m->id == id; });
      QVERIFY(it != rows.end() && (*it)->storeHasBodyPayload);
      const auto held = model.cachedMessage(id);
      QVERIFY2(held && held->hasRenderableBodyInMemory(), id.storageKey().c_str());
    }
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }
};

QTEST_GUILESS_MAIN(SyncCoordinatorTest)
#include "sync_coordinator_test.moc"
