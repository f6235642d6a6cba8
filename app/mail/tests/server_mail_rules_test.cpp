// The server's rules through a provider played in memory: lookups of the account and its kind,
// errors passed back unchanged, and a rule list that never shows an older answer.
#include "tovrin_app_mail/server_mail_rules.hpp"

#include <QTest>
#include <condition_variable>
#include <mutex>

#include "test_messages.hpp"
#include "wait_until.hpp"
#include "tovrin_app/provider_error.hpp"

using namespace mail_test;

namespace {

MailServerRule named(std::string id) {
  MailServerRule r;
  r.id = std::move(id);
  r.displayName = "Rule " + r.id;
  return r;
}

// Answers listRules with its rules; while `held`, listing waits until released.
class MemoryRules final : public MailRulesProvider {
 public:
  std::vector<MailServerRule> listRules(const AccountID&) override {
    // The listing is counted and announced before the wait, so waitForListing can return while
    // this call is still held. Waiting gives up the mutex, which lets release() in; the rules are
    // copied only after that, so a held listing answers with what the list contains on release.
    std::unique_lock lock(mutex);
    ++listings;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    return rules;
  }
  MailServerRule createRule(const AccountID&, const MailServerRule& rule) override {
    std::lock_guard lock(mutex);
    // Thrown before the rule is stored, so a refused create leaves the list as it was.
    if (refuse) throw ProviderError::serverRejected("rule limit reached");
    rules.push_back(rule);
    return rule;
  }
  MailServerRule updateRule(const AccountID&, const MailServerRule& rule) override { return rule; }
  void deleteRule(const AccountID&, const std::string& id) override {
    std::lock_guard lock(mutex);
    std::erase_if(rules, [&](const MailServerRule& r) { return r.id == id; });
  }
  void reorderRules(const AccountID&, const std::vector<std::string>& ids) override {
    std::lock_guard lock(mutex);
    order = ids;
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    // Wakes every waiter, since held listings and waitForListing share this one condition
    // variable.
    changed.notify_all();
  }
  // Counts from construction, not from this call: with one listing already made, waitForListing(1)
  // returns at once.
  void waitForListing(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return listings >= n; });
  }

  // Guards the fields below inside the methods. The tests touch those fields directly without it,
  // so they do so only while no call on this provider is running.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<MailServerRule> rules;
  std::vector<std::string> order;
  bool held = false;
  bool refuse = false;
  int listings = 0;
};

// Turns a future's outcome into text to compare: empty on success, the exception's what() on
// failure. The future has already finished when waitForFinished is called, so that call does not
// block and serves to rethrow a stored exception.
template <class T>
QString failureText(QFuture<T> f) {
  if (!app_test::await(f)) return QStringLiteral("(not finished)");
  try {
    f.waitForFinished();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

struct World {
  World() {
    // More than one thread, so a listing held for one account leaves room for another account's to
    // run.
    pool.setMaxThreadCount(4);
    ServerMailRules::Hooks hooks;
    // Accounts 1 and 2 are Graph accounts with a provider each, 3 is an IMAP account without one,
    // and any other number, such as 9, is not found.
    hooks.account = [this](const AccountID& id) -> std::optional<Account> {
      for (int n : {1, 2, 3})
        if (id == account(n)) {
          Account a;
          a.id = id;
          a.providerType = n == 3 ? ProviderType::imapSmtp : ProviderType::microsoftGraph;
          return a;
        }
      return std::nullopt;
    };
    hooks.rulesProvider = [this](const AccountID& id) -> std::shared_ptr<MailRulesProvider> {
      if (id == account(1)) return first;
      if (id == account(2)) return second;
      return nullptr;
    };
    service = std::make_unique<ServerMailRules>(pool, hooks);
  }
  // Held listings are let go first: if a check fails midway, waitForDone would otherwise wait
  // forever on a blocked worker. The pool is idle before the service and the providers are
  // destroyed.
  ~World() {
    first->release();
    second->release();
    pool.waitForDone();
  }
  QThreadPool pool;
  std::shared_ptr<MemoryRules> first = std::make_shared<MemoryRules>();
  std::shared_ptr<MemoryRules> second = std::make_shared<MemoryRules>();
  std::unique_ptr<ServerMailRules> service;
};

}  // namespace

class ServerMailRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void missingAccountsAndKindsWithoutServerRules() {
    World w;
    struct Case {
      AccountID id;
      QString changeError;
    };
    for (const auto& c : {Case{account(9), QStringLiteral("Account not found")},
                          Case{account(3), QStringLiteral("Server rules not supported for this account type.")}}) {
      auto listed = w.service->listServerRules(c.id);
      QVERIFY(app_test::await(listed));
      // Listing answers with an empty list where the four changes below fail with the case's
      // message.
      QVERIFY(listed.result().empty());
      QCOMPARE(failureText(w.service->createServerRule(c.id, named("r"))), c.changeError);
      QCOMPARE(failureText(w.service->updateServerRule(c.id, named("r"))), c.changeError);
      QCOMPARE(failureText(w.service->deleteServerRule(c.id, "r")), c.changeError);
      QCOMPARE(failureText(w.service->reorderServerRules(c.id, {"r"})), c.changeError);
    }
    QCOMPARE(w.first->listings + w.second->listings, 0);

    // The provider's own errors come back unchanged.
    w.first->refuse = true;
    QCOMPARE(failureText(w.service->createServerRule(account(1), named("r"))), QStringLiteral("rule limit reached"));
    w.first->refuse = false;
    QCOMPARE(failureText(w.service->createServerRule(account(1), named("a"))), QString());
    QCOMPARE(failureText(w.service->reorderServerRules(account(1), {"b", "a"})), QString());
    QCOMPARE(w.first->order, (std::vector<std::string>{"b", "a"}));
  }

  void anOlderAnswerNeverShowsUnderTheAccountShownNow() {
    World w;
    w.first->rules = {named("first-1"), named("first-2")};
    w.second->rules = {named("second-1")};
    ServerRuleList list(*w.service);
    w.first->held = true;
    auto slow = list.load(account(1));
    // Makes sure account 1's listing has begun before account 2 is loaded, so the two requests
    // really overlap.
    w.first->waitForListing(1);
    auto fast = list.load(account(2));
    QVERIFY(app_test::await(fast));
    QCOMPARE(list.rules(), std::vector<MailServerRule>{named("second-1")});
    // Account 1's listing is still held here, yet it no longer counts as loading.
    QVERIFY(!list.isLoading());
    w.first->release();
    QVERIFY(app_test::await(slow));
    // The late answer, first-1 and first-2, has now arrived and must have changed neither the
    // account nor its rules.
    QCOMPARE(*list.accountId(), account(2));
    QCOMPARE(list.rules(), std::vector<MailServerRule>{named("second-1")});
  }
};

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(ServerMailRulesTest)
#include "server_mail_rules_test.moc"
