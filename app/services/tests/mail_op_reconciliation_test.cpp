// The mail-operation reconciliation over a real store file: core passes stood in by sessions that
// count their calls (and can fail or hold), the sink's steps recorded in order; then the real core
// queue against Dovecot: a queued delete lands in Trash after one pass, and nothing runs while the
// network is reported down.
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_services/mail_op_reconciliation.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "no_secrets.hpp"

using namespace tovrin_app;
using S = MailOpReconciliationService;

namespace {

AccountID accountId(int n) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  return AccountID(*Uuid::parse(uuid));
}

Instant now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// The core's side of one account: counts its passes, fails when told, holds while told.
class CountingSession final : public tovrin_bindings::CoreSyncSessionProtocol {
 public:
  mutable std::atomic<int> onces{0}, drains{0};
  std::atomic<bool> fail{false};
  QSemaphore* hold = nullptr;
  // What the core's drain carries out (the account's sends sent, say); set before the pass.
  std::function<void()> drained;

  std::string drainMailOpQueue() const override {
    ++drains;
    if (drained) drained();
    if (fail) throw std::runtime_error("server went away");
    return R"({"more":false,"movedMessages":[]})";
  }
  std::string processMailOpQueueOnce() const override {
    ++onces;
    if (hold) hold->acquire();
    if (fail) throw std::runtime_error("server went away");
    return R"({"more":true,"movedMessages":[]})";
  }
  std::string listEwsItemIdsJson(const std::string&) const override { return "[]"; }
  std::string refreshMailboxJson(const std::string&) const override { return {}; }
  std::string refreshMailboxesJson() const override { return "[]"; }
  std::string syncEwsFolderHierarchyJson(const std::optional<std::string>&) const override { return {}; }
  std::string syncEwsMailboxPageJson(const std::string&, const std::optional<std::string>&) const override { return {}; }
};

// The model's side: every step as a line, in order.
class RecordingSink final : public MailOpReconciliationSink {
 public:
  QStringList events;
  bool failGraph = false;
  QFuture<void> mailOpPrepareGraphIfNeeded(const AccountID& id) override {
    events << "graph:" + name(id);
    if (failGraph) return futures::failedFuture<void>(std::runtime_error("no token"));
    return QtFuture::makeReadyFuture();
  }
  QFuture<void> mailOpSyncMailboxCounts(const AccountID& id) override {
    events << "counts:" + name(id);
    return QtFuture::makeReadyFuture();
  }
  void refreshInboxDockBadgeFromStore() override { events << "badge"; }
  void mailOpPlaySendSound(const AccountID& id, const std::vector<Uuid>& sends) override {
    events << "sound:" + name(id) + (sends.size() == 1 ? QString() : QStringLiteral(" x") + QString::number(sends.size()));
  }
  void mailOpOutboxChanged(const AccountID& id) override { events << "outbox:" + name(id); }
  QFuture<void> mailOpReloadUnifiedListIfNeeded() override {
    events << "reload";
    return QtFuture::makeReadyFuture();
  }
  void mailOpLog(AppLogLevel level, const QString& source, const QString& message,
                 const std::optional<QString>& context) override {
    QVERIFY(level == AppLogLevel::warning);
    QVERIFY(!context);
    events << "log:" + source + ":" + message;
  }
  void mailOpSetLastError(const std::optional<QString>& message) override { events << "error:" + message.value_or(""); }
  void mailOpChangeWaits(const AccountID& id, const MailboxID& mailbox, const QString& reason) override {
    events << "waits:" + name(id) + ":" + QString::fromStdString(mailbox.providerMailboxId) + ":" + reason;
  }
  // The folders last told waiting, by account: "INBOX 1/0:reason" (deletes/moves).
  std::map<QString, QStringList> waiting;
  void mailOpFoldersWaiting(const AccountID& id, const QueuedChangeWaits& waits) override {
    QStringList folders;
    for (const auto& [key, w] : waits)
      folders << QString::fromStdString(w.mailboxId.providerMailboxId) +
                     QStringLiteral(" %1/%2:").arg(w.deletes).arg(w.moves) + w.reason;
    waiting[name(id)] = folders;
  }

  static QString name(const AccountID& id) {
    for (int n = 1; n <= 3; ++n)
      if (id == accountId(n)) return QString("A%1").arg(n);
    return "?";
  }
};

bool finished(QFuture<void> future) {
  return QTest::qWaitFor([&] { return future.isFinished(); }, 120000);
}

// A real store with three accounts, a counting session for each of accounts 1 and 2 (and 3 when
// asked), and the service over them.
struct World {
  QTemporaryDir dir;
  std::shared_ptr<CoreMailStore> store;
  QThreadPool pool;
  std::map<AccountID, std::shared_ptr<CountingSession>> sessions;
  std::map<AccountID, std::shared_ptr<CoreSyncProvider>> providers;
  std::vector<AccountID> graph;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  bool online = true;
  std::unique_ptr<S> service;
  Instant created = now() - std::chrono::hours(2);

  explicit World(int withProviders = 2) {
    store = std::make_shared<CoreMailStore>(
        tovrin_bindings::CoreMailStoreHandle::open(dir.filePath("tovrinmail.sqlite").toStdString()),
        std::make_shared<NoSecrets>());
    store->migrate();
    for (int n = 1; n <= 3; ++n) {
      Account a;
      a.id = accountId(n);
      a.displayName = "Account";
      a.emailAddress = "me" + std::to_string(n) + "@example.test";
      a.providerType = ProviderType::imapSmtp;
      store->upsertAccount(a);
      if (n > withProviders) continue;
      auto session = std::make_shared<CountingSession>();
      sessions[a.id] = session;
      providers[a.id] = std::make_shared<CoreSyncProvider>(a.id, session, pool);
    }
    S::Registry registry;
    registry.coreSyncProvidersByAccountId = [this] { return providers; };
    registry.graphPollAccountIds = [this] { return graph; };
    service = std::make_unique<S>(store, pool, registry, sink, [this] { return online; });
  }

  // A due operation; each one due a minute after the one before, so the store's order is known.
  Uuid queue(int account, MailOpType type, std::optional<std::string> lastError = std::nullopt,
             std::string payload = "{}") {
    MailOpRecord op;
    op.id = Uuid::random();
    op.accountId = accountId(account);
    op.type = type;
    op.payloadJSON = std::move(payload);
    created += std::chrono::minutes(1);
    op.createdAt = created;
    op.nextRunAt = created;
    store->enqueueMailOp(op);
    if (lastError) store->markMailOpFailed(op.id, *lastError, created);
    return op.id;
  }
  int onces(int n) { return sessions.at(accountId(n))->onces; }
  int drains(int n) { return sessions.at(accountId(n))->drains; }
  std::size_t pending(int n) { return store->fetchAllPendingMailOps(accountId(n)).ops.size(); }
};

}  // namespace

class MailOpReconciliationTest : public QObject {
  Q_OBJECT

 private slots:
  // Offline: neither entry point reaches the core or the sink; the work waits in the store.
  void nothingRunsWhileTheNetworkIsDown() {
    World w;
    w.queue(1, MailOpType::deleteMessage, "timed out");
    w.online = false;
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.onces(1) + w.drains(1) + w.drains(2), 0);
    QVERIFY(w.sink->events.isEmpty());
    QCOMPARE(w.pending(1), std::size_t(1));
    QVERIFY(!w.service->processingMailOpQueue());
  }

  // Which steps one pass takes, by what the store holds.
  void oncePassSteps_data() {
    QTest::addColumn<QList<int>>("ops");  // account numbers; negative: a send of that account
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("onces");  // per account 1 and 2
    QTest::newRow("empty queue") << QList<int>{} << QStringList{} << QList<int>{0, 0};
    QTest::newRow("no provider") << QList<int>{3, 3} << QStringList{"reload"} << QList<int>{0, 0};
    QTest::newRow("two accounts, one send")
        << QList<int>{-1, 2, 1}
        << QStringList{"counts:A1", "badge", "sound:A1", "outbox:A1", "counts:A2", "badge", "reload"}
        << QList<int>{1, 1};
    QTest::newRow("two sends of one account, one sound")
        << QList<int>{-1, -1} << QStringList{"counts:A1", "badge", "sound:A1 x2", "outbox:A1", "reload"}
        << QList<int>{1, 0};
    QTest::newRow("without provider beside one") << QList<int>{3, 2} << QStringList{"counts:A2", "badge", "reload"}
                                                 << QList<int>{0, 1};
  }
  void oncePassSteps() {
    QFETCH(QList<int>, ops);
    QFETCH(QStringList, events);
    QFETCH(QList<int>, onces);
    World w;
    for (int n : ops) w.queue(std::abs(n), n < 0 ? MailOpType::sendMessage : MailOpType::moveMessage);
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    QCOMPARE(w.sink->events, events);
    QCOMPARE(w.onces(1), onces[0]);
    QCOMPARE(w.onces(2), onces[1]);
    QCOMPARE(w.drains(1) + w.drains(2), 0);
    // Operations of an account without a sync provider stay queued.
    QCOMPARE(w.pending(3), std::size_t(std::count(ops.begin(), ops.end(), 3)));
  }

  // A core error on the second of three accounts ends the pass there; the next starts afresh.
  void aCoreErrorEndsThePass() {
    World w(3);
    for (int n : {1, 2, 3}) w.queue(n, MailOpType::updateFlags);
    w.sessions.at(accountId(2))->fail = true;
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    QCOMPARE(QList<int>({w.onces(1), w.onces(2), w.onces(3)}), QList<int>({1, 1, 0}));
    QCOMPARE(w.sink->events, QStringList({"counts:A1", "badge", "log:mail.op.queue:Mail op drain failed: server went away"}));
    QVERIFY(!w.service->processingMailOpQueue());

    w.sessions.at(accountId(2))->fail = false;
    w.sink->events.clear();
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    QCOMPARE(QList<int>({w.onces(1), w.onces(2), w.onces(3)}), QList<int>({2, 2, 1}));
    QCOMPARE(w.sink->events.last(), QString("reload"));
  }

  // A pass asked for while one runs is dropped, not queued behind it.
  void aSecondPassWhileOneRunsIsDropped() {
    World w;
    w.queue(1, MailOpType::moveMessage);
    QSemaphore hold;
    w.sessions.at(accountId(1))->hold = &hold;
    auto first = w.service->processMailOpQueueOnce();
    QTRY_COMPARE_WITH_TIMEOUT(w.onces(1), 1, 120000);
    QVERIFY(w.service->processingMailOpQueue());
    auto second = w.service->drainMailOpQueue();
    QVERIFY(second.isFinished());
    auto third = w.service->processMailOpQueueOnce();
    QVERIFY(third.isFinished());
    hold.release();
    QVERIFY(finished(first));
    QCOMPARE(w.onces(1), 1);
    QCOMPARE(w.drains(1) + w.drains(2), 0);
    QVERIFY(!w.service->processingMailOpQueue());
  }

  // One failing delete is reported per visit (the first in store order); an empty error is not.
  void failingDeletesAreReportedOnce() {
    World w;
    w.queue(1, MailOpType::deleteMessage, "");
    w.queue(1, MailOpType::deleteMessage, "NO [TRYCREATE] first");
    w.queue(1, MailOpType::deleteMessage, "NO second");
    w.queue(1, MailOpType::moveMessage, "NO move failed");
    w.queue(2, MailOpType::deleteMessage, "");
    QString first;
    for (const auto& op : w.store->fetchAllPendingMailOps(accountId(1)).ops)
      if (op.type == MailOpType::deleteMessage && op.lastError && !op.lastError->empty()) {
        first = QString::fromStdString(*op.lastError);
        break;
      }
    QVERIFY(!first.isEmpty());
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    const QStringList expected{"log:mail.op.delete:Delete still pending on server: " + first,
                               "error:Could not delete message on the server. It may reappear after sync. " + first,
                               "counts:A1", "badge", "counts:A2", "badge", "reload"};
    QCOMPARE(w.sink->events, expected);

    // The drain reports it too, and refreshes neither counts nor the badge.
    w.sink->events.clear();
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.sink->events, QStringList({expected[0], expected[1], "reload"}));
  }

  // A delete or move of the pass that still waits on the server is told for its folder, with the
  // reason the core gave (the first change's of each folder): another program's deletion marks are
  // not the server refusing to say which messages are marked. A refused password is told apart.
  void aChangeThatWaitsOnTheServerIsToldForItsFolder() {
    World w;
    const std::string others =
        "The message is still on the server: another mail program has marked messages there for deletion, and "
        "removing this one now would remove those too. It is tried again later.";
    const std::string untold =
        "The message is still on the server: the server refused to say which messages are marked for deletion, and "
        "removing this one without knowing could remove others. It is tried again later.";
    const auto remove = [](const std::string& folder, int uid) {
      return toPayloadJson(QueuedDelete{MessageID(accountId(1), folder + ":" + std::to_string(uid)),
                                        MailboxID(accountId(1), folder), uid, std::nullopt, true, std::nullopt,
                                        std::nullopt});
    };
    const auto move = [](const std::string& folder, int uid) {
      return toPayloadJson(QueuedMove{MessageID(accountId(1), folder + ":" + std::to_string(uid)),
                                      MailboxID(accountId(1), folder), uid, MailboxID(accountId(1), "Trash"),
                                      std::nullopt, std::nullopt});
    };
    w.queue(1, MailOpType::deleteMessage, others, remove("INBOX", 2));
    w.queue(1, MailOpType::moveMessage, untold, move("Archive", 5));
    w.queue(1, MailOpType::moveMessage, "Another reason", move("INBOX", 3));
    w.queue(1, MailOpType::deleteMessage, "The server refused the user name or password.", remove("Work", 1));
    w.queue(1, MailOpType::deleteMessage, std::nullopt, remove("Drafts", 1));
    // Not due in this pass: it still waits.
    const Uuid later = w.queue(1, MailOpType::moveMessage, std::nullopt, move("Archive", 6));
    w.store->markMailOpFailed(later, untold, now() + std::chrono::hours(1));
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    const QString first = QString::fromStdString(others);
    // The delete that waits is told by its folder alone; the first delete that failed otherwise is
    // the one reported as failing.
    const QString refused = QStringLiteral("The server refused the user name or password.");
    QCOMPARE(w.sink->events,
             QStringList({"waits:A1:INBOX:" + first, "waits:A1:Archive:" + QString::fromStdString(untold),
                          "log:mail.op.delete:Delete still pending on server: " + refused,
                          "error:Could not delete message on the server. It may reappear after sync. " + refused,
                          "counts:A1", "badge", "reload"}));
    // Every folder where one waits on the server's other clients, also for changes not tried in
    // the pass; other failures and refused passwords are none.
    const QString untoldText = QString::fromStdString(untold);
    QCOMPARE(w.sink->waiting[QStringLiteral("A1")],
             QStringList({"Archive 0/2:" + untoldText, "INBOX 1/0:" + first}));
    // Done (or given up: either leaves the queue), none waits any more.
    for (const auto& op : w.store->fetchAllPendingMailOps(accountId(1)).ops) w.store->markMailOpCompleted(op.id);
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.sink->waiting[QStringLiteral("A1")], QStringList());
  }

  // A delete that only waits on the server's other clients shows its wait and nothing else: no
  // banner says it could not be deleted, as for a change given up.
  void aDeleteThatWaitsIsNotToldAsFailed() {
    World w;
    const std::string others =
        "The message is still on the server: another mail program has marked messages there for deletion, and "
        "removing this one now would remove those too. It is tried again later.";
    w.queue(1, MailOpType::deleteMessage, others,
            toPayloadJson(QueuedDelete{MessageID(accountId(1), "INBOX:2"), MailboxID(accountId(1), "INBOX"), 2,
                                       std::nullopt, true, std::nullopt, std::nullopt}));
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    const QString first = QString::fromStdString(others);
    QCOMPARE(w.sink->events, QStringList({"waits:A1:INBOX:" + first, "counts:A1", "badge", "reload"}));
    QCOMPARE(w.sink->waiting[QStringLiteral("A1")], QStringList({"INBOX 1/0:" + first}));
    w.sink->events.clear();
    QVERIFY(finished(w.service->drainMailOpQueue()));
    for (const auto& event : w.sink->events) QVERIFY2(!event.startsWith("error:") && !event.startsWith("log:"), qPrintable(event));
  }

  // A send the server refused for good during this pass is told in the server's words (it waits
  // in the Outbox, never retried by itself); one the server only put off is not.
  void aSendRefusedInThePassIsShown() {
    World w;
    w.queue(1, MailOpType::sendMessage, "Not sent: The server refused the message: 550 5.1.1 Mailbox unavailable");
    w.queue(2, MailOpType::sendMessage, "The server could not take the message now: 451 4.3.0 Try again later");
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    QCOMPARE(w.sink->events,
             QStringList({"error:A message in the Outbox was not sent. The server refused the message: 550 5.1.1 "
                          "Mailbox unavailable Open it from the Outbox to correct or delete it.",
                          "counts:A1", "badge", "sound:A1", "outbox:A1", "counts:A2", "badge", "sound:A2", "outbox:A2",
                          "reload"}));
    // The drain has no sends of its own to tell.
    w.sink->events.clear();
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.sink->events, QStringList({"reload"}));
  }

  // A drain that sent mail reads that account's Outbox again after it, as the loop's pass does:
  // mail sent when the network came back leaves the list on screen. A drain that sent nothing
  // (the server still away, or no mail waiting) leaves it be.
  void aDrainThatSentMailReadsTheOutboxAgain_data() {
    QTest::addColumn<QList<int>>("ops");   // account numbers; negative: a send of that account
    QTest::addColumn<QList<int>>("sent");  // the accounts whose drain sends their mail
    QTest::addColumn<QStringList>("events");
    QTest::newRow("a send went out") << QList<int>{-1, 2} << QList<int>{1} << QStringList{"outbox:A1", "reload"};
    QTest::newRow("sends of both accounts went out")
        << QList<int>{-2, -1} << QList<int>{1, 2} << QStringList{"outbox:A1", "outbox:A2", "reload"};
    QTest::newRow("one of two went out") << QList<int>{-2, -1} << QList<int>{2} << QStringList{"outbox:A2", "reload"};
    QTest::newRow("nothing went out") << QList<int>{-1} << QList<int>{} << QStringList{"reload"};
    QTest::newRow("no mail waiting") << QList<int>{1, 2} << QList<int>{1, 2} << QStringList{"reload"};
  }
  void aDrainThatSentMailReadsTheOutboxAgain() {
    QFETCH(QList<int>, ops);
    QFETCH(QList<int>, sent);
    QFETCH(QStringList, events);
    World w;
    for (int n : ops) w.queue(std::abs(n), n < 0 ? MailOpType::sendMessage : MailOpType::moveMessage);
    for (int n : sent)
      w.sessions.at(accountId(n))->drained = [store = w.store, n] {
        for (const auto& op : store->fetchAllPendingMailOps(accountId(n)).ops)
          if (op.type == MailOpType::sendMessage) store->markMailOpCompleted(op.id);
      };
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.sink->events, events);
    QCOMPARE(w.drains(1), 1);
    QCOMPARE(w.drains(2), 1);
  }

  // The drain visits every account with a sync provider; a Graph token that cannot be prepared
  // does not stop the account's drain.
  void drainVisitsEveryAccount() {
    World w;
    w.graph = {accountId(1)};
    w.sink->failGraph = true;
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.drains(1), 1);
    QCOMPARE(w.drains(2), 1);
    QCOMPARE(w.onces(1) + w.onces(2), 0);
    QCOMPARE(w.sink->events, QStringList({"graph:A1", "reload"}));

    // A failing drain ends it; the flag is cleared.
    w.sink->events.clear();
    for (auto& [id, s] : w.sessions) s->fail = true;
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.drains(1) + w.drains(2), 3);
    QCOMPARE(w.sink->events.last(), QString("log:mail.op.queue:Mail op drain failed: server went away"));
    QVERIFY(!w.service->processingMailOpQueue());
  }

  // With the sink gone the passes still reach the core.
  void passesRunWithoutTheSink() {
    World w;
    w.queue(1, MailOpType::sendMessage);
    w.sink.reset();
    QVERIFY(finished(w.service->processMailOpQueueOnce()));
    QVERIFY(finished(w.service->drainMailOpQueue()));
    QCOMPARE(w.onces(1), 1);
    QCOMPARE(w.drains(1), 1);
  }

  // The real core queue on Dovecot: a queued delete reaches Trash after one pass.
  void aQueuedDeleteReachesTrashOnDovecot();
  // The mail actions and the real core queue on Dovecot: a message moved to Trash on the server
  // and then deleted for good before Trash was read again leaves the server too; deleted for good
  // while its move still waits, it leaves the inbox.
  void deletingForGoodFromTrashRemovesTheServersCopy();
  // The mail actions and the real core queue on Dovecot: a message moved on the server and then
  // marked read and moved again before its new folder was read: both reach the moved copy.
  void flagsAndMovesAfterAServerMoveReachTheMovedCopy();
};

namespace {

struct PeerSecrets final : public tovrin_bindings::AccountSecretsCallback {
  tovrin_test::DovecotPeer* peer = nullptr;
  std::optional<std::string> loadSecret(const std::string& key) override {
    if (key == "imap_password") return peer->password();
    return std::nullopt;
  }
  std::optional<std::string> loadConfig(const std::string& key) override {
    if (key != "imap") return std::nullopt;
    return nlohmann::json{{"host", peer->host()}, {"port", peer->tls_port()}, {"username", peer->user()},
                          {"useTLS", true},       {"smtpHost", peer->host()}, {"smtpPort", 1},
                          {"smtpUseTls", true}}
        .dump();
  }
  std::string ewsHttpPost(const std::string&, const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error("not used");
  }
  tovrin_bindings::Bytes easHttpPost(const std::string&, const std::string&, const tovrin_bindings::Bytes&) override {
    throw std::runtime_error("not used");
  }
  tovrin_bindings::BearerHttpBridgeResponse bearerHttpRequest(const std::string&, const std::string&,
                                                              const std::string&,
                                                              const std::optional<tovrin_bindings::Bytes>&,
                                                              const std::string&,
                                                              const std::optional<std::string>&) override {
    throw std::runtime_error("not used");
  }
};

std::string rfc822(const std::string& subject, const std::string& messageId, const std::string& time,
                   const std::string& body) {
  return "From: Sender <sender@example.org>\r\nTo: tester@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         messageId + "@example.org>\r\nDate: Tue, 15 Dec 2026 " + time + " +0000\r\n\r\n" + body + "\r\n";
}

// Dovecot with what the test seeds, trusted; once connected, account 1's folders and inbox are
// in the store and its real sync session is under the service.
// The ids the server gives moved messages, taken up from a provider's queue passes as the
// application's lists take them up.
struct MovedIds {
  std::mutex lock;
  std::unordered_map<MessageID, MessageID> moved;
  void follow(CoreSyncProvider& provider) {
    provider.setMovedMessagesHandler([this](const std::vector<MovedMessageIdentity>& changes) {
      std::lock_guard guard(lock);
      for (const auto& c : changes) moved[c.previousId] = c.currentId;
    });
  }
  MessageID current(MessageID id) {
    std::lock_guard guard(lock);
    for (auto it = moved.find(id); it != moved.end(); it = moved.find(id)) id = it->second;
    return id;
  }
};

struct OnDovecot {
  tovrin_test::DovecotPeer peer;
  std::filesystem::path trust =
      std::filesystem::temp_directory_path() / ("tovrin_reconcile_ca_" + std::to_string(::getpid()) + ".pem");
  World w{0};
  std::shared_ptr<PeerSecrets> secrets = std::make_shared<PeerSecrets>();
  const AccountID account = accountId(1);
  std::unique_ptr<CoreMailProvider> mail;
  std::vector<Mailbox> folders;
  std::optional<MailboxID> inbox, trash;

  OnDovecot() {
    std::ofstream(trust) << std::ifstream(peer.ca_file()).rdbuf();
    ::setenv("SSL_CERT_FILE", trust.c_str(), 1);
    ::setenv("TOVRIN_CA_FILE", trust.c_str(), 1);
    secrets->peer = &peer;
  }
  ~OnDovecot() { std::filesystem::remove(trust); }

  // The inbox as the server lists it, now stored; nothing without an inbox and a Trash.
  std::vector<Message> connect() {
    mail = std::make_unique<CoreMailProvider>(
        account, std::make_shared<tovrin_bindings::CoreMailSession>(account.uuidString(), "imapSmtp", secrets));
    folders = mail->listMailboxes(account);
    for (const auto& m : folders) {
      w.store->upsertMailbox(m);
      if (m.role == MailboxRole::inbox) inbox = m.id;
      if (m.role == MailboxRole::trash) trash = m.id;
    }
    if (!inbox || !trash) return {};
    const auto listed = mail->syncMailbox(*inbox, std::nullopt).messages;
    w.store->upsertMessages(listed);
    w.providers[account] = std::make_shared<CoreSyncProvider>(
        account,
        std::make_shared<tovrin_bindings::CoreSyncSession>(w.dir.filePath("tovrinmail.sqlite").toStdString(),
                                                           account.uuidString(), "imapSmtp", secrets),
        w.pool);
    return listed;
  }
  // The subjects the server holds in a folder, sorted.
  std::vector<std::string> subjects(const MailboxID& box) {
    std::vector<std::string> out;
    for (const auto& m : mail->syncMailbox(box, std::nullopt).messages) out.push_back(m.subject);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

void MailOpReconciliationTest::aQueuedDeleteReachesTrashOnDovecot() {
  OnDovecot d;
  d.peer.seed_message("INBOX", rfc822("Going away", "going-away", "10:00:00", "Bye"));
  d.peer.seed_message("Trash", rfc822("Already gone", "already-gone", "09:00:00", "Old"));
  const auto listed = d.connect();
  QVERIFY(d.inbox && d.trash);
  QCOMPARE(listed.size(), std::size_t(1));
  const Message& doomed = listed.front();
  World& w = d.w;

  nlohmann::json payload{{"messageId", nlohmann::json::parse(toJson(doomed.id))},
                         {"mailboxId", nlohmann::json::parse(toJson(*d.inbox))},
                         {"targetTrashMailboxId", nlohmann::json::parse(toJson(*d.trash))}};
  if (!doomed.providerMessageId.empty() &&
      doomed.providerMessageId.find_first_not_of("0123456789") == std::string::npos)
    payload["uid"] = std::stoll(doomed.providerMessageId);
  MailOpRecord op;
  op.id = Uuid::random();
  op.accountId = d.account;
  op.type = MailOpType::deleteMessage;
  op.payloadJSON = payload.dump();
  op.createdAt = op.nextRunAt = now() - std::chrono::seconds(1);
  w.store->enqueueMailOp(op);

  w.online = false;
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(1));
  QCOMPARE(d.subjects(*d.inbox), std::vector<std::string>{"Going away"});

  w.online = true;
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(0));
  QCOMPARE(d.subjects(*d.inbox), std::vector<std::string>{});
  QCOMPARE(d.subjects(*d.trash), (std::vector<std::string>{"Already gone", "Going away"}));
  QCOMPARE(w.sink->events, QStringList({"counts:A1", "badge", "reload"}));
}

void MailOpReconciliationTest::deletingForGoodFromTrashRemovesTheServersCopy() {
  OnDovecot d;
  for (const char* name : {"First", "Second"}) d.peer.seed_message("INBOX", rfc822(name, name, "10:00:00", "Bye"));
  // Another copy with the same Message-ID already in Trash is not the user's to lose.
  d.peer.seed_message("Trash", rfc822("Kept copy", "First", "09:00:00", "Old"));
  const auto listed = d.connect();
  QVERIFY(d.inbox && d.trash);
  QCOMPARE(listed.size(), std::size_t(2));
  std::map<std::string, MessageID> ids;
  for (const auto& m : listed) ids.emplace(m.subject, m.id);
  World& w = d.w;
  MovedIds moved;
  moved.follow(*w.providers[d.account]);
  InMemoryMailLists lists;
  lists.setMailboxes(d.account, d.folders);
  MailActions actions(w.store, w.pool, lists);

  // "First": to Trash on the server, then deleted for good here before Trash is read again.
  QVERIFY(finished(actions.deleteMessages({ids.at("First")})));
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(0));
  QCOMPARE(d.subjects(*d.trash), (std::vector<std::string>{"First", "Kept copy"}));
  // The stored row took the id the server gave the copy in Trash.
  const MessageID first = moved.current(ids.at("First"));
  QVERIFY(first != ids.at("First"));
  QVERIFY(!w.store->loadMessage(ids.at("First")));
  QVERIFY(finished(actions.deleteMessages({first})));
  QVERIFY(actions.lastErrorMessage().isEmpty());
  QVERIFY(!w.store->loadMessage(first));
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(0));
  QCOMPARE(d.subjects(*d.trash), std::vector<std::string>{"Kept copy"});

  // "Second": deleted twice before the queue ran; the delete for good replaces the move and
  // removes it from the inbox.
  QVERIFY(finished(actions.deleteMessages({ids.at("Second")})));
  QVERIFY(finished(actions.deleteMessages({ids.at("Second")})));
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(0));
  QCOMPARE(d.subjects(*d.inbox), std::vector<std::string>{});
  QCOMPARE(d.subjects(*d.trash), std::vector<std::string>{"Kept copy"});
}

void MailOpReconciliationTest::flagsAndMovesAfterAServerMoveReachTheMovedCopy() {
  OnDovecot d;
  d.peer.seed_message("INBOX", rfc822("Wanderer", "wanderer", "10:00:00", "Hi"));
  // Another message already in Trash, whose UID the moved one's old UID would name there.
  d.peer.seed_message("Trash", rfc822("Bystander", "bystander", "09:00:00", "Old"));
  const auto listed = d.connect();
  QVERIFY(d.inbox && d.trash);
  QCOMPARE(listed.size(), std::size_t(1));
  QVERIFY(!listed.front().flags.contains(MessageFlag::read));
  const MessageID id = listed.front().id;
  World& w = d.w;
  MovedIds moved;
  moved.follow(*w.providers[d.account]);
  InMemoryMailLists lists;
  lists.setMailboxes(d.account, d.folders);
  MailActions actions(w.store, w.pool, lists);
  // Subject and read state of each message the server holds in a folder, by subject.
  const auto onServer = [&](const MailboxID& box) {
    std::map<std::string, bool> out;
    for (const auto& m : d.mail->syncMailbox(box, std::nullopt).messages)
      out[m.subject] = m.flags.contains(MessageFlag::read);
    return out;
  };
  using Seen = std::map<std::string, bool>;

  QVERIFY(finished(actions.moveMessages({id}, *d.trash)));
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(onServer(*d.trash), (Seen{{"Bystander", false}, {"Wanderer", false}}));

  // The stored row took the server's new UID in Trash: read and moved back, the Trash copy is
  // the one changed, not the message the old UID would name there.
  const MessageID inTrash = moved.current(id);
  QVERIFY(inTrash != id);
  QVERIFY(!w.store->loadMessage(id));
  QVERIFY(finished(actions.setRead({inTrash}, true)));
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(0));
  QCOMPARE(onServer(*d.trash), (Seen{{"Bystander", false}, {"Wanderer", true}}));
  QVERIFY(finished(actions.moveMessages({inTrash}, *d.inbox)));
  QVERIFY(finished(w.service->processMailOpQueueOnce()));
  QCOMPARE(w.pending(1), std::size_t(0));
  QVERIFY(actions.lastErrorMessage().isEmpty());
  QCOMPARE(onServer(*d.trash), (Seen{{"Bystander", false}}));
  QCOMPARE(onServer(*d.inbox), (Seen{{"Wanderer", true}}));
}

QTEST_GUILESS_MAIN(MailOpReconciliationTest)
#include "mail_op_reconciliation_test.moc"
