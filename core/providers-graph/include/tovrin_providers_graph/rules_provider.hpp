/*
 * Puts server-side inbox rules behind the common MailRulesProvider interface, with one operations
 * object as its only data member. Creating and updating both return a rule, so a caller can go on
 * with the returned value instead of the one it passed in.
 */
#pragma once
// The inbox rules provider of Microsoft 365 accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_graph/graph/rules.hpp"

namespace tovrin_providers_graph {

class GraphRulesProvider : public tovrin_providers_common::MailRulesProvider {
public:
  explicit GraphRulesProvider(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::MailServerRule> list_rules(tovrin_domain::AccountId account_id) const override;
  tovrin_domain::MailServerRule create_rule(tovrin_domain::AccountId account_id,
                                            const tovrin_domain::MailServerRule& rule) const override;
  tovrin_domain::MailServerRule update_rule(tovrin_domain::AccountId account_id,
                                            const tovrin_domain::MailServerRule& rule) const override;
  void delete_rule(tovrin_domain::AccountId account_id, const std::string& rule_id) const override;
  // The order is given as a list of rule ids, not as rule objects.
  void reorder_rules(tovrin_domain::AccountId account_id, const std::vector<std::string>& rule_ids) const override;

private:
  graph::rules::GraphRulesOps ops_;
};

}  // namespace tovrin_providers_graph
