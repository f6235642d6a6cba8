// The mail command service over the registry: what each command does for an account without a
// provider, and what reaches the core sessions of the providers it finds (the sessions record the
// operations and payloads the providers hand them).
#include <QtTest>

#include <mutex>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_services/mail_command_service.hpp"
#include "tovrin_app_services/reminder_command_service.hpp"
#include "tovrin_bindings/objects.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;
using Cmd = MailCommandService;

namespace {

AccountID accountId(int n) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  return AccountID(*Uuid::parse(uuid));
}

// What a provider handed to the core: "operation payload" lines.
struct Calls {
  std::mutex lock;
  QStringList lines;
  void add(const std::string& op, const std::string& payload) {
    std::lock_guard guard(lock);
    lines << QString::fromStdString(op + " " + payload);
  }
  QStringList take() {
    std::lock_guard guard(lock);
    return std::exchange(lines, {});
  }
};

class MailSession final : public tovrin_bindings::CoreMailSessionProtocol {
 public:
  explicit MailSession(Calls& calls) : calls_(calls) {}
  void deleteMessageJson(const std::string& id) const override { calls_.add("delete", id); }
  tovrin_bindings::CoreText fetchMessageJson(const std::string&) const override { throw std::runtime_error("not used"); }
  std::string invokeJson(const std::string& op, const std::string& payload) const override {
    calls_.add(op, op == "updateUserMetadata" ? "message" : payload);
    if (op == "createMailbox")  // the label as a Gmail server names it
      return CoreStoreCodec::encode(Mailbox(std::nullopt, accountId(2), "Label_7", "Receipts", MailboxRole::custom));
    return "{}";
  }
  std::string listMailboxesJson() const override { return "[]"; }
  void moveMessageJson(const std::string&, const std::string&) const override {}
  std::string sendMessageJson(const std::string&) const override {
    calls_.add("send", "draft");
    throw std::runtime_error("SMTP server refused the message");
  }
  std::string syncMailboxJson(const std::string&, const std::optional<std::string>&) const override { return "{}"; }
  void updateFlagsJson(const std::string&, const std::string&) const override {}

 private:
  Calls& calls_;
};

class RulesSession final : public tovrin_bindings::CoreRulesSessionProtocol {
 public:
  explicit RulesSession(Calls& calls) : calls_(calls) {}
  std::string invokeJson(const std::string& op, const std::string& payload) const override {
    calls_.add(op, payload);
    return op == "listRules" ? "[]" : "{}";
  }

 private:
  Calls& calls_;
};

class TaskSession final : public tovrin_bindings::CoreTaskSessionProtocol {
 public:
  explicit TaskSession(Calls& calls) : calls_(calls) {}
  std::string invokeJson(const std::string& op, const std::string&) const override {
    calls_.add(op, "");
    if (op == "completeTask") throw std::runtime_error("HTTP 409: task changed on the server");
    return op == "listTaskLists" ? R"(["tasks","groceries"])" : "{}";
  }

 private:
  Calls& calls_;
};

// A finished future's result, and what its job did, were handed over from the pool's thread.
template <class T>
bool settle(QFuture<T>& future) {
  const bool finished = QTest::qWaitFor([&] { return future.isFinished(); }, app_test::kWaitBound);
  if (finished) handover::received();
  return finished;
}

// "case: text" of the failure a finished future holds; "" when it succeeded.
template <class T>
QString failure(QFuture<T> future) {
  if (!settle(future)) return "unfinished";
  auto error = futures::failureOf(future);
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const ProviderError& e) {
    const char* kind = e.errorCase() == ProviderError::Case::unknown              ? "unknown"
                       : e.errorCase() == ProviderError::Case::capabilityMismatch ? "capability"
                                                                                  : "other";
    return QString("%1: %2").arg(kind, QString::fromStdString(e.message()));
  } catch (const std::exception& e) {
    return QString("error: ") + e.what();
  }
}

template <class T>
T valueOf(QFuture<T> future) {
  settle(future);
  return future.result();
}

Message messageOf(int account, const std::string& id) { return Message(accountId(account), id); }

MessageDraft draftOf(int account) {
  MessageDraft d;
  d.accountId = accountId(account);
  return d;
}

}  // namespace

class MailCommandServiceTest : public QObject {
  Q_OBJECT

  QThreadPool pool_;

 private slots:
  // An account without providers: quiet answers for questions, fixed errors for commands.
  void withoutProviders() {
    AccountProviderRegistry registry;
    Cmd cmd(registry, pool_);
    const auto none = accountId(9);
    const QString noMail = "unknown: No mail provider for account";
    const QString noRules = "capability: Server rules not supported for this account type.";
    QCOMPARE(failure(cmd.sendMessage(draftOf(9))), noMail);
    QCOMPARE(failure(cmd.saveDraft(draftOf(9))), noMail);
    QCOMPARE(failure(cmd.reportPhishingOnServer(messageOf(9, "m1"))), noMail);
    QCOMPARE(failure(cmd.deleteDraft(none, MessageID(none, "d1"))), QString());
    QCOMPARE(valueOf(cmd.supportsServerDrafts(none)), false);
    QCOMPARE(valueOf(cmd.updateUserMetadataOnServer(messageOf(9, "m1"))), false);
    QVERIFY(!cmd.hasMailProvider(none));
    QVERIFY(valueOf(cmd.listServerRules(none, ProviderType::imapSmtp)).empty());
    QCOMPARE(failure(cmd.createServerRule(none, ProviderType::microsoftGraph, {})), noRules);
    QCOMPARE(failure(cmd.updateServerRule(none, ProviderType::microsoftGraph, {})), noRules);
    QCOMPARE(failure(cmd.deleteServerRule(none, ProviderType::microsoftGraph, "r1")), noRules);
    QCOMPARE(failure(cmd.reorderServerRules(none, ProviderType::microsoftGraph, {"r1"})), noRules);
    QCOMPARE(failure(cmd.createMailbox(none, "Receipts", std::nullopt)), noMail);
  }

  // A Graph account (mail and rules providers, polled) and a Gmail account (mail only).
  void withProviders() {
    Calls graph, gmail;
    AccountProviderSet set;
    set.mail[accountId(1)] = std::make_shared<CoreMailProvider>(accountId(1), std::make_shared<MailSession>(graph));
    set.rules[accountId(1)] =
        std::make_shared<CoreMailRulesProvider>(accountId(1), std::make_shared<RulesSession>(graph));
    set.graphPollAccountIds = {accountId(1)};
    set.mail[accountId(2)] = std::make_shared<CoreMailProvider>(accountId(2), std::make_shared<MailSession>(gmail));
    AccountProviderRegistry registry;
    registry.replaceContent(set);
    Cmd cmd(registry, pool_);

    // Only Graph accounts report to Microsoft; the Gmail account's server hears nothing.
    QCOMPARE(failure(cmd.reportPhishingOnServer(messageOf(2, "g1"))),
             QString("capability: Report phishing to Microsoft is only available for Microsoft Graph accounts."));
    QVERIFY(gmail.take().isEmpty());
    QCOMPARE(failure(cmd.reportPhishingOnServer(messageOf(1, "AAMk1"))), QString());
    QCOMPARE(graph.take(), QStringList{R"(reportPhishing {"providerMessageId":"AAMk1","moveWhenReported":true})"});

    // Sending goes through the account's mail provider, its failure unchanged.
    QCOMPARE(failure(cmd.sendMessage(draftOf(2))), QString("error: SMTP server refused the message"));
    QCOMPARE(gmail.take(), QStringList{"send draft"});

    QVERIFY(cmd.hasMailProvider(accountId(2)));
    QCOMPARE(valueOf(cmd.supportsServerDrafts(accountId(2))), true);
    QCOMPARE(valueOf(cmd.updateUserMetadataOnServer(messageOf(2, "g1"))), true);
    QCOMPARE(failure(cmd.deleteDraft(accountId(2), MessageID(accountId(2), "d1"))), QString());
    const auto lines = gmail.take();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("updateUserMetadata message"));
    QVERIFY(lines[1].startsWith("deleteDraft "));

    // A label is made on the server at once and answered as the server made it.
    const Mailbox label = valueOf(cmd.createMailbox(accountId(2), "Receipts", std::nullopt));
    QCOMPARE(label.providerMailboxId, std::string("Label_7"));
    QCOMPARE(label.name, std::string("Receipts"));
    QCOMPARE(gmail.take(), QStringList{R"(createMailbox {"displayName":"Receipts"})"});

    // Rules: the registry decides, not the kind of account passed in.
    QVERIFY(valueOf(cmd.listServerRules(accountId(1), ProviderType::imapSmtp)).empty());
    QCOMPARE(failure(cmd.deleteServerRule(accountId(1), ProviderType::gmail, "r1")), QString());
    QCOMPARE(failure(cmd.reorderServerRules(accountId(1), ProviderType::gmail, {"r2", "r1"})), QString());
    QCOMPARE(graph.take(), (QStringList{"listRules {}", R"(deleteRule {"ruleId":"r1"})",
                                        R"(reorderRules {"orderedRuleIds":["r2","r1"]})"}));
    QVERIFY(valueOf(cmd.listServerRules(accountId(2), ProviderType::gmail)).empty());
    QCOMPARE(failure(cmd.createServerRule(accountId(2), ProviderType::gmail, {})),
             QString("capability: Server rules not supported for this account type."));
    QVERIFY(gmail.take().isEmpty());
  }

  // Task commands reach the account's task provider unchanged, its failures too; an account
  // without one has no provider whatever kind is asked for.
  void reminderCommandsReachTheTaskProvider() {
    Calls tasks;
    AccountProviderSet set;
    set.task[accountId(1)] = std::make_shared<CoreTaskProvider>(accountId(1), std::make_shared<TaskSession>(tasks));
    AccountProviderRegistry registry;
    registry.replaceContent(set);
    const ReminderCommandService cmd(registry);
    QVERIFY(!cmd.taskProvider(accountId(2), ProviderType::microsoftGraph));
    auto provider = cmd.taskProvider(accountId(1), ProviderType::imapSmtp);
    QVERIFY(provider);
    // The commands block; they run on the pool as the reminders model runs them.
    const auto onPool = [this](auto job) {
      return failure(runOnPool(pool_, [job] {
        job();
        return true;
      }));
    };
    std::vector<std::string> lists;
    QCOMPARE(onPool([&] { lists = ReminderCommandService::listTaskLists(*provider, accountId(1)); }), QString());
    QCOMPARE(lists, (std::vector<std::string>{"tasks", "groceries"}));
    ReminderTask task(std::nullopt, accountId(1), "t1", "tasks", "Buy milk");
    QCOMPARE(onPool([&] { ReminderCommandService::completeTask(*provider, task); }),
             QString("error: HTTP 409: task changed on the server"));
    QCOMPARE(onPool([&] { ReminderCommandService::deleteTask(*provider, task); }), QString());
    QCOMPARE(tasks.take(), (QStringList{"listTaskLists ", "completeTask ", "deleteTask "}));
  }
};

QTEST_GUILESS_MAIN(MailCommandServiceTest)
#include "mail_command_service_test.moc"
