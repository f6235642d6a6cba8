#include "text_util.hpp"
#include "tovrin_providers_ews/folders.hpp"
#include "tovrin_providers_ews/mail.hpp"

namespace tovrin_providers_ews::ews {

std::string mail::xml_escape(std::string_view text) { return detail::xml_escape(text, true); }
std::string folders::xml_escape(std::string_view text) { return detail::xml_escape(text, true); }

}  // namespace tovrin_providers_ews::ews
