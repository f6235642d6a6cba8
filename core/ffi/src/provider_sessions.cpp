#include "tovrin_ffi/provider_sessions.hpp"

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_security/heuristics.hpp"
#include "tovrin_security/types.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::provider_sessions {

namespace d = tovrin_domain;

d::AccountId read_session_account_id(std::string_view account_id) {
  auto id = d::AccountId::try_parse(account_id);
  if (!id) throw MailBridgeError::parse_failed(d::UuidError(d::Uuid::parse_fault(account_id)).what());
  return *id;
}

d::ProviderType read_session_provider_type(std::string_view provider_type) {
  try {
    return tovrin_wire::from_json<d::ProviderType>("\"" + std::string(provider_type) + "\"");
  } catch (const tovrin_wire::JsonError& e) {
    throw MailBridgeError::parse_failed(e.what());
  }
}

void operations_not_built(std::string_view provider_name) {
  throw MailBridgeError::unsupported_provider(std::string(provider_name));
}

std::string_view meeting_service_name(MeetingService service) {
  return service == MeetingService::teams ? "teams" : "zoom";
}

MeetingSession make_meeting_session(std::string_view account_id, std::string_view service,
                                    std::shared_ptr<AccountSecretsCallback> secrets) {
  MeetingSession s;
  s.account_id = read_session_account_id(account_id);
  if (service == "teams") s.service = MeetingService::teams;
  else if (service == "zoom") s.service = MeetingService::zoom;
  else throw MailBridgeError::parse_failed("unsupported meeting service: " + std::string(service));
  s.secrets = std::move(secrets);
  return s;
}

std::string SecurityScanner::scan_message(std::string_view message_json, std::string_view config_json) const {
  d::Message message;
  tovrin_security::PhishingHeuristicConfig config;
  try {
    message = tovrin_wire::from_json<d::Message>(message_json);
    config = tovrin_security::read_phishing_heuristic_config(config_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SecurityBridgeError::parse_failed(e.what());
  }
  const tovrin_security::heuristics::PhishingHeuristicsEngine engine;
  return engine.analyze_json(message.body_html, message.body_plain, message, config);
}

std::string SecurityScanner::compute_body_hash(const std::optional<std::string>& html,
                                               const std::optional<std::string>& plain, std::string_view from_email) {
  return tovrin_security::heuristics::PhishingHeuristicsEngine::compute_body_hash(html, plain, from_email);
}

std::int32_t SecurityScanner::scan_engine_version() {
  return tovrin_security::heuristics::PhishingHeuristicsEngine::kEngineVersion;
}

}  // namespace tovrin_ffi::provider_sessions
