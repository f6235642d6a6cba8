#include "tovrin_providers_eas/directory.hpp"

#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/commands.hpp"

namespace tovrin_providers_eas {

namespace text = tovrin_providers_common::text;

EasDirectoryOps::EasDirectoryOps(ProviderContext context)
    : mail_((ensure_mobile_transport(), EasMailOps(std::move(context)))) {}

std::vector<dom::Contact> EasDirectoryOps::search_directory(const dom::AccountId& account_id,
                                                            const std::string& query) const {
  std::string_view trimmed = text::trim_unicode(query);
  if (trimmed.size() < 2) return {};
  std::string answer = mail_.eas_post("ResolveRecipients", wbxml::encode_resolve_recipients(trimmed));
  return wbxml::parse_resolve_recipients(answer, account_id);
}

std::vector<dom::Contact> EasDirectoryProvider::search_directory(dom::AccountId account_id,
                                                                 const std::string& query) const {
  return ops_.search_directory(account_id, query);
}

}  // namespace tovrin_providers_eas
