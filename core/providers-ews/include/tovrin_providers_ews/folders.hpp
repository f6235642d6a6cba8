#pragma once
// Folder management requests: their value escaper.
#include <string>
#include <string_view>

namespace tovrin_providers_ews::ews::folders {

// Folder names and ids: & < > and the double quote.
std::string xml_escape(std::string_view text);

}  // namespace tovrin_providers_ews::ews::folders
