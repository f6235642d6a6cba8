/*
 * Recognises placeholder senders and local-only mailboxes, and decides when a message can appear
 * in the mail list. mark_fetched_payload_complete raises the two flags that is_ready_for_mail_list
 * reads.
 */
#include "tovrin_domain/message.hpp"

#include "tovrin_domain/text.hpp"

namespace tovrin_domain {

bool MailAddress::is_unknown_sender_placeholder() const {
  const std::string_view trimmed = trim_unicode_whitespace(email);
  // A blank address is not a placeholder; callers that care about both must test for blank
  // themselves.
  if (trimmed.empty()) return false;
  const std::string lowered = ascii_lower(trimmed);
  for (auto placeholder : kUnknownSenderPlaceholders)
    if (lowered == placeholder) return true;
  return false;
}

bool Message::is_local_only_mailbox(std::string_view provider_mailbox_id) {
  return provider_mailbox_id == "local-outbox" || provider_mailbox_id.starts_with("local:");
}

bool Message::uses_local_only_mailbox() const {
  for (const auto& mailbox : mailbox_ids)
    if (is_local_only_mailbox(mailbox.provider_mailbox_id)) return true;
  return false;
}

bool Message::is_ready_for_mail_list() const {
  if (uses_local_only_mailbox()) return true;
  if (!store_has_body_payload) return false;
  // An empty attachment list is ambiguous until the flag confirms it; a filled one needs no
  // confirmation.
  return attachment_metadata_confirmed || !attachments.empty();
}

void Message::mark_fetched_payload_complete() {
  const bool has_html = body_html && !body_html->empty();
  const bool has_plain = body_plain && !body_plain->empty();
  const bool has_raw = raw_rfc822 && !raw_rfc822->empty();
  if (has_html || has_plain || has_raw) store_has_body_payload = true;
  // Tests the flag and not the three locals, so a body recorded earlier also confirms the
  // attachments.
  if (store_has_body_payload) attachment_metadata_confirmed = true;
}

}  // namespace tovrin_domain
