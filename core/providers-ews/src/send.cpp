#include "request.hpp"
#include "text_util.hpp"
#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_ews/mail.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace soap = tovrin_providers_common::soap;
namespace identity = tovrin_providers_common::ews_item_identity;
using tovrin_domain::ProviderError;

namespace {

constexpr std::size_t kDraftSnippetChars = 140;

}  // namespace

dom::Message EwsMailOps::create_item(const dom::MessageDraft& draft, bool send) const {
  // Drafts get their own id each save; a send keeps the one every attempt of it carries.
  std::string message_id = send ? tovrin_providers_common::rfc822::outgoing_message_id(draft)
                                : tovrin_providers_common::rfc822::new_message_id();
  dom::Timestamp now = clock_();
  std::string raw = tovrin_providers_common::rfc822::build_outbound_rfc822(draft, message_id, now);
  detail::RequestLines r;
  r.line(0, send ? "<m:CreateItem MessageDisposition=\"SendAndSaveCopy\">" : "<m:CreateItem MessageDisposition=\"SaveOnly\">")
      .line(1, "<m:SavedItemFolderId>")
      .line(2, send ? "<t:DistinguishedFolderId Id=\"sentitems\"/>" : "<t:DistinguishedFolderId Id=\"drafts\"/>")
      .line(1, "</m:SavedItemFolderId>")
      .line(1, "<m:Items>")
      .line(2, "<t:Message>")
      .line(3, "<t:MimeContent CharacterSet=\"UTF-8\">" + tovrin_providers_common::text::base64_encode(raw) +
                   "</t:MimeContent>")
      .line(2, "</t:Message>")
      .line(1, "</m:Items>")
      .line(0, "</m:CreateItem>");
  std::string reply = soap_send("CreateItem", r.take());

  std::string provider_message_id;
  std::optional<std::string> change_key;
  if (send) {
    provider_message_id = tovrin_providers_common::rfc822::new_local_message_id("ews-sent:", now);
  } else {
    std::optional<std::string> item_id = soap::extract_attribute(reply, "t:ItemId", "Id");
    if (!item_id) item_id = soap::extract_attribute(reply, "ItemId", "Id");
    if (!item_id) item_id = tovrin_providers_common::rfc822::new_local_message_id("ews-draft:", now);
    change_key = soap::extract_attribute(reply, "t:ItemId", "ChangeKey");
    if (!change_key) change_key = soap::extract_attribute(reply, "ItemId", "ChangeKey");
    provider_message_id = identity::stable_provider_message_id(*item_id);
  }
  dom::Message message = tovrin_providers_common::rfc822::outgoing_message_record(draft, provider_message_id, now);
  if (!send) message.mailbox_ids = {dom::MailboxId::create(draft.account_id, "ewsdf:drafts")};
  if (send) message.sent_at = now;
  message.flags = {send ? dom::MessageFlag::read : dom::MessageFlag::draft};
  if (draft.body_plain) message.snippet = detail::prefix_chars(*draft.body_plain, kDraftSnippetChars);
  message.raw_rfc822 = dom::Bytes(raw.begin(), raw.end());
  message.attachments = draft.attachments;
  message.internet_message_id = message_id;
  if (change_key) message.sync_version = identity::change_key_sync_version(*change_key);
  message.store_has_body_payload = true;
  if (send) {
    message.sync_read_state = true;
  } else {
    message.sync_draft_state = true;
  }
  return message;
}

dom::Message EwsMailOps::send_message(const dom::MessageDraft& draft) const { return create_item(draft, true); }

dom::Message EwsMailOps::save_draft(const dom::MessageDraft& draft) const {
  dom::Message saved = create_item(draft, false);
  // A draft saved before is replaced, not kept beside the new copy. The new copy is made
  // first so a failure never leaves the server without the draft.
  if (draft.server_draft_message_id) {
    const dom::MessageId& previous = *draft.server_draft_message_id;
    std::optional<std::string> old_item = identity::item_id_from_provider_message_id(previous.provider_message_id);
    std::optional<std::string> new_item = identity::item_id_from_provider_message_id(saved.provider_message_id);
    if (old_item && old_item != new_item && !old_item->starts_with("ews-draft:")) {
      try {
        delete_messages({previous}, true);
      } catch (const ProviderError&) {
        // The save itself succeeded and its record is what the caller must keep; failing it
        // now would make a retry add yet another copy.
      }
    }
  }
  return saved;
}

}  // namespace tovrin_providers_ews::ews::mail
