#pragma once
// Checks that a text can go into an SMTP or IMAP command without breaking it.
#include <string>
#include <string_view>

namespace tovrin_providers_common {

// The trimmed address; ProviderError::ParseFailed when empty or holding NUL, CR, LF, "<" or ">".
std::string validate_smtp_mailbox(std::string_view address);
// The value unchanged; ProviderError::ParseFailed when empty or holding NUL, CR or LF.
std::string validate_imap_wire_string(std::string_view value, std::string_view argument_name);

}  // namespace tovrin_providers_common
