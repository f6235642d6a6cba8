#pragma once

#include <string_view>

#include "tovrin_domain/message.hpp"

namespace tovrin_domain {

// Reads one sender-style header value ("Name" <a@b>, Name <a@b>, a@b (Name), <a@b>) into an
// address; never fails. Angle brackets count only outside quoted strings and comments, so a
// display name cannot supply the address. The address is the last bracketed one of the first
// mailbox (a mailbox ends at a comma after its brackets); the name is the text before it,
// trimmed and without its surrounding quotes. A bare address loses its comments, and the
// comment text becomes the name. Lists are not split otherwise.
MailAddress parse_address_header(std::string_view value);

}  // namespace tovrin_domain
