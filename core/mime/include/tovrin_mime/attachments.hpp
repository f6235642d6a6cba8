#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "tovrin_mime/rfc822.hpp"

typedef struct _GMimeMessage GMimeMessage;

namespace tovrin_mime::attachments {

// The bodies plus attachment metadata (names as given: callers sanitise before any disk use).
ParsedMime parsed_mime_with_attachments(std::string_view raw);
// The same, handing the parsed message to `headers` first when the parser accepted the bytes,
// so that its header fields are read from the one parse.
ParsedMime parsed_mime_with_attachments(std::string_view raw, const std::function<void(GMimeMessage*)>& headers);
inline ParsedMime parsed_mime_with_attachments(std::span<const std::uint8_t> raw) {
    return parsed_mime_with_attachments(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// Writes the content of the part numbered `part_index` (as the attachment list numbers the parts)
// to the open file `fd` as it is decoded: the bytes written, or nothing when `raw` holds no such
// part or it cannot be decoded. Throws std::system_error when a write fails.
std::optional<std::uint64_t> write_part(std::string_view raw, std::int32_t part_index, int fd);

}  // namespace tovrin_mime::attachments
