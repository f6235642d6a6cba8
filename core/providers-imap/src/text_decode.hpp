#pragma once
// Header decoding through GMime: RFC 2047 words and the headers of a raw message.

#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_providers_imap {

// RFC 2047 encoded words and stray 8-bit bytes to UTF-8.
std::string decode_header_text(std::string_view text);

struct RawHeaders {
    std::optional<std::string> subject;
    std::optional<tovrin_domain::MailAddress> from;
    std::optional<tovrin_domain::Timestamp> date;
};
// The first Subject, From and Date of a raw message; all none when it does not parse.
RawHeaders parse_raw_headers(std::string_view raw);

}  // namespace tovrin_providers_imap
