#pragma once
// Bodies, raw source and attachments of one EWS item element, and the list preview.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/bytes.hpp"
#include "tovrin_domain/message.hpp"

namespace tovrin_providers_ews::ews::body {

struct EwsMessageBodies {
  std::vector<tovrin_domain::MessageAttachment> attachments;
  std::optional<std::string> body_html;   // never present and empty
  std::optional<std::string> body_plain;  // never present and empty
  std::optional<tovrin_domain::Bytes> raw_mime;
};

// The five predefined entities, each replaced once; numeric and other references stay.
std::string decode_xml_entities(std::string_view text);

EwsMessageBodies parse_message_bodies(std::string_view item);
// The decoded inner text of the element whose BodyType attribute is exactly body_type.
std::optional<std::string> extract_body_inner(std::string_view item, std::string_view body_type);

inline constexpr std::size_t kSnippetChars = 160;
std::string html_snippet(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                         std::string_view fallback);

}  // namespace tovrin_providers_ews::ews::body
