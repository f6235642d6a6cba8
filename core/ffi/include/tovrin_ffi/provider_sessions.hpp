#pragma once
// The calendar, contact, task, rules, directory, out-of-office and meeting sessions, and the
// phishing scanner. Sessions are immutable after construction and hold no connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/session_invoke.hpp"

namespace tovrin_ffi::provider_sessions {

enum class SessionKind { calendar, contact, task, rules, directory, outOfOffice };

// One session of the given kind; a distinct type per kind, so handles cannot be mixed up.
template <SessionKind K>
struct ProviderSession {
  tovrin_domain::AccountId account_id;
  tovrin_domain::ProviderType provider_type = tovrin_domain::ProviderType::microsoftGraph;
  std::shared_ptr<AccountSecretsCallback> secrets;
};

// Reads the account id (UUID text) then the provider type, which must be one of the four
// names exactly; MailBridgeError ParseFailed with the reader's text.
tovrin_domain::AccountId read_session_account_id(std::string_view account_id);
tovrin_domain::ProviderType read_session_provider_type(std::string_view provider_type);

template <SessionKind K>
ProviderSession<K> make_provider_session(std::string_view account_id, std::string_view provider_type,
                                         std::shared_ptr<AccountSecretsCallback> secrets) {
  ProviderSession<K> s;
  s.account_id = read_session_account_id(account_id);
  s.provider_type = read_session_provider_type(provider_type);
  s.secrets = std::move(secrets);
  return s;
}

// One call of a session of the given kind: builds the account's provider anew and runs the
// operation on it, on a per-call runtime. Fails only with MailBridgeError ProviderFailed
// carrying the user-facing text of the provider error.
std::string invoke_provider_session(SessionKind kind, const tovrin_domain::AccountId& account_id,
                                    tovrin_domain::ProviderType provider_type,
                                    const std::shared_ptr<AccountSecretsCallback>& secrets, std::string_view operation,
                                    std::string_view payload_json);

template <SessionKind K>
std::string invoke_json(const ProviderSession<K>& session, std::string_view operation, std::string_view payload_json) {
  return invoke_provider_session(K, session.account_id, session.provider_type, session.secrets, operation,
                                 payload_json);
}

using session_invoke::MeetingService;

struct MeetingSession {
  tovrin_domain::AccountId account_id;
  MeetingService service = MeetingService::teams;
  std::shared_ptr<AccountSecretsCallback> secrets;

  // As invoke_provider_session, for the session's meeting service.
  std::string invoke_json(std::string_view operation, std::string_view payload_json) const;
};

// MailBridgeError ParseFailed for a bad account id, then for a service other than "teams" or "zoom".
MeetingSession make_meeting_session(std::string_view account_id, std::string_view service,
                                    std::shared_ptr<AccountSecretsCallback> secrets);

// The phishing scanner holds nothing.
struct SecurityScanner {
  // SecurityBridgeError ParseFailed when the message or the configuration cannot be read.
  std::string scan_message(std::string_view message_json, std::string_view config_json) const;
  static std::string compute_body_hash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                                       std::string_view from_email);
  static std::int32_t scan_engine_version();
};

}  // namespace tovrin_ffi::provider_sessions
