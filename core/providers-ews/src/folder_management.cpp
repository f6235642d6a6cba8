#include "request.hpp"
#include "text_util.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/folders.hpp"
#include "tovrin_providers_ews/mail.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace soap = tovrin_providers_common::soap;
using tovrin_domain::ProviderError;

namespace {

constexpr std::string_view kEmptyName = "Folder name cannot be empty.";

bool message_contains_any(const ProviderError& error, std::initializer_list<std::string_view> needles) {
  if (error.kind() != ProviderError::Kind::ServerRejected) return false;
  std::string lowered = detail::ascii_lower(error.message());
  for (std::string_view needle : needles) {
    if (lowered.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> reply_folder_attribute(std::string_view reply, std::string_view attr) {
  std::optional<std::string> value = soap::extract_attribute(reply, "t:FolderId", attr);
  if (!value) value = soap::extract_attribute(reply, "FolderId", attr);
  return value;
}

// Rename and delete write their own t:FolderId, with the change key when one is known.
std::string folder_id_with_change_key(const std::string& reference, const std::optional<std::string>& change_key) {
  std::string element = "<t:FolderId Id=\"" + folders::xml_escape(reference) + "\"";
  if (change_key && !change_key->empty()) element += " ChangeKey=\"" + folders::xml_escape(*change_key) + "\"";
  return element + "/>";
}

}  // namespace

dom::Mailbox EwsMailOps::create_mailbox(dom::AccountId account_id, const std::string& display_name,
                                        const std::optional<dom::MailboxId>& parent) const {
  std::string name = detail::trim(display_name);
  if (name.empty()) throw ProviderError::server_rejected(std::string(kEmptyName));
  std::string parent_element =
      parent ? "<m:ParentFolderId>" + folder_id_element(folder_ref(parent->provider_mailbox_id)) + "</m:ParentFolderId>"
             : "<m:ParentFolderId><t:DistinguishedFolderId Id=\"msgfolderroot\"/></m:ParentFolderId>";
  detail::RequestLines r;
  r.line(0, "<m:CreateFolder>")
      .line(1, parent_element)
      .line(1, "<m:Folders>")
      .line(2, "<t:Folder>")
      .line(3, "<t:DisplayName>" + folders::xml_escape(name) + "</t:DisplayName>")
      .line(2, "</t:Folder>")
      .line(1, "</m:Folders>")
      .line(0, "</m:CreateFolder>");
  std::string reply = soap_send("CreateFolder", r.take());
  std::optional<std::string> folder_id = reply_folder_attribute(reply, "Id");
  if (!folder_id) throw ProviderError::parse_failed("EWS create folder: missing id");
  std::string provider_id = std::string(kFolderIdPrefix) + *folder_id;
  folder_map_->put(provider_id, *folder_id);
  if (std::optional<std::string> change_key = reply_folder_attribute(reply, "ChangeKey")) {
    change_keys_->put(provider_id, *change_key);
  }
  dom::Mailbox mailbox;
  mailbox.id = dom::MailboxId::create(account_id, provider_id);
  mailbox.account_id = account_id;
  mailbox.provider_mailbox_id = provider_id;
  mailbox.name = std::move(name);
  mailbox.role = dom::MailboxRole::custom;
  if (parent) mailbox.parent_provider_mailbox_id = parent->provider_mailbox_id;
  return mailbox;
}

void EwsMailOps::rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const {
  const std::string& id = mailbox.provider_mailbox_id;
  if (id.starts_with(kDistinguishedPrefix)) {
    throw ProviderError::capability_mismatch("EWS: cannot rename a system folder");
  }
  std::string name = detail::trim(new_display_name);
  if (name.empty()) throw ProviderError::server_rejected(std::string(kEmptyName));
  std::string reference = folder_ref(id);
  detail::RequestLines r;
  r.line(0, "<m:UpdateFolder>")
      .line(1, "<m:FolderChanges>")
      .line(2, "<t:FolderChange>")
      .line(3, folder_id_with_change_key(reference, change_keys_->get(id)))
      .line(3, "<t:Updates>")
      .line(4, "<t:SetFolderField>")
      .line(5, "<t:FieldURI FieldURI=\"folder:DisplayName\"/>")
      .line(5, "<t:Folder>")
      .line(6, "<t:DisplayName>" + folders::xml_escape(name) + "</t:DisplayName>")
      .line(5, "</t:Folder>")
      .line(4, "</t:SetFolderField>")
      .line(3, "</t:Updates>")
      .line(2, "</t:FolderChange>")
      .line(1, "</m:FolderChanges>")
      .line(0, "</m:UpdateFolder>");
  std::string reply = soap_send("UpdateFolder", r.take());
  if (std::optional<std::string> change_key = reply_folder_attribute(reply, "ChangeKey")) {
    change_keys_->put(id, *change_key);
  }
}

void EwsMailOps::delete_mailbox(const dom::MailboxId& mailbox) const {
  const std::string& id = mailbox.provider_mailbox_id;
  if (id.starts_with(kDistinguishedPrefix)) {
    throw ProviderError::capability_mismatch("EWS: cannot delete a system folder");
  }
  try {
    empty_mailbox(mailbox);
  } catch (const ProviderError&) {
    // The folder delete below removes the contents as well; its outcome is what counts.
  }
  std::string reference = folder_ref(id);
  std::optional<std::string> change_key = change_keys_->get(id);
  std::string element = change_key && !change_key->empty() ? folder_id_with_change_key(reference, change_key)
                                                           : folder_id_element(reference);
  for (std::string_view delete_type : {"HardDelete", "SoftDelete"}) {
    detail::RequestLines r;
    r.line(0, "<m:DeleteFolder DeleteType=\"" + std::string(delete_type) + "\">")
        .line(1, "<m:FolderIds>" + element + "</m:FolderIds>")
        .line(0, "</m:DeleteFolder>");
    try {
      soap_send("DeleteFolder", r.take());
      change_keys_->erase(id);
      return;
    } catch (const ProviderError& e) {
      if (is_benign_item_not_found(e) && e.kind() == ProviderError::Kind::ServerRejected) return;
      if (delete_type == "SoftDelete") throw;
    }
  }
}

void EwsMailOps::empty_mailbox(const dom::MailboxId& mailbox) const {
  std::string element = folder_id_element(folder_ref(mailbox.provider_mailbox_id));
  detail::RequestLines r;
  r.line(0, "<m:EmptyFolder DeleteType=\"HardDelete\" DeleteSubFolders=\"false\">")
      .line(1, "<m:FolderIds>" + element + "</m:FolderIds>")
      .line(0, "</m:EmptyFolder>");
  try {
    soap_send("EmptyFolder", r.take());
  } catch (const ProviderError& e) {
    if (!message_contains_any(e, {"cannotemptyfolder", "folderisempty"})) throw;
  }
}

void EwsMailOps::mark_all_as_read(const dom::MailboxId& mailbox) const {
  std::string element = folder_id_element(folder_ref(mailbox.provider_mailbox_id));
  detail::RequestLines r;
  // The schema asks for the read state; receipts are not sent for a whole folder at once.
  r.line(0, "<m:MarkAllItemsAsRead>")
      .line(1, "<m:ReadFlag>true</m:ReadFlag>")
      .line(1, "<m:SuppressReadReceipts>true</m:SuppressReadReceipts>")
      .line(1, "<m:FolderIds>" + element + "</m:FolderIds>")
      .line(0, "</m:MarkAllItemsAsRead>");
  soap_send("MarkAllItemsAsRead", r.take());
}

}  // namespace tovrin_providers_ews::ews::mail
