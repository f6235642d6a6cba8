#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_gmail/request.hpp"
#include "tovrin_providers_gmail/rules_provider.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;
using dom::ProviderError;

namespace gmail::rules {

std::string filters_url() { return gmail_settings_root() + "/filters"; }

std::string filter_url(const std::string& filter_id) {
  // An empty id would address the whole collection.
  if (tovrin_providers_common::text::trim_unicode(filter_id).empty()) throw ProviderError::parse_failed(kEmptyFilterId);
  return filters_url() + "/" + path_segment(filter_id);
}

std::vector<dom::MailServerRule> GmailRulesOps::list_rules() const {
  auto answer = request("GET", filters_url());
  if (answer.status == 204) return {};
  if (answer.body.empty()) throw ProviderError::server_rejected(kFiltersListEmpty);
  GmailFiltersListDto list;
  try {
    list = tovrin_wire::from_json<GmailFiltersListDto>(answer.body);
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(std::string(kFiltersDecodePrefix) + e.what());
  }
  std::vector<dom::MailServerRule> rules;
  if (!list.filter) return rules;
  rules.reserve(list.filter->size());
  std::int32_t position = 0;
  for (auto& filter : *list.filter) rules.push_back(std::move(filter).to_domain(position++));
  return rules;
}

dom::MailServerRule GmailRulesOps::create_rule(const dom::MailServerRule& rule) const {
  std::string body = tovrin_wire::to_json(GmailFilterCreateDto::from_domain(rule));
  auto answer = request("POST", filters_url(), std::move(body));
  GmailFilterDto created;
  try {
    created = tovrin_wire::from_json<GmailFilterDto>(answer.body);
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(std::string(kFilterCreateDecodePrefix) + e.what());
  }
  return std::move(created).to_domain(rule.sequence);
}

dom::MailServerRule GmailRulesOps::update_rule(const dom::MailServerRule& rule) const {
  const std::string old_url = filter_url(rule.id);
  // Gmail has no filter update. Creating first means a refused creation loses nothing; a failed
  // removal afterwards leaves both filters, which the next listing shows.
  dom::MailServerRule created = create_rule(rule);
  // Never remove what was just created, should the service hand back the same filter.
  if (created.id != tovrin_providers_common::text::trim_unicode(rule.id)) request("DELETE", old_url);
  return created;
}

void GmailRulesOps::delete_rule(const std::string& rule_id) const { request("DELETE", filter_url(rule_id)); }

}  // namespace gmail::rules

GmailRulesProvider::GmailRulesProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

std::vector<dom::MailServerRule> GmailRulesProvider::list_rules(dom::AccountId) const { return ops_.list_rules(); }

dom::MailServerRule GmailRulesProvider::create_rule(dom::AccountId, const dom::MailServerRule& rule) const {
  return ops_.create_rule(rule);
}

dom::MailServerRule GmailRulesProvider::update_rule(dom::AccountId, const dom::MailServerRule& rule) const {
  return ops_.update_rule(rule);
}

void GmailRulesProvider::delete_rule(dom::AccountId, const std::string& rule_id) const { ops_.delete_rule(rule_id); }

void GmailRulesProvider::reorder_rules(dom::AccountId, const std::vector<std::string>&) const {}

}  // namespace tovrin_providers_gmail
