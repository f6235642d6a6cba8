#pragma once
// Which rule features an account offers, so the rule settings show only the sections and
// controls that work for it: IMAP runs local rules, the other kinds keep server rules whose
// reading and writing needs the account's rules provider. Follows the registry at each call.

#include "tovrin_app/account.hpp"
#include "tovrin_app/rules.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app {

class MailRuleCommandService {
 public:
  // The registry must outlive the service.
  explicit MailRuleCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}

  MailRuleCapabilities capabilities(const Account& account) const;
  // The same answer for a known presence of the account's rules provider.
  static MailRuleCapabilities capabilities(ProviderType type, bool hasRulesProvider);

 private:
  const AccountProviderRegistry& registry_;
};

}  // namespace tovrin_app
