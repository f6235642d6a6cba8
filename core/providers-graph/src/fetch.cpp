// Fetching one whole message with its body and attachments.
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/request.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;
using dom::ProviderError;

// Loads the message first, then its attachments, and builds the record only when both have
// succeeded, so no half-filled message is returned.
dom::Message GraphMailOps::fetch_message(const dom::MessageId& message) const {
  std::string id = common::graph_resource_path(message.provider_message_id);
  std::string body;
  std::vector<dom::MessageAttachment> attachments;
  // Both loads share one handler, since the message can vanish between them; a 404 from either is
  // reported as MessageGone, and other errors pass through unchanged.
  try {
    body = get_json(base_ + "/me/messages/" + id + "?$select=" + common::text::percent_encode(kMessageSelectFields));
    attachments = fetch_message_attachments(id);
  } catch (const ProviderError& e) {
    // Deleted or moved by another client since it was listed.
    if (common::is_http_status_failure(e, 404)) throw common::MessageGone(e);
    throw;
  }
  GraphDeltaRow row = read_reply<GraphDeltaRow>(body);
  dom::Message m = map_delta_row_to_message(row, message.account_id,
                                            dom::MailboxId::create(message.account_id, "unknown"), id, clock_);
  // The record gets back exactly the id it was asked for, whatever id the mapping built from the
  // checked path.
  m.id = message;
  m.attachments = std::move(attachments);
  if (!m.attachments.empty()) m.attachment_metadata_confirmed = true;
  m.mark_fetched_payload_complete();
  return m;
}

// Expects an id that has already passed graph_resource_path, as it goes into the address
// unchanged. The listing asks for metadata only, and each content is fetched by its own request.
std::vector<dom::MessageAttachment> GraphMailOps::fetch_message_attachments(const std::string& checked_id) const {
  std::string body = get_json(base_ + "/me/messages/" + checked_id + "/attachments?$select=id,name,size,contentType");
  GraphAttachmentsResponse listing = read_reply<GraphAttachmentsResponse>(body);
  std::vector<dom::MessageAttachment> out;
  if (!listing.value) return out;
  for (const GraphAttachmentRow& row : *listing.value) {
    dom::MessageAttachment a;
    a.filename = row.name.value_or("attachment");
    a.mime_type = row.content_type.value_or("application/octet-stream");
    a.size_bytes = row.size.value_or(0);
    // A row without an id cannot be downloaded, but it is still listed with its name, type and
    // size.
    if (row.id && !row.id->empty()) {
      // A download that fails fails the fetch, so the message is never stored as
      // complete with content missing. Attachments that carry no content bytes (item
      // and reference attachments) stay without data.
      try {
        a.data_base64 = fetch_graph_attachment_base64(checked_id, *row.id);
      } catch (const ProviderError& e) {
        // Kind and text must both match, so other parse failures still end the fetch. The text has
        // to remain the constant that fetch_graph_attachment_base64 throws.
        if (e.kind() != ProviderError::Kind::ParseFailed || e.message() != kNoContentBytes) throw;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string GraphMailOps::fetch_graph_attachment_base64(const std::string& checked_id,
                                                        const std::string& attachment_id) const {
  std::string body = get_json(base_ + "/me/messages/" + checked_id + "/attachments/" + attachment_id);
  GraphAttachmentDetail detail = read_reply<GraphAttachmentDetail>(body);
  // Empty content is treated like missing content, so a zero-byte file also ends up listed without
  // data.
  if (!detail.content_bytes || detail.content_bytes->empty()) {
    throw ProviderError::parse_failed(std::string(kNoContentBytes));
  }
  return std::move(*detail.content_bytes);
}

}  // namespace tovrin_providers_graph::graph
