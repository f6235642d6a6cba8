#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/mail.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace soap = tovrin_providers_common::soap;

std::optional<std::pair<std::string, std::string>> parse_item_ref_from_xml(std::string_view text) {
  auto read = [&](std::string_view attr) {
    std::optional<std::string> value = soap::extract_attribute(text, "t:ItemId", attr);
    if (!value) value = soap::extract_attribute(text, "ItemId", attr);
    return value;
  };
  std::optional<std::string> id = read("Id");
  std::optional<std::string> change_key = read("ChangeKey");
  if (!id || id->empty() || !change_key || change_key->empty()) return std::nullopt;
  return std::make_pair(std::move(*id), std::move(*change_key));
}

}  // namespace tovrin_providers_ews::ews::mail
