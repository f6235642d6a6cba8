#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/line_ends.hpp"
#include "tovrin_domain/message.hpp"

namespace tovrin_mime {

// Bodies chosen from a raw message, plus the attachment list when asked for.
struct ParsedMime {
    std::optional<std::string> text_plain;
    std::optional<std::string> text_html;
    std::vector<std::string> calendar_parts;
    std::vector<tovrin_domain::MessageAttachment> attachments;

    friend bool operator==(const ParsedMime&, const ParsedMime&) = default;
};

namespace rfc822 {

// Limits on hostile input: deeper parts are ignored; bigger messages take the plain fallback.
inline constexpr int kMaxPartDepth = 64;
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

using tovrin_domain::normalize_crlf;

// Never fails: unparsable input falls back to the text after the first blank line.
ParsedMime parse_rfc822(std::string_view raw);
inline ParsedMime parse_rfc822(std::span<const std::uint8_t> raw) {
    return parse_rfc822(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

tovrin_domain::ParsedBodies into_bodies(ParsedMime parsed);

tovrin_domain::MailAddress parse_mail_address_header(std::string_view value);

// Header text whose encoded words ("=?name?Q?...?=") name a character set longer than any real
// one, with each such name made "x-unknown"; nothing when there is none. GMime copies a word's
// name onto the stack (a name of megabytes overflows it) and iconv takes a time that grows with
// the square of a name's length to refuse one; the words then read as any of an unknown
// character set do.
std::optional<std::string> without_long_charset_names(std::string_view header);

// (subject, sender) of the top-level header block.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_rfc822_list_headers(std::string_view raw);

}  // namespace rfc822
}  // namespace tovrin_mime
