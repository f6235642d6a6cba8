#pragma once
// Subject and address readers of one EWS item element.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"

namespace tovrin_providers_ews::ews::xml_parse {

// The sender given to an item whose reply names none.
inline constexpr std::string_view kPlaceholderAddress = tovrin_domain::kUnknownSenderAddress;
inline constexpr std::string_view kNoSubject = "(no subject)";

std::string parse_ews_subject(std::string_view item);
tovrin_domain::MailAddress parse_ews_from(std::string_view item);
std::vector<tovrin_domain::MailAddress> parse_mailboxes_from_element(std::string_view item,
                                                                     std::string_view element_name);
std::optional<tovrin_domain::MailAddress> parse_mailbox_chunk(std::string_view text);
std::optional<tovrin_domain::MailAddress> parse_email_address_attributes(std::string_view text);

}  // namespace tovrin_providers_ews::ews::xml_parse
