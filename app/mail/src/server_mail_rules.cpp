/*
 * Runs server-side mail rule operations on the pool and holds the rule list of one account for
 * display. ServerMailRules finds the provider on the calling thread, then hands the provider call
 * to a pool task. ServerRuleList loads through it, and signals a change when a load begins and
 * again when the newest load ends. A generation number keeps late answers from overwriting a newer
 * request.
 */
#include "tovrin_app_mail/server_mail_rules.hpp"

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace futures;

ServerMailRules::ServerMailRules(QThreadPool& pool, Hooks hooks, QObject* parent)
    : QObject(parent), pool_(pool), hooks_(std::move(hooks)) {}

// The account is checked before the provider, so an unknown account is reported as such and not as
// an unsupported feature. error is set exactly when null is returned.
std::shared_ptr<MailRulesProvider> ServerMailRules::providerFor(const AccountID& accountId,
                                                                std::exception_ptr& error) const {
  if (!hooks_.account || !hooks_.account(accountId)) {
    error = std::make_exception_ptr(ProviderError::parseFailed(kAccountNotFound));
    return nullptr;
  }
  auto provider = hooks_.rulesProvider ? hooks_.rulesProvider(accountId) : nullptr;
  if (!provider) error = std::make_exception_ptr(ProviderError::capabilityMismatch(kNotSupported));
  return provider;
}

QFuture<std::vector<MailServerRule>> ServerMailRules::listServerRules(const AccountID& accountId) {
  std::exception_ptr error;
  auto provider = providerFor(accountId, error);
  // Listing drops the lookup error and gives an empty list, unlike the calls that change rules,
  // which return a failed future.
  if (!provider) return readyFuture(std::vector<MailServerRule>{});
  return runOnPool(pool_, [provider, accountId] { return provider->listRules(accountId); });
}

QFuture<MailServerRule> ServerMailRules::createServerRule(const AccountID& accountId, const MailServerRule& rule) {
  std::exception_ptr error;
  auto provider = providerFor(accountId, error);
  if (!provider) return failedFuture<MailServerRule>(error);
  // The task captures copies of the provider pointer, the account and the rule, because the
  // caller's references may be gone by the time it runs.
  return runOnPool(pool_, [provider, accountId, rule] { return provider->createRule(accountId, rule); });
}

QFuture<MailServerRule> ServerMailRules::updateServerRule(const AccountID& accountId, const MailServerRule& rule) {
  std::exception_ptr error;
  auto provider = providerFor(accountId, error);
  if (!provider) return failedFuture<MailServerRule>(error);
  return runOnPool(pool_, [provider, accountId, rule] { return provider->updateRule(accountId, rule); });
}

QFuture<void> ServerMailRules::deleteServerRule(const AccountID& accountId, const std::string& ruleId) {
  std::exception_ptr error;
  auto provider = providerFor(accountId, error);
  if (!provider) return failedFuture<void>(error);
  return runOnPool(pool_, [provider, accountId, ruleId] { provider->deleteRule(accountId, ruleId); });
}

QFuture<void> ServerMailRules::reorderServerRules(const AccountID& accountId,
                                                  const std::vector<std::string>& orderedRuleIds) {
  std::exception_ptr error;
  auto provider = providerFor(accountId, error);
  if (!provider) return failedFuture<void>(error);
  return runOnPool(pool_, [provider, accountId, orderedRuleIds] { provider->reorderRules(accountId, orderedRuleIds); });
}

ServerRuleList::ServerRuleList(ServerMailRules& rules, QObject* parent) : QObject(parent), service_(rules) {}

QFuture<void> ServerRuleList::load(const AccountID& accountId) {
  // Numbers this request. If account A loads as 1 and B as 2 before A answers, A's answer finds 2
  // and is ignored.
  const quint64 generation = ++generation_;
  if (accountId_ != accountId) rules_.clear();  // never show one account's rules under another
  accountId_ = accountId;
  loading_ = true;
  error_.clear();
  // Announced before the request so that a view can show the loading state. On a reload of the
  // same account the old rules are still there.
  emit changed();
  auto promise = startedPromise<void>();
  futures::then(this, service_.listServerRules(accountId),
                [this, promise, generation](QFuture<std::vector<MailServerRule>> done) {
                  if (generation == generation_) {
                    loading_ = false;
                    // A failure sets only the error text; rules already held for this account
                    // stay.
                    if (auto error = failureOf(done)) {
                      error_ = userText(error);
                    } else if (done.resultCount() > 0) {
                      rules_ = done.result();
                    }
                    emit changed();
                  }
                  // Finished for an outdated load too, so whoever waits on its future is not left
                  // hanging.
                  promise->finish();
                });
  return promise->future();
}

}  // namespace tovrin_app
