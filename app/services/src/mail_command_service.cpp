/*
 * Runs mail and server rule commands on a thread pool and hands each result back as a future. A
 * command first looks up the account's provider in the registry, then queues a lambda that holds
 * the provider and copies of the arguments. Without a provider the pool is not used: the future
 * comes back already settled, with an error or a neutral answer depending on the command. Sending,
 * saving and deleting drafts and creating mailboxes go through LoginRefusals::noting; the other
 * calls go straight to the provider.
 */
#include "tovrin_app_services/mail_command_service.hpp"

#include <algorithm>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

MailCommandService::MailCommandService(const AccountProviderRegistry& registry, QThreadPool& pool)
    : registry_(registry), pool_(pool) {}

bool MailCommandService::hasMailProvider(const AccountID& accountId) const {
  return registry_.primaryMailProvider(accountId) != nullptr;
}

// Null when the account has no entry, so callers check before use.
std::shared_ptr<CoreMailRulesProvider> MailCommandService::rulesProvider(const AccountID& accountId) const {
  const auto& rules = registry_.content().rules;
  auto it = rules.find(accountId);
  return it == rules.end() ? nullptr : it->second;
}

// Membership in the registry's list decides, not the provider type.
bool MailCommandService::isGraphPolled(const AccountID& accountId) const {
  const auto& ids = registry_.content().graphPollAccountIds;
  return std::find(ids.begin(), ids.end(), accountId) != ids.end();
}

QFuture<Message> MailCommandService::sendMessage(const MessageDraft& draft) {
  auto provider = registry_.primaryMailProvider(draft.accountId);
  // A failed future instead of a throw, so the caller meets a missing provider where it meets a
  // failed send.
  if (!provider) return futures::failedFuture<Message>(ProviderError::unknown(kNoMailProvider));
  // The draft is captured by value because the caller's reference may be gone by the time the pool
  // runs this.
  return runOnPool(pool_, [provider, draft] {
    return LoginRefusals::noting(draft.accountId, [&] { return provider->sendMessage(draft); });
  });
}

QFuture<Message> MailCommandService::saveDraft(const MessageDraft& draft) {
  auto provider = registry_.primaryMailProvider(draft.accountId);
  if (!provider) return futures::failedFuture<Message>(ProviderError::unknown(kNoMailProvider));
  // A refusal a draft's save meets is recorded as the sync's is: the password is not sent again.
  return runOnPool(pool_, [provider, draft] {
    return LoginRefusals::noting(draft.accountId, [&] { return provider->saveDraft(draft); });
  });
}

QFuture<void> MailCommandService::deleteDraft(const AccountID& accountId, const MessageID& messageId) {
  auto provider = registry_.primaryMailProvider(accountId);
  // With no provider there is no server to ask, so the delete counts as done, while saving a draft
  // fails in the same case.
  if (!provider) return futures::readyVoid();
  return runOnPool(pool_, [provider, accountId, messageId] {
    LoginRefusals::noting(accountId, [&] { provider->deleteDraft(messageId); });
  });
}

QFuture<bool> MailCommandService::supportsServerDrafts(const AccountID& accountId) {
  // Every account with a mail provider saves drafts on the server; asking the server's
  // capabilities could not change that answer, so no request is made.
  return futures::readyFuture(hasMailProvider(accountId));
}

// The answer tells whether a provider took the update: false without one, true once
// updateUserMetadata has returned without throwing.
QFuture<bool> MailCommandService::updateUserMetadataOnServer(const Message& message) {
  auto provider = registry_.primaryMailProvider(message.accountId);
  if (!provider) return futures::readyFuture(false);
  return runOnPool(pool_, [provider, message] {
    provider->updateUserMetadata(message);
    return true;
  });
}

QFuture<void> MailCommandService::reportPhishingOnServer(const Message& message) {
  auto provider = registry_.primaryMailProvider(message.accountId);
  if (!provider) return futures::failedFuture<void>(ProviderError::unknown(kNoMailProvider));
  // Comes after the provider check, so an account with no provider gets that error and one outside
  // the Graph list gets the capability mismatch. Neither reaches the pool.
  if (!isGraphPolled(message.accountId))
    return futures::failedFuture<void>(ProviderError::capabilityMismatch(kGraphOnlyReport));
  return runOnPool(pool_, [provider, message] { provider->reportPhishingOnServer(message, true); });
}

QFuture<Mailbox> MailCommandService::createMailbox(const AccountID& accountId, const std::string& displayName,
                                                  const std::optional<MailboxID>& parentMailboxId) {
  auto provider = registry_.primaryMailProvider(accountId);
  if (!provider) return futures::failedFuture<Mailbox>(ProviderError::unknown(kNoMailProvider));
  return runOnPool(pool_, [provider, accountId, displayName, parentMailboxId] {
    // An empty parentMailboxId is passed on as it is; what it means is left to the provider.
    return LoginRefusals::noting(accountId, [&] { return provider->createMailbox(displayName, parentMailboxId); });
  });
}

// The account alone picks the rules provider; the ProviderType is ignored here and in the other
// rule commands. An account without one gives an empty list, which looks the same as an account
// with no rules, whereas the commands that change rules fail.
QFuture<std::vector<MailServerRule>> MailCommandService::listServerRules(const AccountID& accountId, ProviderType) {
  auto provider = rulesProvider(accountId);
  if (!provider) return futures::readyFuture(std::vector<MailServerRule>{});
  return runOnPool(pool_, [provider, accountId] { return provider->listRules(accountId); });
}

QFuture<MailServerRule> MailCommandService::createServerRule(const AccountID& accountId, ProviderType,
                                                             const MailServerRule& rule) {
  auto provider = rulesProvider(accountId);
  if (!provider) return futures::failedFuture<MailServerRule>(ProviderError::capabilityMismatch(kNoServerRules));
  // The future carries the rule the provider returns, not the one passed in, so callers should go
  // on with that one.
  return runOnPool(pool_, [provider, accountId, rule] { return provider->createRule(accountId, rule); });
}

QFuture<MailServerRule> MailCommandService::updateServerRule(const AccountID& accountId, ProviderType,
                                                             const MailServerRule& rule) {
  auto provider = rulesProvider(accountId);
  if (!provider) return futures::failedFuture<MailServerRule>(ProviderError::capabilityMismatch(kNoServerRules));
  // No separate rule id is passed: the provider has only the rule itself to tell which one to
  // change.
  return runOnPool(pool_, [provider, accountId, rule] { return provider->updateRule(accountId, rule); });
}

QFuture<void> MailCommandService::deleteServerRule(const AccountID& accountId, ProviderType,
                                                   const std::string& ruleId) {
  auto provider = rulesProvider(accountId);
  // Unlike deleteDraft, a missing provider is an error here, not a quiet success.
  if (!provider) return futures::failedFuture<void>(ProviderError::capabilityMismatch(kNoServerRules));
  return runOnPool(pool_, [provider, accountId, ruleId] { provider->deleteRule(accountId, ruleId); });
}

QFuture<void> MailCommandService::reorderServerRules(const AccountID& accountId, ProviderType,
                                                     const std::vector<std::string>& orderedRuleIds) {
  auto provider = rulesProvider(accountId);
  if (!provider) return futures::failedFuture<void>(ProviderError::capabilityMismatch(kNoServerRules));
  // The ids go on in the order given, with no check here for missing, unknown or repeated ones.
  return runOnPool(pool_, [provider, accountId, orderedRuleIds] { provider->reorderRules(accountId, orderedRuleIds); });
}

}  // namespace tovrin_app
