#pragma once
// Server-side inbox rules of an Exchange mailbox (GetInboxRules / UpdateInboxRules).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_ews/auth.hpp"

namespace tovrin_providers_ews::ews::rules {

namespace dom = tovrin_domain;

inline constexpr std::string_view kDefaultRuleName = "Rule";
inline constexpr std::string_view kFolderIdPrefix = "ewsfid:";
inline constexpr std::string_view kUnwritablePrefix = "Exchange inbox rules cannot hold: ";
inline constexpr std::string_view kUnkeptParts =
    "This Exchange rule holds parts that cannot be kept through a change";
inline constexpr std::string_view kUnreadableRule = "EWS GetInboxRules: unreadable rule";

// Rule texts: & < > and the double quote.
std::string xml_escape(std::string_view text);

// True when the element is there and its text, lower-cased, contains "true".
bool tag_is_true(std::string_view text, std::string_view tag);

// One t:Rule element as a record; never fails.
dom::MailServerRule parse_rule(std::string_view rule_element, std::int32_t default_sequence);

// The parts of a server rule that the record does not carry (conditions and actions of
// other kinds, a move to a well-known folder, the exceptions), each as element text; a
// change writes them back so it only touches what the record holds.
struct KeptElement {
  std::string name;  // without prefix
  std::string text;
  friend bool operator==(const KeptElement&, const KeptElement&) = default;
};
struct KeptRuleParts {
  std::vector<KeptElement> conditions;
  std::optional<std::string> exceptions;
  std::vector<KeptElement> actions;
  std::optional<std::string> move;  // written only when the record has no move of its own

  bool empty() const { return conditions.empty() && !exceptions && actions.empty() && !move; }
};
// ProviderError: ParseFailed when the element is not well-formed, ServerRejected when a part
// is written in a form that cannot be sent back as it is.
KeptRuleParts kept_rule_parts(std::string_view rule_element);

// What the record holds that no Exchange rule element can carry (empty: everything can be written).
std::vector<std::string> unwritable_rule_parts(const dom::MailServerRule& rule);

// One t:Rule element. Conditions and actions are grouped and ordered as Exchange expects;
// record parts that cannot be written are left out (callers refuse such records first).
std::string rule_xml(const std::optional<std::string>& rule_id, const dom::MailServerRule& rule,
                     const KeptRuleParts& kept = {});

class EwsRulesOps {
public:
  // ProviderError when the "ews" configuration gives no usable endpoint.
  explicit EwsRulesOps(tovrin_providers_common::ProviderContext context);

  auth::EwsAuthentication auth() const { return transport_.auth(); }
  std::string soap_send(std::string_view operation, std::string_view body) const {
    return transport_.soap_send(operation, body);
  }

  std::vector<dom::MailServerRule> list_rules() const;
  void update_inbox_rules(std::string_view operations) const;
  dom::MailServerRule create_rule(const dom::MailServerRule& rule) const;
  dom::MailServerRule update_rule(const dom::MailServerRule& rule) const;
  void delete_rule(const std::string& rule_id) const;
  void reorder_rules(const std::vector<std::string>& rule_ids) const;

private:
  struct Listed {
    dom::MailServerRule rule;
    std::string element;
  };
  std::vector<Listed> list_with_elements() const;

  EwsTransport transport_;
};

}  // namespace tovrin_providers_ews::ews::rules

namespace tovrin_providers_ews {

class EwsRulesProvider : public tovrin_providers_common::MailRulesProvider {
public:
  explicit EwsRulesProvider(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::MailServerRule> list_rules(tovrin_domain::AccountId account_id) const override;
  tovrin_domain::MailServerRule create_rule(tovrin_domain::AccountId account_id,
                                            const tovrin_domain::MailServerRule& rule) const override;
  tovrin_domain::MailServerRule update_rule(tovrin_domain::AccountId account_id,
                                            const tovrin_domain::MailServerRule& rule) const override;
  void delete_rule(tovrin_domain::AccountId account_id, const std::string& rule_id) const override;
  void reorder_rules(tovrin_domain::AccountId account_id, const std::vector<std::string>& rule_ids) const override;

private:
  ews::rules::EwsRulesOps ops_;
};

}  // namespace tovrin_providers_ews
