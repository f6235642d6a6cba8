#include <algorithm>
#include <charconv>
#include <tuple>

#include "request.hpp"
#include "text_util.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace soap = tovrin_providers_common::soap;
using tovrin_domain::MailboxRole;
using tovrin_domain::ProviderError;

// ---- shared maps ----

std::optional<std::string> SharedMap::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void SharedMap::put(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
}

void SharedMap::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

// ---- folder references ----

std::string EwsMailOps::folder_ref(const std::string& provider_mailbox_id) const {
  std::string_view id = provider_mailbox_id;
  if (id.starts_with(kDistinguishedPrefix)) return std::string(id.substr(kDistinguishedPrefix.size()));
  if (id.starts_with(kFolderIdPrefix)) return std::string(id.substr(kFolderIdPrefix.size()));
  if (std::optional<std::string> hit = folder_map_->get(provider_mailbox_id)) return *hit;
  throw ProviderError::parse_failed("EWS: unknown mailbox (folder map)");
}

std::string EwsMailOps::folder_id_element(std::string_view reference) {
  std::string lowered = detail::ascii_lower(reference);
  for (std::string_view name : {"inbox", "drafts", "archive", "sentitems", "junkemail", "deleteditems"}) {
    if (lowered == name) return "<t:DistinguishedFolderId Id=\"" + lowered + "\"/>";
  }
  return "<t:FolderId Id=\"" + xml_escape(reference) + "\"/>";
}

std::optional<std::string> parent_folder_id(std::string_view folder_element) {
  static constexpr std::string_view kParent = "<t:ParentFolderId";
  std::size_t start = folder_element.find(kParent);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = folder_element.substr(start);
  std::optional<std::string> distinguished = soap::extract_attribute(rest, "t:DistinguishedFolderId", "Id");
  if (!distinguished) distinguished = soap::extract_attribute(rest, "DistinguishedFolderId", "Id");
  if (distinguished) return std::string(kDistinguishedPrefix) + detail::ascii_lower(*distinguished);
  std::string_view after = rest.substr(kParent.size());
  std::size_t attr = after.find("Id=\"");
  if (attr == std::string_view::npos) return std::nullopt;
  std::size_t value = attr + 4;
  std::size_t end = after.find('"', value);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(after.substr(value, end - value));
}

std::optional<std::string> resolve_parent_provider_id(const std::optional<std::string>& parent,
                                                      const std::map<std::string, std::string>& by_folder_id) {
  if (!parent) return std::nullopt;
  if (parent->starts_with(kDistinguishedPrefix) || parent->starts_with(kFolderIdPrefix)) return *parent;
  auto it = by_folder_id.find(*parent);
  if (it == by_folder_id.end()) return std::nullopt;
  return it->second;
}

std::int32_t parse_ews_count(const std::optional<std::string>& text) {
  if (!text) return 0;
  return detail::parse_int32(*text).value_or(0);
}

std::vector<dom::Mailbox> dedupe_ews_mailboxes(const std::vector<dom::Mailbox>& mailboxes) {
  std::vector<dom::Mailbox> out;
  std::map<std::string, std::string> alias_of;
  for (MailboxRole role : {MailboxRole::inbox, MailboxRole::sent, MailboxRole::drafts, MailboxRole::trash,
                           MailboxRole::spam, MailboxRole::archive, MailboxRole::outbox}) {
    const dom::Mailbox* chosen = nullptr;
    auto key = [](const dom::Mailbox& m) {
      return std::make_tuple(m.provider_mailbox_id.starts_with(kFolderIdPrefix), m.total_count, m.unread_count);
    };
    for (const dom::Mailbox& m : mailboxes) {
      if (m.role != role) continue;
      if (!chosen || key(m) >= key(*chosen)) chosen = &m;  // the later one wins a tie
    }
    if (!chosen) continue;
    for (const dom::Mailbox& m : mailboxes) {
      if (m.role == role && &m != chosen) alias_of[m.provider_mailbox_id] = chosen->provider_mailbox_id;
    }
    out.push_back(*chosen);
  }
  std::vector<std::string> seen;
  for (const dom::Mailbox& m : mailboxes) {
    if (m.role != MailboxRole::custom) continue;
    if (std::find(seen.begin(), seen.end(), m.provider_mailbox_id) != seen.end()) continue;
    seen.push_back(m.provider_mailbox_id);
    dom::Mailbox copy = m;
    if (copy.parent_provider_mailbox_id) {
      auto it = alias_of.find(*copy.parent_provider_mailbox_id);
      if (it != alias_of.end()) copy.parent_provider_mailbox_id = it->second;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

namespace {

bool accepted_folder_class(std::string_view folder_class) {
  return folder_class.empty() || folder_class == "IPF" || folder_class.starts_with("IPF.Note");
}

std::optional<std::string> folder_id_of(std::string_view element, bool allow_folder_tag) {
  std::optional<std::string> id = soap::extract_attribute(element, "t:FolderId", "Id");
  if (!id) id = soap::extract_attribute(element, "FolderId", "Id");
  if (!id && allow_folder_tag) id = soap::extract_attribute(element, "t:Folder", "Id");
  return id;
}

std::optional<std::string> display_name_of(std::string_view element) {
  std::optional<std::string> name = soap::extract_element_text(element, "DisplayName");
  if (!name) name = soap::extract_tag_text(element, "DisplayName");
  if (name) return body::decode_xml_entities(*name);
  return name;
}

dom::Mailbox make_mailbox(dom::AccountId account_id, const std::string& provider_id, std::string name, MailboxRole role,
                          std::optional<std::string> parent, std::int32_t unread, std::int32_t total) {
  dom::Mailbox m;
  m.id = dom::MailboxId::create(account_id, provider_id);
  m.account_id = account_id;
  m.provider_mailbox_id = provider_id;
  m.name = std::move(name);
  m.role = role;
  m.parent_provider_mailbox_id = std::move(parent);
  m.unread_count = unread;
  m.total_count = total;
  return m;
}

// A page of the folder tree: a server answers at most its own limit of folders at once.
constexpr std::size_t kFolderPageSize = 500;
// Far beyond any real tree: a server that never says "last" must not keep the listing busy.
constexpr std::size_t kMaxFolderPages = 200;

std::string find_folder_body(std::size_t offset) {
  detail::RequestLines r;
  r.line(0, "<m:FindFolder Traversal=\"Deep\">")
      .line(1, "<m:FolderShape>")
      .line(2, "<t:BaseShape>Default</t:BaseShape>")
      .line(2, "<t:AdditionalProperties>")
      .line(3, "<t:FieldURI FieldURI=\"folder:FolderClass\"/>")
      .line(3, "<t:FieldURI FieldURI=\"folder:ParentFolderId\"/>")
      .line(3, "<t:FieldURI FieldURI=\"folder:UnreadCount\"/>")
      .line(3, "<t:FieldURI FieldURI=\"folder:TotalCount\"/>")
      .line(2, "</t:AdditionalProperties>")
      .line(1, "</m:FolderShape>")
      .line(1, "<m:IndexedPageFolderView MaxEntriesReturned=\"" + std::to_string(kFolderPageSize) + "\" Offset=\"" +
                   std::to_string(offset) + "\" BasePoint=\"Beginning\"/>")
      .line(1, "<m:ParentFolderIds>")
      .line(2, "<t:DistinguishedFolderId Id=\"msgfolderroot\"/>")
      .line(1, "</m:ParentFolderIds>")
      .line(0, "</m:FindFolder>");
  return r.take();
}

// Where the page after this one starts, as the reply's root says; none when it does not say or
// does not move on.
std::optional<std::size_t> next_folder_offset(std::string_view reply, std::size_t offset) {
  std::optional<std::string> text = soap::extract_attribute(reply, "m:RootFolder", "IndexedPagingOffset");
  if (!text) text = soap::extract_attribute(reply, "RootFolder", "IndexedPagingOffset");
  if (!text) return std::nullopt;
  std::size_t next = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), next);
  if (error != std::errc() || end != text->data() + text->size() || next <= offset) return std::nullopt;
  return next;
}

}  // namespace

std::vector<dom::Mailbox> EwsMailOps::list_mailboxes(dom::AccountId account_id) const {
  // The tree page by page: a listing that holds only part of the folders would drop the rest
  // where they are stored, so one that cannot be read to its end is refused.
  std::vector<std::string> elements;
  std::size_t offset = 0;
  for (std::size_t page = 0;; ++page) {
    if (page == kMaxFolderPages)
      throw ProviderError::server_rejected("Exchange listed only part of the folders; they are kept as they were.");
    std::string reply = soap_send("FindFolder", find_folder_body(offset));
    for (std::string& element : soap::all_tag_inners(reply, "Folder")) elements.push_back(std::move(element));
    if (xml_scan::find_item_includes_last_item(reply)) break;
    std::optional<std::size_t> next = next_folder_offset(reply, offset);
    if (!next)
      throw ProviderError::server_rejected("Exchange listed only part of the folders; they are kept as they were.");
    offset = *next;
  }
  struct ParsedFolder {
    std::string folder_id;
    std::string name;
    std::optional<std::string> parent;
    std::int32_t unread = 0;
    std::int32_t total = 0;
    MailboxRole role = MailboxRole::custom;
  };
  std::vector<ParsedFolder> parsed;
  std::map<std::string, std::string> by_folder_id;
  for (const std::string& element : elements) {
    std::optional<std::string> id = folder_id_of(element, true);
    if (!id) continue;
    std::optional<std::string> name = display_name_of(element);
    if (!name || name->empty()) continue;
    std::string folder_class = soap::extract_tag_text(element, "FolderClass").value_or("");
    if (!accepted_folder_class(folder_class)) continue;
    by_folder_id[*id] = std::string(kFolderIdPrefix) + *id;
    ParsedFolder folder;
    folder.role = xml_scan::role_for_folder(*name, folder_class);
    folder.folder_id = *id;
    folder.name = std::move(*name);
    folder.unread = parse_ews_count(soap::extract_tag_text(element, "UnreadCount"));
    folder.total = parse_ews_count(soap::extract_tag_text(element, "TotalCount"));
    folder.parent = parent_folder_id(element);
    parsed.push_back(std::move(folder));
  }
  std::vector<dom::Mailbox> mailboxes;
  for (ParsedFolder& folder : parsed) {
    std::string provider_id = by_folder_id.at(folder.folder_id);
    std::optional<std::string> parent = resolve_parent_provider_id(folder.parent, by_folder_id);
    folder_map_->put(provider_id, folder.folder_id);
    mailboxes.push_back(make_mailbox(account_id, provider_id, std::move(folder.name), folder.role, std::move(parent),
                                     folder.unread, folder.total));
  }
  if (mailboxes.empty()) return fallback_distinguished_folders(account_id);
  return dedupe_ews_mailboxes(mailboxes);
}

std::vector<dom::Mailbox> EwsMailOps::fallback_distinguished_folders(dom::AccountId account_id) const {
  struct Fallback {
    std::string_view name;
    std::string_view display;
    MailboxRole role;
  };
  static constexpr Fallback kFolders[] = {{"inbox", "Inbox", MailboxRole::inbox},
                                          {"sentitems", "Sent", MailboxRole::sent},
                                          {"drafts", "Drafts", MailboxRole::drafts},
                                          {"deleteditems", "Trash", MailboxRole::trash}};
  std::vector<dom::Mailbox> out;
  for (const Fallback& f : kFolders) {
    std::string provider_id = std::string(kDistinguishedPrefix) + std::string(f.name);
    folder_map_->put(provider_id, std::string(f.name));
    out.push_back(make_mailbox(account_id, provider_id, std::string(f.display), f.role, std::nullopt, 0, 0));
  }
  return out;
}

std::optional<dom::EwsFolderHierarchyChange> EwsMailOps::parse_folder_change_chunk(
    dom::AccountId account_id, std::string_view change, std::map<std::string, std::string>& by_folder_id) const {
  for (const std::string& element : soap::all_tag_inners(change, "Folder")) {
    std::optional<std::string> id = folder_id_of(element, false);
    if (!id) return std::nullopt;
    std::optional<std::string> name = display_name_of(element);
    if (!name) return std::nullopt;
    if (detail::is_blank(*name)) continue;
    std::string folder_class = soap::extract_tag_text(element, "FolderClass").value_or("");
    if (!accepted_folder_class(folder_class)) continue;
    MailboxRole role = xml_scan::role_for_folder(*name, folder_class);
    std::string provider_id = std::string(kFolderIdPrefix) + *id;
    by_folder_id[*id] = provider_id;
    std::int32_t unread = parse_ews_count(soap::extract_tag_text(element, "UnreadCount"));
    std::int32_t total = parse_ews_count(soap::extract_tag_text(element, "TotalCount"));
    std::optional<std::string> parent = resolve_parent_provider_id(parent_folder_id(element), by_folder_id);
    folder_map_->put(provider_id, *id);
    std::optional<std::string> change_key = soap::extract_attribute(element, "t:FolderId", "ChangeKey");
    if (!change_key) change_key = soap::extract_attribute(element, "FolderId", "ChangeKey");
    if (change_key) change_keys_->put(provider_id, *change_key);
    dom::EwsFolderHierarchyChange out;
    out.change_type = std::string(dom::kEwsChangeCreateOrUpdate);
    out.folder_id = provider_id;
    out.mailbox = make_mailbox(account_id, provider_id, std::move(*name), role, std::move(parent), unread, total);
    return out;
  }
  return std::nullopt;
}

}  // namespace tovrin_providers_ews::ews::mail
