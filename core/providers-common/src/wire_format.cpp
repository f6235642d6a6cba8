/*
 * Checks strings before they go into SMTP or IMAP commands, throwing parse_failed on a bad one and
 * returning an owned copy of a good one.
 */
#include "tovrin_providers_common/wire_format.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_common {

using tovrin_domain::ProviderError;

namespace {

bool has_forbidden(std::string_view s) {
  // The explicit length 3 is needed: the set starts with NUL, so a view built from the bare
  // literal would be empty and match nothing.
  return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

}  // namespace

std::string validate_smtp_mailbox(std::string_view address) {
  std::string_view trimmed = text::trim_unicode(address);
  if (trimmed.empty()) throw ProviderError::parse_failed("empty address");
  if (has_forbidden(trimmed) || trimmed.find_first_of("<>") != std::string_view::npos) {
    throw ProviderError::parse_failed("SMTP address contains forbidden character");
  }
  return std::string(trimmed);
}

// Unlike validate_smtp_mailbox this does not trim, so surrounding spaces are kept and a value of
// one space passes.
std::string validate_imap_wire_string(std::string_view value, std::string_view argument_name) {
  if (value.empty()) throw ProviderError::parse_failed("empty " + std::string(argument_name));
  if (has_forbidden(value)) {
    throw ProviderError::parse_failed(std::string(argument_name) + " contains forbidden character");
  }
  return std::string(value);
}

}  // namespace tovrin_providers_common
