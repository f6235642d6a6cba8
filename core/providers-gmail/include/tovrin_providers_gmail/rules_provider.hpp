/*
 * Offers Gmail filters to the program as server-side mail rules. The class implements the shared
 * MailRulesProvider interface around one GmailRulesOps, which is built from the context and kept
 * for the provider's lifetime.
 */
#pragma once
// The server-rules provider of Google accounts: Gmail filters.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_gmail/gmail/rules.hpp"

namespace tovrin_providers_gmail {

class GmailRulesProvider : public tovrin_providers_common::MailRulesProvider {
public:
  explicit GmailRulesProvider(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::MailServerRule> list_rules(tovrin_domain::AccountId account_id) const override;
  tovrin_domain::MailServerRule create_rule(tovrin_domain::AccountId account_id,
                                            const tovrin_domain::MailServerRule& rule) const override;
  // Gmail has no call that changes a filter in place, so go on with the returned rule: its id may
  // differ from the one passed in.
  tovrin_domain::MailServerRule update_rule(tovrin_domain::AccountId account_id,
                                            const tovrin_domain::MailServerRule& rule) const override;
  void delete_rule(tovrin_domain::AccountId account_id, const std::string& rule_id) const override;
  // Gmail filters have no order: succeeds without a request.
  void reorder_rules(tovrin_domain::AccountId account_id, const std::vector<std::string>& rule_ids) const override;

  // Valid only while this provider lives.
  const gmail::rules::GmailRulesOps& ops() const noexcept { return ops_; }

private:
  gmail::rules::GmailRulesOps ops_;
};

}  // namespace tovrin_providers_gmail
