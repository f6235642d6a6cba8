#pragma once
// The inbox rules the mail server keeps (Microsoft Graph message rules, Exchange inbox rules,
// Gmail filters): list, create, update, delete and reorder through the account's rules
// provider on the core pool. Nothing is kept, logged or retried here; results and errors go
// back to the caller through the future.
//
// ServerRuleList is what the rule settings show: one account's rules at a time. Every load
// takes a new generation and only the newest answer is published, so a slow answer for the
// account shown before never appears under the account shown now.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app/rules.hpp"

namespace tovrin_app {

class ServerMailRules : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kAccountNotFound = "Account not found";
  static constexpr const char* kNotSupported = "Server rules not supported for this account type.";

  struct Hooks {
    std::function<std::optional<Account>(const AccountID&)> account;
    // The account's rules provider; nothing (or an empty answer): none.
    std::function<std::shared_ptr<MailRulesProvider>(const AccountID&)> rulesProvider;
  };

  ServerMailRules(QThreadPool& pool, Hooks hooks, QObject* parent = nullptr);

  // No such account, or an account kind without server rules: an empty list, no server asked.
  QFuture<std::vector<MailServerRule>> listServerRules(const AccountID& accountId);
  QFuture<MailServerRule> createServerRule(const AccountID& accountId, const MailServerRule& rule);
  QFuture<MailServerRule> updateServerRule(const AccountID& accountId, const MailServerRule& rule);
  QFuture<void> deleteServerRule(const AccountID& accountId, const std::string& ruleId);
  QFuture<void> reorderServerRules(const AccountID& accountId, const std::vector<std::string>& orderedRuleIds);

 private:
  // The provider for a changing operation, or the error it fails with.
  std::shared_ptr<MailRulesProvider> providerFor(const AccountID& accountId, std::exception_ptr& error) const;

  QThreadPool& pool_;
  Hooks hooks_;
};

class ServerRuleList : public QObject {
  Q_OBJECT

 public:
  explicit ServerRuleList(ServerMailRules& rules, QObject* parent = nullptr);

  // Shows the account's rules once they arrive; an earlier load's answer is dropped.
  QFuture<void> load(const AccountID& accountId);
  const std::optional<AccountID>& accountId() const { return accountId_; }
  const std::vector<MailServerRule>& rules() const { return rules_; }
  bool isLoading() const { return loading_; }
  const QString& errorText() const { return error_; }

 signals:
  void changed();

 private:
  ServerMailRules& service_;
  std::optional<AccountID> accountId_;
  std::vector<MailServerRule> rules_;
  bool loading_ = false;
  QString error_;
  quint64 generation_ = 0;
};

}  // namespace tovrin_app
