#pragma once
// Walking a Gmail message's MIME part tree for its bodies and attachments.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_providers_gmail/records.hpp"

namespace tovrin_providers_gmail {

// One attachment found in the part tree, held while a fetch runs.
struct GmailAttachmentDraft {
  std::string filename;
  std::string mime_type;
  std::optional<std::string> data;  // standard padded base64, when carried inline
  std::optional<std::uint32_t> part_index;
  std::int64_t size = 0;
  std::optional<std::string> attachment_id;  // never empty
  friend bool operator==(const GmailAttachmentDraft&, const GmailAttachmentDraft&) = default;
};

using GmailBodies = std::pair<std::optional<std::string>, std::optional<std::string>>;  // plain, HTML

// The last decodable text/plain and text/html bodies in walk order; none when neither exists.
std::optional<GmailBodies> extract_gmail_body(const std::optional<GmailPayloadFull>& payload);
void collect_gmail_body_parts(const GmailPayloadFull& part, std::optional<std::string>& plain,
                              std::optional<std::string>& html);
// base64url data (padding optional) as UTF-8 text; none when absent, undecodable or not UTF-8.
std::optional<std::string> decode_gmail_body_data(const std::optional<GmailBodyData>& body);
// base64url data as bytes; none when absent or undecodable.
std::optional<std::string> decode_gmail_body_bytes(const std::optional<GmailBodyData>& body);
// Decodes base64url text the same way.
std::optional<std::string> decode_gmail_base64url(std::string_view data);

std::vector<GmailAttachmentDraft> extract_gmail_attachments(const std::optional<GmailPayloadFull>& payload);
void collect_gmail_attachments(const GmailPayloadFull& part, std::vector<GmailAttachmentDraft>& out,
                               std::uint32_t& counter);

}  // namespace tovrin_providers_gmail
