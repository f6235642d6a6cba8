#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tovrin_mime/rfc822.hpp"

namespace tovrin_mime::attachments {

// The bodies plus attachment metadata (names as given: callers sanitise before any disk use).
ParsedMime parsed_mime_with_attachments(std::string_view raw);
inline ParsedMime parsed_mime_with_attachments(std::span<const std::uint8_t> raw) {
    return parsed_mime_with_attachments(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace tovrin_mime::attachments
