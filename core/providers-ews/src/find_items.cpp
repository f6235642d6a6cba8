#include <set>

#include "request.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"

namespace tovrin_providers_ews::ews::mail {

using tovrin_domain::ProviderError;

namespace {

constexpr std::size_t kPageSize = 1000;
// A folder of a million items is far beyond any real one; a server that never says "last"
// must not keep the sync busy for ever.
constexpr std::size_t kMaxPages = 1000;

}  // namespace

std::vector<std::string> EwsMailOps::list_item_ids(const dom::MailboxId& mailbox) const {
  std::string folder = folder_id_element(folder_ref(mailbox.provider_mailbox_id));
  std::set<std::string> ids;
  std::size_t offset = 0;
  for (std::size_t page = 0;; ++page) {
    if (page == kMaxPages) throw ProviderError::parse_failed("EWS FindItem: too many pages");
    detail::RequestLines r;
    r.line(0, "<m:FindItem Traversal=\"Shallow\">")
        .line(1, "<m:ItemShape>")
        .line(2, "<t:BaseShape>IdOnly</t:BaseShape>")
        .line(1, "</m:ItemShape>")
        .line(1, "<m:IndexedPageItemView MaxEntriesReturned=\"" + std::to_string(kPageSize) + "\" Offset=\"" +
                     std::to_string(offset) + "\" BasePoint=\"Beginning\"/>")
        .line(1, "<m:ParentFolderIds>" + folder + "</m:ParentFolderIds>")
        .line(0, "</m:FindItem>");
    std::string reply = soap_send("FindItem", r.take());
    std::vector<std::string> found = xml_scan::item_ids_from_find_item_response(reply);
    ids.insert(found.begin(), found.end());
    if (found.empty() || xml_scan::find_item_includes_last_item(reply)) break;
    offset += found.size();
  }
  return {ids.begin(), ids.end()};
}

bool EwsMailOps::mailbox_holds_message_id(const dom::MailboxId& mailbox,
                                          const std::string& internet_message_id) const {
  if (internet_message_id.empty()) return false;
  std::string folder = folder_id_element(folder_ref(mailbox.provider_mailbox_id));
  detail::RequestLines r;
  r.line(0, "<m:FindItem Traversal=\"Shallow\">")
      .line(1, "<m:ItemShape>")
      .line(2, "<t:BaseShape>IdOnly</t:BaseShape>")
      .line(1, "</m:ItemShape>")
      .line(1, "<m:IndexedPageItemView MaxEntriesReturned=\"1\" Offset=\"0\" BasePoint=\"Beginning\"/>")
      .line(1, "<m:Restriction>")
      .line(2, "<t:IsEqualTo>")
      .line(3, "<t:ExtendedFieldURI PropertyTag=\"0x1035\" PropertyType=\"String\"/>")
      .line(3, "<t:FieldURIOrConstant><t:Constant Value=\"" + xml_escape(internet_message_id) +
                   "\"/></t:FieldURIOrConstant>")
      .line(2, "</t:IsEqualTo>")
      .line(1, "</m:Restriction>")
      .line(1, "<m:ParentFolderIds>" + folder + "</m:ParentFolderIds>")
      .line(0, "</m:FindItem>");
  return !xml_scan::item_ids_from_find_item_response(soap_send("FindItem", r.take())).empty();
}

}  // namespace tovrin_providers_ews::ews::mail
