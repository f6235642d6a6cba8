#pragma once
// Mail commands that reach the server at once rather than through the queue: sending, server
// drafts, a message's user metadata, the phishing report to Microsoft, and the server-side mail
// rules. The account's provider is looked up in the registry on the GUI thread at every call;
// the provider's work runs on the pool and its answer arrives through the returned future. A
// registry rebuild during a call does not touch it: the call keeps the provider it looked up.

#include <QFuture>
#include <QThreadPool>

#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app/rules.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app {

class MailCommandService {
 public:
  static constexpr const char* kNoMailProvider = "No mail provider for account";
  static constexpr const char* kGraphOnlyReport =
      "Report phishing to Microsoft is only available for Microsoft Graph accounts.";
  static constexpr const char* kNoServerRules = "Server rules not supported for this account type.";

  // Both must outlive the service.
  MailCommandService(const AccountProviderRegistry& registry, QThreadPool& pool);

  // Fail with ProviderError "No mail provider for account" without a mail provider.
  QFuture<Message> sendMessage(const MessageDraft& draft);
  QFuture<Message> saveDraft(const MessageDraft& draft);
  // Without a mail provider: done, nothing sent.
  QFuture<void> deleteDraft(const AccountID& accountId, const MessageID& messageId);
  // True for any account with a mail provider, false otherwise.
  QFuture<bool> supportsServerDrafts(const AccountID& accountId);
  // False without a mail provider; true once the server took it.
  QFuture<bool> updateUserMetadataOnServer(const Message& message);
  // Microsoft Graph accounts only; the message is moved by the server, the lists by the caller.
  QFuture<void> reportPhishingOnServer(const Message& message);
  bool hasMailProvider(const AccountID& accountId) const;
  // The folder (a Gmail label) made on the server at once and answered as the server made it;
  // the store and the shown folders are left to the next folder refresh.
  QFuture<Mailbox> createMailbox(const AccountID& accountId, const std::string& displayName,
                                 const std::optional<MailboxID>& parentMailboxId);

  // The registry alone decides; the kind of account is not consulted.
  QFuture<std::vector<MailServerRule>> listServerRules(const AccountID& accountId, ProviderType providerType);
  QFuture<MailServerRule> createServerRule(const AccountID& accountId, ProviderType providerType,
                                           const MailServerRule& rule);
  QFuture<MailServerRule> updateServerRule(const AccountID& accountId, ProviderType providerType,
                                           const MailServerRule& rule);
  QFuture<void> deleteServerRule(const AccountID& accountId, ProviderType providerType, const std::string& ruleId);
  QFuture<void> reorderServerRules(const AccountID& accountId, ProviderType providerType,
                                   const std::vector<std::string>& orderedRuleIds);

 private:
  std::shared_ptr<CoreMailRulesProvider> rulesProvider(const AccountID& accountId) const;
  bool isGraphPolled(const AccountID& accountId) const;

  const AccountProviderRegistry& registry_;
  QThreadPool& pool_;
};

}  // namespace tovrin_app
