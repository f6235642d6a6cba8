#pragma once
// Gmail filters as the account's server rules.
#include <string>
#include <vector>

#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_providers_gmail/filter_records.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"

namespace tovrin_providers_gmail::gmail::rules {

inline constexpr const char* kFiltersListEmpty = "Gmail filters list returned an empty response.";
inline constexpr const char* kFiltersDecodePrefix = "Gmail filters decode failed: ";
inline constexpr const char* kFilterCreateDecodePrefix = "Gmail filter create decode: ";
inline constexpr const char* kEmptyFilterId = "empty Gmail filter id";

// The filters collection: the Gmail settings root + "/filters".
std::string filters_url();
// One filter; the id percent-encoded as one path segment. ParseFailed for an empty or blank id
// and for "." and "..", before any request.
std::string filter_url(const std::string& filter_id);

class GmailRulesOps : public GoogleOps {
public:
  using GoogleOps::GoogleOps;

  // Gmail's order; each rule's sequence is its position.
  std::vector<tovrin_domain::MailServerRule> list_rules() const;
  // The created filter as Gmail answered it, with the rule's own sequence.
  tovrin_domain::MailServerRule create_rule(const tovrin_domain::MailServerRule& rule) const;
  // Creates the replacement first and deletes the old filter only once that succeeded, so a
  // failed creation leaves the old filter in place. The rule comes back under its new id.
  tovrin_domain::MailServerRule update_rule(const tovrin_domain::MailServerRule& rule) const;
  void delete_rule(const std::string& rule_id) const;
};

}  // namespace tovrin_providers_gmail::gmail::rules
