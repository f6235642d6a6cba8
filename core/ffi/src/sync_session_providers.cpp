// The providers the sync session builds for each call.
#include <map>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/mail_provider.hpp"
#include "tovrin_ffi/sync_session.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"

namespace tovrin_ffi::sync_bridge {

namespace d = tovrin_domain;
namespace soap = tovrin_providers_common::soap;
namespace ews = tovrin_providers_ews::ews;

namespace {

// A folder tree that needs more replies than this is continued by the caller's next call.
constexpr int kMaxHierarchyRequests = 32;

std::string sync_folder_hierarchy_body(const std::optional<std::string>& state) {
  std::string body =
      "<m:SyncFolderHierarchy>\n"
      "  <m:FolderShape>\n"
      "    <t:BaseShape>Default</t:BaseShape>\n"
      "    <t:AdditionalProperties>\n"
      "      <t:FieldURI FieldURI=\"folder:FolderClass\"/>\n"
      "      <t:FieldURI FieldURI=\"folder:ParentFolderId\"/>\n"
      "      <t:FieldURI FieldURI=\"folder:UnreadCount\"/>\n"
      "      <t:FieldURI FieldURI=\"folder:TotalCount\"/>\n"
      "    </t:AdditionalProperties>\n"
      "  </m:FolderShape>\n";
  // Leaving the element out asks Exchange for the whole tree. The state is opaque text, so it is
  // escaped before it goes into XML, and it follows FolderShape because the schema fixes that
  // order.
  if (state && !state->empty()) body += "  <m:SyncState>" + ews::xml_scan::escape_element(*state) + "</m:SyncState>\n";
  body += "</m:SyncFolderHierarchy>";
  return body;
}

// The Exchange paging operations over a freshly built Exchange provider, whose folder map
// starts empty.
class ProviderEwsPort final : public EwsSessionPort {
 public:
  ProviderEwsPort(d::AccountId account, std::shared_ptr<ews::mail::EwsMailProvider> provider)
      : account_(account), provider_(std::move(provider)) {}

  void resolve_folder(const d::MailboxId& mailbox) override {
    (void)ews::mail::EwsMailOps::folder_id_element(ops().folder_ref(mailbox.provider_mailbox_id));
  }

  std::vector<std::string> list_item_ids(const d::MailboxId& mailbox) override { return ops().list_item_ids(mailbox); }

  d::EwsSyncPage sync_mailbox_page(const d::MailboxId& mailbox, const std::optional<std::string>& token) override {
    return ops().sync_mailbox_page(mailbox, token);
  }

  d::EwsFolderHierarchySyncResult sync_folder_hierarchy(const std::optional<std::string>& token) override {
    d::EwsFolderHierarchySyncResult result;
    std::optional<std::string> state = token;
    // One map serves all replies of the call, so the parser is given the same map for a folder on
    // a later page as for those on the first.
    std::map<std::string, std::string> by_folder_id;
    for (int request = 0; request < kMaxHierarchyRequests; ++request) {
      const std::string reply = ops().soap_send("SyncFolderHierarchy", sync_folder_hierarchy_body(state));
      // Replaces the state just sent, so the next request continues where this reply ended.
      state = soap::extract_tag_text(reply, "SyncState");
      // Changes are gathered by kind and not in the order of the reply: within one reply creates
      // come first, then updates, then deletes. A reply with Delete A before Create B yields B,
      // then A.
      for (const char* kind : {"Create", "Update"}) {
        for (const std::string& change : soap::all_tag_inners(reply, kind)) {
          // A change the parser gives no result for is skipped, and the rest of the reply is still
          // used.
          if (auto parsed = ops().parse_folder_change_chunk(account_, change, by_folder_id))
            result.changes.push_back(std::move(*parsed));
        }
      }
      for (const std::string& change : soap::all_tag_inners(reply, "Delete")) {
        auto id = soap::extract_attribute(change, "t:FolderId", "Id");
        // Without an id there is no folder to name, so the entry is left out.
        if (!id || id->empty()) continue;
        d::EwsFolderHierarchyChange deleted;
        deleted.change_type = std::string(d::kEwsChangeDelete);
        // The prefix is put before the raw Exchange id, so "X" is reported as kFolderIdPrefix
        // followed by "X". Callers must compare with the prefixed form.
        deleted.folder_id = std::string(ews::mail::kFolderIdPrefix) + *id;
        result.changes.push_back(std::move(deleted));
      }
      // Ends the loop on the last page. Otherwise it stops after 32 requests, and the changes so
      // far are returned with the latest state, from which a further call goes on.
      if (ews::xml_scan::includes_last_folder_in_range(reply)) break;
    }
    // A missing state becomes an empty string, which the session reads as "from the beginning"
    // when it comes back.
    result.next_sync_token = state.value_or("");
    return result;
  }

 private:
  // The reference belongs to the provider, which this port keeps alive through its shared pointer;
  // it must not outlive the port.
  const ews::mail::EwsMailOps& ops() const { return provider_->ops(); }

  d::AccountId account_;
  std::shared_ptr<ews::mail::EwsMailProvider> provider_;
};

// Holds no fields: each call builds a new provider from the arguments it is given, so one instance
// can serve several sessions.
class BuildProviders final : public SessionProviders {
 public:
  std::shared_ptr<const tovrin_providers_common::MailProvider> mail_provider(
      const d::AccountId& account, d::ProviderType type,
      const std::shared_ptr<AccountSecretsCallback>& secrets) const override {
    return mail_invoke::build_provider(account, type, secrets);
  }
  std::unique_ptr<EwsSessionPort> ews_port(const d::AccountId& account,
                                           const std::shared_ptr<AccountSecretsCallback>& secrets) const override {
    return std::make_unique<ProviderEwsPort>(account, mail_invoke::build_ews_provider(account, secrets));
  }
};

}  // namespace

std::shared_ptr<const SessionProviders> default_session_providers() {
  // Created on the first call and shared from then on; the language makes this initialization safe
  // when threads race to it.
  static const auto providers = std::make_shared<const BuildProviders>();
  return providers;
}

}  // namespace tovrin_ffi::sync_bridge
