#include <utility>

#include "text_util.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_ews/xml_parse.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace soap = tovrin_providers_common::soap;
namespace identity = tovrin_providers_common::ews_item_identity;
using tovrin_domain::ProviderError;

namespace {

constexpr std::size_t kSubjectSnippetChars = 140;
constexpr std::size_t kMaxSyncPages = 1000;

std::optional<dom::Timestamp> parse_received(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  tovrin_wire::TimeValue value;
  const char* reason = nullptr;
  if (!tovrin_wire::parse_time(*text, value, reason)) return std::nullopt;
  // A year a timestamp cannot hold reads as no time.
  return dom::checked_timestamp_from_unix(value.seconds, value.nanos);
}

std::string sync_folder_items_body(const std::string& folder_element, const std::optional<std::string>& sync_state) {
  std::string body = "\n";
  auto line = [&](int blanks, std::string_view text, bool last = false) {
    body.append(static_cast<std::size_t>(blanks), ' ');
    body += text;
    if (!last) body += '\n';
  };
  line(12, "<m:SyncFolderItems>");
  line(14, "<m:ItemShape>");
  line(16, "<t:BaseShape>IdOnly</t:BaseShape>");
  line(16, "<t:BodyType>Best</t:BodyType>");
  line(16, "<t:AdditionalProperties>");
  for (std::string_view field : {"item:Subject", "item:DateTimeReceived", "message:From", "message:ToRecipients",
                                 "message:IsRead", "item:Importance", "item:HasAttachments", "item:Size"}) {
    line(18, "<t:FieldURI FieldURI=\"" + std::string(field) + "\"/>");
  }
  line(16, "</t:AdditionalProperties>");
  line(14, "</m:ItemShape>");
  line(14, "<m:SyncFolderId>" + folder_element + "</m:SyncFolderId>");
  if (sync_state && !sync_state->empty()) {
    line(14, "<m:SyncState>" + xml_scan::escape_element(*sync_state) + "</m:SyncState>");
  }
  line(14, "<m:MaxChangesReturned>256</m:MaxChangesReturned>");
  line(14, "<m:SyncScope>NormalItems</m:SyncScope>");
  line(12, "</m:SyncFolderItems>", true);
  return body;
}

std::string get_item_body(const std::string& item_id_element) {
  std::string body = "\n";
  auto line = [&](int blanks, std::string_view text) {
    body.append(static_cast<std::size_t>(blanks), ' ');
    body += text;
    body += '\n';
  };
  line(12, "<m:GetItem>");
  line(14, "<m:ItemShape>");
  line(16, "<t:BaseShape>IdOnly</t:BaseShape>");
  line(16, "<t:BodyType>Best</t:BodyType>");
  line(16, "<t:AdditionalProperties>");
  for (std::string_view field : {"item:Subject", "item:DateTimeReceived", "message:From", "message:Sender", "item:Body",
                                 "item:MimeContent"}) {
    line(18, "<t:FieldURI FieldURI=\"" + std::string(field) + "\"/>");
  }
  line(16, "</t:AdditionalProperties>");
  line(14, "</m:ItemShape>");
  line(14, "<m:ItemIds>");
  line(16, item_id_element);
  line(14, "</m:ItemIds>");
  line(12, "</m:GetItem>");
  body.append(12, ' ');
  return body;
}

}  // namespace

std::optional<dom::Message> parse_message_chunk(std::string_view item, const dom::MailboxId& mailbox,
                                                const dom::Clock& clock) {
  std::optional<std::string> item_id = soap::extract_attribute(item, "t:ItemId", "Id");
  if (!item_id) item_id = soap::extract_attribute(item, "ItemId", "Id");
  if (!item_id) return std::nullopt;
  std::optional<std::string> change_key = soap::extract_attribute(item, "t:ItemId", "ChangeKey");
  if (!change_key) change_key = soap::extract_attribute(item, "ItemId", "ChangeKey");

  std::string subject = xml_parse::parse_ews_subject(item);
  dom::MailAddress from = xml_parse::parse_ews_from(item);

  std::optional<std::string> received_text = soap::extract_element_text(item, "DateTimeReceived");
  if (!received_text) received_text = soap::extract_tag_text(item, "DateTimeReceived");
  dom::Timestamp received_at = parse_received(received_text).value_or(clock());

  std::optional<std::string> is_read_text = soap::extract_tag_text(item, "IsRead");
  bool is_read = is_read_text && xml_scan::parse_ews_bool(*is_read_text);

  body::EwsMessageBodies bodies = body::parse_message_bodies(item);

  if (bodies.raw_mime) {
    std::string_view raw(reinterpret_cast<const char*>(bodies.raw_mime->data()), bodies.raw_mime->size());
    auto [header_subject, header_from] = tovrin_mime::rfc822::parse_rfc822_list_headers(raw);
    if (subject == xml_parse::kNoSubject) {
      if (header_subject && !detail::is_blank(*header_subject)) {
        subject = *header_subject;
      } else if (std::optional<std::string> scanned = xml_scan::scan_mime_headers(raw);
                 scanned && !detail::is_blank(*scanned)) {
        subject = *scanned;
      }
    }
    bool placeholder = from.email == xml_parse::kPlaceholderAddress;
    if ((placeholder || !from.name) && header_from) {
      dom::MailAddress parsed = tovrin_mime::rfc822::parse_mail_address_header(*header_from);
      if (!from.name) from.name = parsed.name;
      if (placeholder && !parsed.email.empty()) from.email = parsed.email;
    }
  }

  bool has_html = bodies.body_html && !bodies.body_html->empty();
  bool has_plain = bodies.body_plain && !bodies.body_plain->empty();
  bool has_raw = bodies.raw_mime && !bodies.raw_mime->empty();

  dom::Message message;
  std::string stable = identity::stable_provider_message_id(*item_id);
  message.id = dom::MessageId::create(mailbox.account_id, stable);
  message.account_id = mailbox.account_id;
  message.provider_message_id = stable;
  message.mailbox_ids = {mailbox};
  message.from = std::move(from);
  message.received_at = received_at;
  if (is_read) message.flags.push_back(dom::MessageFlag::read);
  if (!has_html && !has_plain && !has_raw) {
    message.snippet = detail::prefix_chars(subject, kSubjectSnippetChars);
  } else {
    message.snippet = body::html_snippet(bodies.body_html, bodies.body_plain, subject);
    message.store_has_body_payload = true;
    message.attachment_metadata_confirmed = bodies.raw_mime.has_value() || !bodies.attachments.empty();
  }
  message.subject = std::move(subject);
  message.body_plain = std::move(bodies.body_plain);
  message.body_html = std::move(bodies.body_html);
  message.raw_rfc822 = std::move(bodies.raw_mime);
  message.attachments = std::move(bodies.attachments);
  if (change_key) message.sync_version = identity::change_key_sync_version(*change_key);
  message.sync_read_state = is_read;
  // The item's own Size, not an attachment's (those sit inside t:Attachments).
  if (std::optional<std::string> size = soap::extract_element_text(item, "Size");
      size && !size->empty() && size->size() <= 19 &&
      std::all_of(size->begin(), size->end(), [](char c) { return c >= '0' && c <= '9'; }))
    message.size_bytes = std::stoull(*size);
  return message;
}

dom::EwsSyncPage EwsMailOps::sync_mailbox_page(const dom::MailboxId& mailbox,
                                               const std::optional<std::string>& sync_state) const {
  std::string reference = folder_ref(mailbox.provider_mailbox_id);
  std::string reply = soap_send("SyncFolderItems", sync_folder_items_body(folder_id_element(reference), sync_state));
  dom::EwsSyncPage page;
  page.provisional_next_token = soap::extract_tag_text(reply, "SyncState").value_or("");
  page.is_last = xml_scan::includes_last_item_in_range_from_sync_folder_items(reply);
  page.removed_item_ids = xml_scan::deleted_item_ids_from_sync_folder_items(reply);
  page.read_flag_changes = xml_scan::read_flag_changes_from_sync_folder_items(reply);
  for (const std::string& chunk : xml_scan::extract_message_chunks(reply)) {
    if (std::optional<dom::Message> message = parse_message_chunk(chunk, mailbox, clock_)) {
      page.messages.push_back(std::move(*message));
    }
  }
  return page;
}

dom::MailboxSyncResult EwsMailOps::sync_mailbox(const dom::MailboxId& mailbox,
                                                const std::optional<std::string>& sync_state) const {
  dom::MailboxSyncResult result;
  std::optional<std::string> state = sync_state;
  for (std::size_t pages = 0;; ++pages) {
    // Each page brings a new state, but a server that never says "last" must not keep the
    // sync busy for ever: the same page budget as the item id listing.
    if (pages == kMaxSyncPages) throw ProviderError::parse_failed("EWS SyncFolderItems: too many pages");
    dom::EwsSyncPage page = sync_mailbox_page(mailbox, state);
    for (dom::Message& message : page.messages) result.messages.push_back(std::move(message));
    for (const std::string& id : page.removed_item_ids) {
      result.removed_provider_message_ids.push_back(identity::stable_provider_message_id(id));
    }
    if (!page.is_last && (page.provisional_next_token.empty() || page.provisional_next_token == state)) {
      // Asking again with the same state would return the same page for ever.
      throw ProviderError::parse_failed("EWS SyncFolderItems: no new sync state for the next page");
    }
    state = page.provisional_next_token;
    if (page.is_last) break;
  }
  result.next_sync_token = dom::SyncToken{state.value_or("")};
  return result;
}

dom::Message EwsMailOps::fetch_message(const dom::MessageId& message_id) const {
  std::optional<std::string> item_id = identity::item_id_from_provider_message_id(message_id.provider_message_id);
  if (!item_id) throw ProviderError::parse_failed("EWS: not an EWS item id");
  std::optional<std::string> change_key =
      identity::change_key_from_legacy_provider_message_id(message_id.provider_message_id);
  std::string element = "<t:ItemId Id=\"" + xml_escape(*item_id) + "\"";
  if (change_key && !change_key->empty()) element += " ChangeKey=\"" + xml_escape(*change_key) + "\"";
  element += "/>";
  std::string reply;
  try {
    reply = soap_send("GetItem", get_item_body(element));
  } catch (const ProviderError& e) {
    // Deleted or moved by another client since it was listed.
    if (e.kind() == ProviderError::Kind::ServerRejected && e.message().starts_with("ErrorItemNotFound"))
      throw tovrin_providers_common::MessageGone(e);
    throw;
  }
  dom::MailboxId pseudo = dom::MailboxId::create(message_id.account_id, "inbox");
  for (const std::string& chunk : soap::all_tag_inners(reply, "Message")) {
    std::optional<dom::Message> message = parse_message_chunk(chunk, pseudo, clock_);
    if (!message) continue;
    message->id = message_id;
    message->mailbox_ids.clear();
    if ((message->raw_rfc822 && !message->raw_rfc822->empty()) || !message->attachments.empty()) {
      message->attachment_metadata_confirmed = true;
    }
    message->mark_fetched_payload_complete();
    return std::move(*message);
  }
  throw ProviderError::parse_failed("EWS GetItem: no message");
}

}  // namespace tovrin_providers_ews::ews::mail
