/*
 * Runs the JSON operations of the calendar, contact, directory, task, rules, out-of-office and
 * meeting sessions, and the phishing scan. A session call goes through run_async, then through the
 * error lowering, then to a dispatcher that builds a provider for this one call and hands it the
 * operation. The text arguments for account and provider type are checked by the two readers at
 * the top, which report faults as ParseFailed. The scanner works apart from all this, on the
 * message and config it is given, with an error type of its own.
 */
#include "tovrin_ffi/provider_sessions.hpp"

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_ffi/errors.hpp"
#include "tovrin_ffi/provider_builders.hpp"
#include "tovrin_ffi/runtime.hpp"
#include "tovrin_security/heuristics.hpp"
#include "tovrin_security/types.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::provider_sessions {

namespace d = tovrin_domain;

d::AccountId read_session_account_id(std::string_view account_id) {
  auto id = d::AccountId::try_parse(account_id);
  // try_parse gives no reason for a failure, so the text is examined a second time to find the
  // fault for the message.
  if (!id) throw MailBridgeError::parse_failed(d::UuidError(d::Uuid::parse_fault(account_id)).what());
  return *id;
}

// Tries the exact names first and uses the JSON reader just to word the refusal.
d::ProviderType read_session_provider_type(std::string_view provider_type) {
  // Compared as it is: an escape sequence spelling one of the names is not that name.
  for (std::size_t i = 0; i < d::wire_names<d::ProviderType>().size(); ++i) {
    // The position in the name table becomes the enum value, so the table must keep the enum's
    // order, starting at zero.
    if (d::wire_names<d::ProviderType>()[i] == provider_type) return static_cast<d::ProviderType>(i);
  }
  // No match: the reader gives its unknown-variant text for the text as written.
  tovrin_wire::Writer quoted;
  // The writer escapes the text, so a quote inside it stays part of the string and cannot end it
  // early.
  quoted.string(provider_type);
  try {
    tovrin_wire::from_json<d::ProviderType>(quoted.take());
  } catch (const tovrin_wire::JsonError& e) {
    throw MailBridgeError::parse_failed(e.what());
  }
  // Reached only if the reader accepts a text that the table did not match. Such a text is refused
  // all the same.
  throw MailBridgeError::parse_failed("unknown provider type");
}

namespace {

// The error lowering of every session call.
template <class F>
std::string lowered(F&& call) {
  // Turns ProviderError alone into ProviderFailed with its user-facing text. Other exceptions,
  // such as a ParseFailed already in its final form, are not caught here.
  try {
    return std::forward<F>(call)();
  } catch (const d::ProviderError& e) {
    throw MailBridgeError::provider_failed(e.user_facing_description());
  }
}

// Builds the kind's provider (before the operation name is looked at) and dispatches.
std::string run_session_call(SessionKind kind, const d::AccountId& account, d::ProviderType type,
                             const std::shared_ptr<AccountSecretsCallback>& secrets, std::string_view operation,
                             std::string_view payload) {
  namespace b = provider_builders;
  namespace s = session_invoke;
  // Each builder's shared pointer is a temporary that lives until the full expression ends, so the
  // provider outlasts the invoke call that uses it. A kind the provider type does not support
  // throws inside the builder, before the operation is read.
  switch (kind) {
    case SessionKind::calendar:
      return s::invoke_calendar_json(*b::build_calendar_provider(account, type, secrets), account, operation, payload);
    case SessionKind::contact:
      return s::invoke_contact_json(*b::build_contact_provider(account, type, secrets), account, operation, payload);
    case SessionKind::directory:
      return s::invoke_directory_json(*b::build_directory_provider(account, type, secrets), account, operation,
                                      payload);
    case SessionKind::task:
      return s::invoke_task_json(*b::build_task_provider(account, type, secrets), account, operation, payload);
    case SessionKind::rules:
      return s::invoke_rules_json(*b::build_rules_provider(account, type, secrets), account, operation, payload);
    case SessionKind::outOfOffice:
      return s::invoke_oof_json(*b::build_oof_provider(account, type, secrets), account, operation, payload);
  }
  throw InternalFailure("unknown session kind");
}

}  // namespace

// The lambdas capture by reference. That holds because run_async hands back the body's result, so
// the arguments are still alive while the body runs.
std::string invoke_provider_session(SessionKind kind, const d::AccountId& account_id, d::ProviderType provider_type,
                                    const std::shared_ptr<AccountSecretsCallback>& secrets,
                                    std::string_view operation, std::string_view payload_json) {
  return bridge_util::run_async([&] {
    return lowered([&] { return run_session_call(kind, account_id, provider_type, secrets, operation, payload_json); });
  });
}

// Takes the account, secrets and service kept in the session and lowers errors as the other
// sessions do.
std::string MeetingSession::invoke_json(std::string_view operation, std::string_view payload_json) const {
  return bridge_util::run_async([&] {
    return lowered(
        [&] { return session_invoke::invoke_meeting_json(account_id, secrets, service, operation, payload_json); });
  });
}

// The account id is read first, so a bad id is reported even when the service is wrong too.
// Service names are matched exactly: "teams" is accepted, "Teams" is refused.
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

// Message and config are read in one try block, the message first, so when both are malformed the
// error speaks of the message. The engine is made for this call and keeps nothing for the next.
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

// Passed straight to the engine's static function, so it depends on no earlier scan.
std::string SecurityScanner::compute_body_hash(const std::optional<std::string>& html,
                                               const std::optional<std::string>& plain, std::string_view from_email) {
  return tovrin_security::heuristics::PhishingHeuristicsEngine::compute_body_hash(html, plain, from_email);
}

// Read from the engine's own constant, so the number has one place to be changed.
std::int32_t SecurityScanner::scan_engine_version() {
  return tovrin_security::heuristics::PhishingHeuristicsEngine::kEngineVersion;
}

}  // namespace tovrin_ffi::provider_sessions
