#pragma once
// CoreMailSession: mail operations against the server of one account. Each call builds a
// fresh provider (and provider context) for the account, runs one provider operation and
// drops it; the session keeps nothing but its three construction values.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_providers_common/callbacks.hpp"
#include "tovrin_providers_common/traits.hpp"

namespace tovrin_ffi {

// Every method fails only with MailBridgeError (or InternalFailure for a failing host).
class CoreMailSession {
 public:
  // Reads the account id (any UUID spelling) and then the provider type (exact name);
  // asks the callback nothing.
  CoreMailSession(std::string_view account_id, std::string_view provider_type,
                  std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> secrets);

  const tovrin_domain::AccountId& account_id() const noexcept { return account_id_; }
  tovrin_domain::ProviderType provider_type() const noexcept { return provider_type_; }
  const std::shared_ptr<tovrin_providers_common::AccountSecretsCallback>& secrets() const noexcept { return secrets_; }

  std::string list_mailboxes_json() const;
  std::string sync_mailbox_json(std::string_view mailbox_id_json, const std::optional<std::string>& sync_token) const;
  std::string fetch_message_json(std::string_view message_id_json) const;
  std::string send_message_json(std::string_view draft_json) const;
  void move_message_json(std::string_view message_id_json, std::string_view target_mailbox_id_json) const;
  void update_flags_json(std::string_view message_id_json, std::string_view flags_json) const;
  void delete_message_json(std::string_view message_id_json) const;
  // The less frequent operations by name; every failure is ProviderFailed.
  std::string invoke_json(std::string_view operation, std::string_view payload_json) const;

 private:
  tovrin_domain::AccountId account_id_;
  tovrin_domain::ProviderType provider_type_;
  std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> secrets_;
};

namespace mail_bridge {
// The session's provider; a constructor failure is ProviderFailed with the error's
// user-facing text, a kind not in this build UnsupportedProvider. An IMAP provider refuses ids
// of a folder renumbered since the tokens of the open stores.
std::shared_ptr<const tovrin_providers_common::MailProvider> build_provider(const CoreMailSession& session);
}  // namespace mail_bridge

namespace mail_invoke {
// Runs the named operation on the provider; throws ProviderError (also for an unknown
// name and for payload and result faults).
std::string invoke_mail_json(const tovrin_providers_common::MailProvider& provider,
                             const tovrin_domain::AccountId& account_id, std::string_view operation,
                             std::string_view payload);
}  // namespace mail_invoke

}  // namespace tovrin_ffi
