// Fetching one whole message and a label's server search.
#include <algorithm>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"

namespace tovrin_providers_gmail {

using tovrin_domain::ProviderError;

namespace {

// The message's labels that are mailboxes, in label order.
std::vector<dom::MailboxId> label_mailboxes(const dom::AccountId& account,
                                            const std::optional<std::vector<std::string>>& labels) {
  std::vector<dom::MailboxId> out;
  if (!labels) return out;
  for (const std::string& label : *labels) {
    if (!GmailMailOps::mailbox_role(label, "")) continue;
    auto id = dom::MailboxId::create(account, label);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

}  // namespace

dom::Message GmailMailOps::fetch_message(const std::string& provider_message_id) const {
  std::string answer;
  try {
    answer = get_json(message_url(provider_message_id) + "?format=full");
  } catch (const ProviderError& e) {
    // Deleted for good by another client since it was listed.
    if (tovrin_providers_common::is_http_status_failure(e, 404)) throw tovrin_providers_common::MessageGone(e);
    throw;
  }
  auto full = read_gmail_answer<GmailMessageFull>(answer);

  GmailMessageMetadata metadata;
  metadata.id = full.id;
  metadata.snippet = full.snippet;
  metadata.internal_date = full.internal_date;
  metadata.label_ids = full.label_ids;
  if (full.payload) metadata.payload = GmailPayload{full.payload->headers};
  const dom::AccountId& account = context_.account_id;
  dom::Message m = map_metadata_to_message(metadata, account, dom::MailboxId::create(account, "INBOX"), clock_());
  // Filed where the message really is; no mailbox when it carries none (archived).
  m.mailbox_ids = label_mailboxes(account, full.label_ids);

  if (auto bodies = extract_gmail_body(full.payload)) {
    m.body_plain = std::move(bodies->first);
    m.body_html = std::move(bodies->second);
    m.store_has_body_payload = true;
  }
  m.attachments = resolve_gmail_attachments(provider_message_id, extract_gmail_attachments(full.payload));
  m.mark_fetched_payload_complete();
  return m;
}

std::vector<dom::MessageAttachment> GmailMailOps::resolve_gmail_attachments(
    const std::string& provider_message_id, std::vector<GmailAttachmentDraft> attachments) const {
  std::vector<dom::MessageAttachment> out;
  out.reserve(attachments.size());
  for (GmailAttachmentDraft& a : attachments) {
    // A failed download fails the fetch: a message missing attachment content is not complete.
    if (!a.data && a.attachment_id) a.data = fetch_gmail_attachment_base64(provider_message_id, *a.attachment_id);
    dom::MessageAttachment m;
    m.filename = std::move(a.filename);
    m.mime_type = std::move(a.mime_type);
    m.size_bytes = a.size;
    if (a.part_index) m.part_index = static_cast<std::int32_t>(*a.part_index);
    m.data_base64 = std::move(a.data);
    out.push_back(std::move(m));
  }
  return out;
}

std::string GmailMailOps::fetch_gmail_attachment_base64(const std::string& provider_message_id,
                                                        const std::string& attachment_id) const {
  auto answer = read_gmail_answer<GmailAttachmentResponse>(
      get_json(message_url(provider_message_id) + "/attachments/" + path_segment(attachment_id)));
  if (!answer.data || answer.data->empty()) throw ProviderError::parse_failed("Gmail attachment has no data");
  auto bytes = decode_gmail_base64url(*answer.data);
  if (!bytes) throw ProviderError::parse_failed("Gmail attachment data decode failed");
  return tovrin_providers_common::text::base64_encode(*bytes);
}

std::vector<dom::Message> GmailMailOps::remote_search_messages(const dom::AccountId& account_id,
                                                               const dom::MailboxId& mailbox,
                                                               const std::string& query, std::uint32_t limit) const {
  std::string trimmed(dom::trim_unicode_whitespace(query));
  if (trimmed.empty()) return {};
  std::uint32_t page_size = std::min(limit, kSearchPageCap);
  auto page = read_gmail_answer<GmailMessagesListResponse>(
      get_json(gmail_base_url() + "/messages?q=" + query_value(trimmed) + "&maxResults=" + std::to_string(page_size) +
               "&labelIds=" + query_value(mailbox.provider_mailbox_id)));
  std::vector<dom::Message> out;
  if (!page.messages) return out;
  std::uint32_t taken = 0;
  for (const GmailMessageRef& ref : *page.messages) {
    if (taken >= page_size) break;
    ++taken;
    try {
      dom::MessageId id = dom::MessageId::create(account_id, ref.id);
      out.push_back(fetch_message(id.provider_message_id));
    } catch (const ProviderError&) {
      // A hit that cannot be fetched (deleted meanwhile, unreadable) is left out.
    }
  }
  return out;
}

std::optional<std::string> GmailMailOps::first_message_with_message_id(const std::string& label,
                                                                       const std::string& internet_message_id) const {
  std::string id(dom::trim_unicode_whitespace(internet_message_id));
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  // Quoted, so the id stays one term of the query whatever it holds.
  if (id.empty() || id.find('"') != std::string::npos) return std::nullopt;
  auto page = read_gmail_answer<GmailMessagesListResponse>(
      get_json(gmail_base_url() + "/messages?q=" + query_value("rfc822msgid:\"" + id + "\"") +
               "&maxResults=1&labelIds=" + query_value(label)));
  if (!page.messages || page.messages->empty()) return std::nullopt;
  return page.messages->front().id;
}

bool GmailMailOps::mailbox_holds_message_id(const dom::MailboxId& mailbox,
                                            const std::string& internet_message_id) const {
  return first_message_with_message_id(mailbox.provider_mailbox_id, internet_message_id).has_value();
}

}  // namespace tovrin_providers_gmail
