#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace tovrin_security::url {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // serialised (IPv6 in brackets, IDN in ASCII form), lower case
};

// An absolute URL with a host; nothing otherwise.
std::optional<ParsedUrl> parse_absolute(std::string_view text);

// The same through the full parser only, without the fast path (tests compare the two).
std::optional<ParsedUrl> parse_absolute_full(std::string_view text);

}  // namespace tovrin_security::url
