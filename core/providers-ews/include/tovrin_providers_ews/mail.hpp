#pragma once
// The Exchange mail provider: folders, sync pages, fetch, send, drafts and message changes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_ews/auth.hpp"

namespace tovrin_providers_ews::ews::mail {

namespace dom = tovrin_domain;

inline constexpr std::string_view kDistinguishedPrefix = "ewsdf:";
inline constexpr std::string_view kFolderIdPrefix = "ewsfid:";

// Attribute values of the mail requests (ItemId, ChangeKey, folder ids): & < > and ".
std::string xml_escape(std::string_view text);

// (ItemId, ChangeKey) of t:ItemId, else ItemId; both must be non-empty.
std::optional<std::pair<std::string, std::string>> parse_item_ref_from_xml(std::string_view text);

// One item element of a reply as a Message; none without an ItemId. `clock` dates items
// whose receipt time is missing or unreadable.
std::optional<dom::Message> parse_message_chunk(std::string_view item, const dom::MailboxId& mailbox,
                                                const dom::Clock& clock = dom::system_clock());

// The parent of one folder element: "ewsdf:" + distinguished name, or a bare folder id.
std::optional<std::string> parent_folder_id(std::string_view folder_element);
std::optional<std::string> resolve_parent_provider_id(const std::optional<std::string>& parent,
                                                      const std::map<std::string, std::string>& by_folder_id);
// A decimal 32-bit count; anything unreadable is 0.
std::int32_t parse_ews_count(const std::optional<std::string>& text);
std::vector<dom::Mailbox> dedupe_ews_mailboxes(const std::vector<dom::Mailbox>& mailboxes);

// A server answer that the item (or folder) no longer exists. Our own transport texts
// ("EWS HTTP 404: ...") never count: they say nothing about the item.
bool is_benign_item_not_found_str(std::string_view message);
bool is_benign_item_not_found(const dom::ProviderError& error);

struct EwsItemRef {
  std::string item_id;
  std::string change_key;
  friend bool operator==(const EwsItemRef&, const EwsItemRef&) = default;
};

// A map behind its own lock, shared by the copies of one operations object.
class SharedMap {
public:
  std::optional<std::string> get(const std::string& key) const;
  void put(const std::string& key, std::string value);
  void erase(const std::string& key);

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

class EwsMailOps {
public:
  // ProviderError when the "ews" configuration gives no usable endpoint.
  explicit EwsMailOps(tovrin_providers_common::ProviderContext context, dom::Clock clock = dom::system_clock());

  const EwsTransport& transport() const { return transport_; }
  auth::EwsAuthentication auth() const { return transport_.auth(); }
  std::string soap_send(std::string_view operation, std::string_view body) const {
    return transport_.soap_send(operation, body);
  }

  SharedMap& folder_map() const { return *folder_map_; }
  SharedMap& change_key_map() const { return *change_keys_; }

  // Folders.
  std::string folder_ref(const std::string& provider_mailbox_id) const;
  static std::string folder_id_element(std::string_view reference);
  std::vector<dom::Mailbox> list_mailboxes(dom::AccountId account_id) const;
  std::vector<dom::Mailbox> fallback_distinguished_folders(dom::AccountId account_id) const;
  // One t:Create or t:Update element of a SyncFolderHierarchy reply; `by_folder_id` is kept
  // by the caller for the whole synchronisation.
  std::optional<dom::EwsFolderHierarchyChange> parse_folder_change_chunk(
      dom::AccountId account_id, std::string_view change, std::map<std::string, std::string>& by_folder_id) const;

  // Sync and fetch.
  dom::EwsSyncPage sync_mailbox_page(const dom::MailboxId& mailbox, const std::optional<std::string>& sync_state) const;
  dom::MailboxSyncResult sync_mailbox(const dom::MailboxId& mailbox, const std::optional<std::string>& sync_state) const;
  dom::Message fetch_message(const dom::MessageId& message) const;
  // Every ItemId of the folder (FindItem, 1000 per page), each once, in no set order.
  std::vector<std::string> list_item_ids(const dom::MailboxId& mailbox) const;
  // Whether the folder holds an item with this Message-ID (its MAPI internet message id).
  bool mailbox_holds_message_id(const dom::MailboxId& mailbox, const std::string& internet_message_id) const;

  // Folder management.
  dom::Mailbox create_mailbox(dom::AccountId account_id, const std::string& display_name,
                              const std::optional<dom::MailboxId>& parent) const;
  void rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const;
  void delete_mailbox(const dom::MailboxId& mailbox) const;
  void empty_mailbox(const dom::MailboxId& mailbox) const;
  void mark_all_as_read(const dom::MailboxId& mailbox) const;

  // Sending and drafts.
  dom::Message send_message(const dom::MessageDraft& draft) const;
  dom::Message save_draft(const dom::MessageDraft& draft) const;

  // Message changes.
  std::optional<EwsItemRef> resolve_item_ref_for_mutation(const dom::MessageId& message) const;
  std::optional<EwsItemRef> fetch_item_ref_by_get_item(const std::string& item_id) const;
  void update_item_read_flag(const std::string& item_id, const std::string& change_key, bool is_read) const;
  void delete_messages(const std::vector<dom::MessageId>& messages, bool hard_delete) const;
  void move_message(const dom::MessageId& message, const dom::MailboxId& target) const;
  void update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const;

  const dom::Clock& clock() const { return clock_; }

private:
  dom::Message create_item(const dom::MessageDraft& draft, bool send) const;

  EwsTransport transport_;
  dom::Clock clock_;
  std::shared_ptr<SharedMap> folder_map_ = std::make_shared<SharedMap>();
  std::shared_ptr<SharedMap> change_keys_ = std::make_shared<SharedMap>();
};

dom::ProviderCapabilities ews_capabilities();

class EwsMailProvider : public tovrin_providers_common::MailProvider {
public:
  explicit EwsMailProvider(tovrin_providers_common::ProviderContext context, dom::Clock clock = dom::system_clock());

  const EwsMailOps& ops() const { return ops_; }

  dom::ProviderCapabilities discover_capabilities(dom::AccountId account_id) const override;
  std::vector<dom::Mailbox> list_mailboxes(dom::AccountId account_id) const override;
  dom::MailboxSyncResult sync_mailbox(const dom::MailboxId& mailbox,
                                      std::optional<dom::SyncToken> sync_token) const override;
  dom::Message fetch_message(const dom::MessageId& message) const override;
  dom::Message send_message(const dom::MessageDraft& draft) const override;
  dom::Message save_draft(const dom::MessageDraft& draft) const override;
  void move_message(const dom::MessageId& message, const dom::MailboxId& target) const override;
  void update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const override;
  void delete_message(const dom::MessageId& message) const override;
  void empty_mailbox(const dom::MailboxId& mailbox) const override;
  dom::Mailbox create_mailbox(dom::AccountId account_id, const std::string& display_name,
                              const std::optional<dom::MailboxId>& parent) const override;
  void rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const override;
  void delete_mailbox(const dom::MailboxId& mailbox) const override;
  void mark_all_as_read(const dom::MailboxId& mailbox) const override;
  bool mailbox_holds_message_id(const dom::MailboxId& mailbox, const std::string& internet_message_id) const override;

private:
  EwsMailOps ops_;
};

}  // namespace tovrin_providers_ews::ews::mail
