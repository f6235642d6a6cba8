// Feeds arbitrary bytes to the EWS calendar and inbox-rule readers: calendar folders and
// items, the item identity of a GetItem answer, and rule elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_ews/calendar.hpp"
#include "tovrin_providers_ews/rules.hpp"

namespace cal = tovrin_providers_ews::ews::calendar;
namespace rules = tovrin_providers_ews::ews::rules;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const tovrin_domain::AccountId kAccount = tovrin_domain::AccountId::create();

  for (const std::string& folder : cal::all_ews_folder_chunks(input)) (void)folder.size();
  (void)cal::parse_calendar_item(input, kAccount, "calendar");
  (void)cal::extract_tag_text_after(input, "EmailAddress");
  (void)cal::parse_item_id_pair_from_get_item(input, "AAMk");

  tovrin_domain::MailServerRule rule = rules::parse_rule(input, 0);
  try {
    rules::KeptRuleParts kept = rules::kept_rule_parts(input);
    (void)rules::rule_xml(rule.id, rule, kept);
  } catch (const tovrin_domain::ProviderError&) {
  }
  return 0;
}
