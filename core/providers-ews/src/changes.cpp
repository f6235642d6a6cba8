#include <algorithm>

#include "request.hpp"
#include "text_util.hpp"
#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/mail.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace identity = tovrin_providers_common::ews_item_identity;
using tovrin_domain::ProviderError;

namespace {

constexpr std::size_t kDeleteBatch = 50;

std::string item_id_element(const EwsItemRef& ref) {
  return "<t:ItemId Id=\"" + xml_escape(ref.item_id) + "\" ChangeKey=\"" + xml_escape(ref.change_key) + "\"/>";
}

}  // namespace

bool is_benign_item_not_found_str(std::string_view message) {
  // Texts the transport writes itself (an HTTP 404 from a proxy, a connection failure) do
  // not come from the mailbox and must not pass for "already gone".
  if (message.starts_with("EWS HTTP ") || message.starts_with("EWS connection failed: ") ||
      message.starts_with("EWS request failed: ")) {
    return false;
  }
  std::string lowered = detail::ascii_lower(message);
  for (std::string_view needle : {"not found", "notfound", "erroritemnotfound"}) {
    if (lowered.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool is_benign_item_not_found(const ProviderError& error) {
  if (error.kind() != ProviderError::Kind::ServerRejected && error.kind() != ProviderError::Kind::ParseFailed) {
    return false;
  }
  return is_benign_item_not_found_str(error.message());
}

dom::ProviderCapabilities ews_capabilities() {
  dom::ProviderCapabilities c;
  c.supports_threading = false;
  c.supports_server_search = false;
  c.supports_push = true;
  c.supports_server_drafts = true;
  c.supports_calendar = true;
  c.supports_tasks = false;
  c.supports_contacts = false;
  c.supports_directory = true;
  c.supports_server_importance = true;
  c.supports_server_follow_up_date = true;
  c.supports_server_categories = true;
  return c;
}

std::optional<EwsItemRef> EwsMailOps::resolve_item_ref_for_mutation(const dom::MessageId& message) const {
  std::optional<std::string> item_id = identity::item_id_from_provider_message_id(message.provider_message_id);
  if (!item_id) throw ProviderError::parse_failed("EWS: not an EWS item id");
  return fetch_item_ref_by_get_item(*item_id);
}

std::optional<EwsItemRef> EwsMailOps::fetch_item_ref_by_get_item(const std::string& item_id) const {
  detail::RequestLines r;
  r.line(0, "<m:GetItem>")
      .line(1, "<m:ItemShape>")
      .line(2, "<t:BaseShape>IdOnly</t:BaseShape>")
      .line(1, "</m:ItemShape>")
      .line(1, "<m:ItemIds>")
      .line(2, "<t:ItemId Id=\"" + xml_escape(item_id) + "\"/>")
      .line(1, "</m:ItemIds>")
      .line(0, "</m:GetItem>");
  std::string reply;
  try {
    reply = soap_send("GetItem", r.take());
  } catch (const ProviderError& e) {
    if (is_benign_item_not_found(e)) return std::nullopt;
    throw;
  }
  auto ref = parse_item_ref_from_xml(reply);
  if (!ref) return std::nullopt;
  return EwsItemRef{std::move(ref->first), std::move(ref->second)};
}

void EwsMailOps::update_item_read_flag(const std::string& item_id, const std::string& change_key, bool is_read) const {
  detail::RequestLines r;
  r.line(0, "<m:UpdateItem ConflictResolution=\"AutoResolve\" MessageDisposition=\"SaveOnly\">")
      .line(1, "<m:ItemChanges>")
      .line(2, "<t:ItemChange>")
      .line(3, item_id_element({item_id, change_key}))
      .line(3, "<t:Updates>")
      .line(4, "<t:SetItemField>")
      .line(5, "<t:FieldURI FieldURI=\"message:IsRead\"/>")
      .line(5, "<t:Message>")
      .line(6, is_read ? "<t:IsRead>true</t:IsRead>" : "<t:IsRead>false</t:IsRead>")
      .line(5, "</t:Message>")
      .line(4, "</t:SetItemField>")
      .line(3, "</t:Updates>")
      .line(2, "</t:ItemChange>")
      .line(1, "</m:ItemChanges>")
      .line(0, "</m:UpdateItem>");
  soap_send("UpdateItem", r.take());
}

void EwsMailOps::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  bool is_read = std::find(flags.begin(), flags.end(), dom::MessageFlag::read) != flags.end();
  std::optional<EwsItemRef> ref = resolve_item_ref_for_mutation(message);
  if (!ref) return;
  try {
    update_item_read_flag(ref->item_id, ref->change_key, is_read);
    return;
  } catch (const ProviderError& first) {
    if (is_benign_item_not_found(first)) return;
    std::optional<EwsItemRef> fresh = fetch_item_ref_by_get_item(ref->item_id);
    if (!fresh || fresh->change_key == ref->change_key) throw first;
    update_item_read_flag(fresh->item_id, fresh->change_key, is_read);
  }
}

void EwsMailOps::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  std::optional<EwsItemRef> ref = resolve_item_ref_for_mutation(message);
  if (!ref) throw ProviderError::parse_failed("EWS: message not found");
  std::string folder = folder_id_element(folder_ref(target.provider_mailbox_id));
  detail::RequestLines r;
  r.line(0, "<m:MoveItem>")
      .line(1, "<m:ToFolderId>" + folder + "</m:ToFolderId>")
      .line(1, "<m:ItemIds>")
      .line(2, item_id_element(*ref))
      .line(1, "</m:ItemIds>")
      .line(0, "</m:MoveItem>");
  soap_send("MoveItem", r.take());
}

void EwsMailOps::delete_messages(const std::vector<dom::MessageId>& messages, bool hard_delete) const {
  std::vector<EwsItemRef> refs;
  for (const dom::MessageId& message : messages) {
    if (std::optional<EwsItemRef> ref = resolve_item_ref_for_mutation(message)) refs.push_back(std::move(*ref));
  }
  const std::string delete_type = hard_delete ? "HardDelete" : "MoveToDeletedItems";
  for (std::size_t start = 0; start < refs.size(); start += kDeleteBatch) {
    std::string ids;
    for (std::size_t i = start; i < std::min(refs.size(), start + kDeleteBatch); ++i) {
      if (i != start) ids += "\n            ";
      ids += item_id_element(refs[i]);
    }
    detail::RequestLines r;
    r.line(0, "<m:DeleteItem DeleteType=\"" + delete_type + "\">")
        .line(1, "<m:ItemIds>" + ids + "</m:ItemIds>")
        .line(0, "</m:DeleteItem>");
    soap_send("DeleteItem", r.take());
  }
}

}  // namespace tovrin_providers_ews::ews::mail
