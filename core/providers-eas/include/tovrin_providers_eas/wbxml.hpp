#pragma once
// The ActiveSync binary XML codec: the request document header, the response decoder
// into a flat XML text, and the tag scanners every reader of that text uses.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/time.hpp"

namespace tovrin_providers_eas::wbxml {

// Bytes of a WBXML document travel as std::string; views are std::string_view.

// Hostile-input bounds of the decoder: a longer input, a deeper nesting or a larger
// output is refused (no value), never followed.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxOpenElements = 256;
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;

// The four header bytes (version 1.3, unknown public id, UTF-8, no string table) and the body.
std::string wrap_header(std::string body);

struct DecodeLimits {
  std::size_t max_document_bytes = kMaxDocumentBytes;
  std::size_t max_open_elements = kMaxOpenElements;
  std::size_t max_decoded_bytes = kMaxDecodedBytes;
};

// The flat XML text of a response; none for a document that is not ours to read.
std::optional<std::string> decode_to_xml(std::string_view wbxml, const DecodeLimits& limits = {});

// An inline string from start up to its 0x00 (or the end), invalid UTF-8 replaced, and the
// position just past the terminator.
std::pair<std::string, std::size_t> read_inline_string(std::string_view bytes, std::size_t start);

std::string escape_xml(std::string_view text);
std::string unescape_xml_entities(std::string_view text);

// Scanners over the decoded text: exact, case-sensitive "<Name>" / "</Name>" matches.
std::optional<std::string> extract_tag_text(std::string_view xml, std::string_view name);
std::optional<std::string> extract_tag_block(std::string_view xml, std::string_view name);
std::vector<std::string> all_tag_blocks(std::string_view xml, std::string_view name);
std::optional<std::string> first_tag_value_in_container(std::string_view xml, std::string_view container,
                                                        std::string_view name);
std::optional<std::string> largest_tag_value(std::string_view xml, std::string_view name);
// Whether the text holds the element itself ("<Name>" or "<Name/>"), never a mere word
// inside text content (which the decoder always writes escaped).
bool has_element(std::string_view xml, std::string_view name);

// RFC 3339 (any offset) or "%Y-%m-%dT%H:%M:%SZ"; trimmed first.
std::optional<tovrin_domain::Timestamp> parse_eas_date(std::string_view text);
// "%Y-%m-%dT%H:%M:%SZ", whole seconds.
std::string format_eas_date(tovrin_domain::Timestamp instant);

// The two date readers behind parse_eas_date, untrimmed: a strict RFC 3339 date-time
// converted to UTC, and the pattern "%Y-%m-%dT%H:%M:%S" (with a closing "Z" when asked)
// read as UTC.
std::optional<tovrin_domain::Timestamp> parse_rfc3339(std::string_view text);
std::optional<tovrin_domain::Timestamp> parse_utc_pattern(std::string_view text, bool with_z);

}  // namespace tovrin_providers_eas::wbxml
