/*
 * Forwards inbox rule calls that carry an account id to the rule operations, which do not take
 * one. The account is settled by the context given at construction, so the id passed in is
 * ignored. Results and exceptions pass through unchanged.
 */
#include "tovrin_providers_graph/rules_provider.hpp"

namespace tovrin_providers_graph {

namespace dom = tovrin_domain;

GraphRulesProvider::GraphRulesProvider(tovrin_providers_common::ProviderContext context) : ops_(std::move(context)) {}

std::vector<dom::MailServerRule> GraphRulesProvider::list_rules(dom::AccountId) const { return ops_.list_rules(); }

dom::MailServerRule GraphRulesProvider::create_rule(dom::AccountId, const dom::MailServerRule& rule) const {
  return ops_.create_rule(rule);
}

dom::MailServerRule GraphRulesProvider::update_rule(dom::AccountId, const dom::MailServerRule& rule) const {
  return ops_.update_rule(rule);
}

void GraphRulesProvider::delete_rule(dom::AccountId, const std::string& rule_id) const { ops_.delete_rule(rule_id); }

void GraphRulesProvider::reorder_rules(dom::AccountId, const std::vector<std::string>& rule_ids) const {
  ops_.reorder_rules(rule_ids);
}

}  // namespace tovrin_providers_graph
