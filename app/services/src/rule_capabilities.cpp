/*
 * Works out which mail rule features an account offers, from its provider type and whether the
 * registry holds a rules provider for it.
 */
#include "tovrin_app_services/rule_capabilities.hpp"

namespace tovrin_app {

MailRuleCapabilities MailRuleCommandService::capabilities(const Account& account) const {
  return capabilities(account.providerType, registry_.content().rules.count(account.id) != 0);
}

MailRuleCapabilities MailRuleCommandService::capabilities(ProviderType type, bool hasRulesProvider) {
  MailRuleCapabilities c;
  // Rules for these accounts run locally, so this returns early and hasRulesProvider has no
  // effect.
  if (type == ProviderType::imapSmtp) {
    c.supportsLocalRulesFallback = true;
    c.supportsRuleEnabledToggle = true;
    return c;
  }
  // What the server keeps is only reachable through the rules provider.
  c.supportsServerRules = c.supportsMailboxPickers = c.supportsDelete = c.supportsMarkRead = hasRulesProvider;
  // These flags follow from the type alone: microsoftGraph without a rules provider still gets
  // supportsMove and the consent prompt, but not supportsDelete.
  switch (type) {
    case ProviderType::microsoftGraph:
      c.supportsRuleEnabledToggle = c.supportsMove = c.supportsStar = c.supportsStopProcessing = true;
      c.supportsForward = c.supportsGraphRulesConsentPrompt = true;
      c.mailboxLoadingMessage = "Loading folders from your account\u2026";
      break;
    case ProviderType::gmail:
      c.supportsGmailLabelActions = c.supportsStar = true;
      c.mailboxLoadingMessage = "Loading labels from your Gmail account\u2026";
      break;
    case ProviderType::exchangeEws:
      c.supportsRuleEnabledToggle = c.supportsMove = c.supportsStopProcessing = true;
      c.mailboxLoadingMessage = "Loading folders from your account\u2026";
      break;
    default:
      break;
  }
  return c;
}

}  // namespace tovrin_app
