#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin_mime::header_blocks {

// Offsets in a CRLF-normalised message where a header block meets a line that is no header
// field (body text written straight after the headers, or a delimiter line) and that line must
// start the body: the parser would otherwise drop it together with the text up to the next
// blank line. A stray line followed by further fields and a blank line is left alone.
// `dashless` are stretches [first, second), in order, known to hold no '-' (no delimiter line
// starts in them), which the search for delimiter lines need not read. With `fields`, the
// [first, second) of each header block's fields the parser reads (the message's and each part's
// of its multiparts) is added to it, in order.
std::vector<std::size_t> body_starts_without_blank_line(
    std::string_view message, const std::vector<std::pair<std::size_t, std::size_t>>& dashless = {},
    std::vector<std::pair<std::size_t, std::size_t>>* fields = nullptr);

// A parameter of a Content-Type value ("type/subtype; name=value; ..."), read without the
// parser's help: the value of the first parameter of that name (any case), quotes undone.
std::optional<std::string> content_type_parameter(std::string_view value, std::string_view name);

}  // namespace tovrin_mime::header_blocks
