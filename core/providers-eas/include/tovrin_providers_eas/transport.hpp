#pragma once
// The ActiveSync account configuration, the transport switch and the per-account mail
// operations object (endpoint, context, sync-key caches, command post).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_eas/commands.hpp"

namespace tovrin_providers_eas {

namespace dom = tovrin_domain;
using tovrin_providers_common::ProviderContext;

inline constexpr std::string_view kNotTheTransport = "EAS is not the transport for this target";

// Whether ActiveSync carries traffic on this target. Off on the desktop (the default);
// a target that speaks ActiveSync, and the tests, switch it on. Process-wide.
void set_mobile_transport_enabled(bool enabled);
bool mobile_transport_enabled();
// CapabilityMismatch "EAS is not the transport for this target" unless switched on.
void ensure_mobile_transport();

// The ActiveSync part of the stored Exchange configuration.
struct EasConfig {
  std::optional<std::string> active_sync_url;
  std::optional<std::string> eas_url;
  std::optional<std::string> username;
  std::optional<std::uint32_t> mail_sync_filter_type;
};
// The mail record (four keys) and the out-of-office record (the first three keys).
// A JSON fault is ParseFailed with the reader's message.
EasConfig read_eas_config(std::string_view json);
EasConfig read_eas_oof_config(std::string_view json);

// The endpoint of an account: the Exchange configuration's ActiveSync URL, else the
// record's activeSyncUrl / easUrl. Only https endpoints are accepted.
std::string resolve_active_sync_url(const ProviderContext& context, bool oof_record);
// (user name, password). The password is an ActiveSync or Exchange secret, never
// another protocol's.
std::pair<std::string, std::string> eas_credentials(const ProviderContext& context, bool oof_record);

struct EasHttpReply {
  std::uint16_t status = 0;
  std::string body;
};
// Posts one command (see transport.cpp for the request form); send failures are
// NetworkTimeout. The switch is checked first.
EasHttpReply post_command(const std::string& url, const ProviderContext& context, bool oof_record,
                          std::string_view command, std::string body);
// The first 256 bytes of a reply body as text, for error messages.
std::string reply_prefix(std::string_view body);

class EasMailOps {
public:
  // Reads the endpoint; ProviderError on a missing, unreadable or non-https one.
  explicit EasMailOps(ProviderContext context);
  static EasMailOps create(ProviderContext context) { return EasMailOps(std::move(context)); }

  const std::string& active_sync_url() const { return active_sync_url_; }
  const ProviderContext& context() const { return context_; }
  // Tests pin the time read for defaults and ids.
  void set_clock(dom::Clock clock) { clock_ = std::move(clock); }
  dom::Timestamp now() const { return clock_(); }

  std::pair<std::string, std::string> credentials() const;
  void ensure_mobile_transport() const;
  // The decoded reply of one command.
  std::string eas_post(std::string_view command, std::string body) const;
  static bool is_fetch_timeout(const dom::ProviderError& error);
  static std::pair<std::string, std::string> parse_eas_item_ref(std::string_view provider_message_id,
                                                               std::optional<std::string_view> mailbox_context);
  std::optional<std::string> collection_sync_key(std::string_view collection) const;
  void store_collection_sync_key(const std::string& collection, std::string key) const;
  void remove_collection_sync_key(const std::string& collection) const;
  std::string folder_sync_key() const;
  void store_folder_sync_key(std::string key) const;
  std::uint32_t mail_sync_filter_type() const;

  // Folders and sync.
  dom::ProviderCapabilities discover_capabilities() const;
  std::vector<dom::Mailbox> list_mailboxes(const dom::AccountId& account_id) const;
  dom::MailboxSyncResult sync_mailbox(const std::optional<dom::SyncToken>& token, const dom::MailboxId& mailbox) const;
  void recover_from_folder_hierarchy_change(const std::string& collection) const;
  void empty_mailbox(const dom::MailboxId& mailbox) const;
  void mark_all_as_read(const dom::MailboxId& mailbox) const;

  // Items.
  dom::Message fetch_message(const dom::MessageId& message) const;
  dom::Message send_message(const dom::MessageDraft& draft) const;
  void move_message(const dom::MessageId& message, const dom::MailboxId& target) const;
  void update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const;
  void delete_message(const dom::MessageId& message) const;
  dom::Message build_fetched_message(const dom::MessageId& message, const std::string& collection,
                                     wbxml::EasBodyPayload body) const;

private:
  struct Caches {
    std::mutex keys_mutex;
    std::map<std::string, std::string, std::less<>> collection_sync_keys;
    std::mutex folder_mutex;
    std::string folder_sync_key = "0";
  };
  enum class AttemptOutcome { body, try_next };
  struct FetchState {
    std::string last_error;
    bool conversion_failed = false;
  };
  AttemptOutcome try_item_operations_fetch(const std::string& collection, const std::string& server_id,
                                           std::optional<std::uint32_t> body_type, FetchState& state,
                                           std::optional<wbxml::EasBodyPayload>& body) const;
  std::string folder_sync_with_reset(std::string key, std::string& answer) const;

  std::string active_sync_url_;
  ProviderContext context_;
  std::shared_ptr<Caches> caches_;
  dom::Clock clock_;
};

// The text of one FolderSync Add (or Folder) block as a mailbox; none without ServerId.
std::optional<dom::Mailbox> parse_eas_folder_block(std::string_view block, const dom::AccountId& account_id);
// One Sync Add or Change block as a message; none without sender and date.
std::optional<dom::Message> parse_eas_message(std::string_view block, const dom::MailboxId& mailbox,
                                              dom::Timestamp now);

}  // namespace tovrin_providers_eas
