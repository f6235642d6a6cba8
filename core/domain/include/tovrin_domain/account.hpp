#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

enum class ProviderType : std::int32_t { microsoftGraph = 0, gmail = 1, imapSmtp = 2, exchangeEws = 3 };
template <>
struct WireNames<ProviderType> {
  static constexpr std::array<std::string_view, 4> names{"microsoftGraph", "gmail", "imapSmtp", "exchangeEws"};
};

enum class AuthType : std::int32_t { oauthPkce = 0, usernamePassword = 1, appPassword = 2, none = 3 };
template <>
struct WireNames<AuthType> {
  static constexpr std::array<std::string_view, 4> names{"oauthPkce", "usernamePassword", "appPassword", "none"};
};

// Fields in JSON key order.
struct Account {
  AccountId id;
  std::string display_name;
  std::optional<std::string> sender_display_name;
  std::string email_address;
  ProviderType provider_type = ProviderType::microsoftGraph;
  AuthType auth_type = AuthType::oauthPkce;
  std::optional<std::string> default_color_hex;
  bool debug_verbose_connection = false;
  std::optional<std::string> delegated_mailbox_owner_email;
  std::int32_t sort_order = 0;
  Timestamp created_at{};
  Timestamp updated_at{};

  friend bool operator==(const Account&, const Account&) = default;
};

// Least to most severe.
enum class AppLogLevel : std::int32_t { debug = 0, info = 1, warning = 2, error = 3 };
template <>
struct WireNames<AppLogLevel> {
  static constexpr std::array<std::string_view, 4> names{"debug", "info", "warning", "error"};
};

// Fields in JSON key order. JSON keys: "id", "createdAt" (alias "created_at"), "level",
// "source", "message", "contextJSON" (alias "context_json").
struct AppLogEntry {
  std::int64_t id = 0;
  Timestamp created_at{};
  AppLogLevel level = AppLogLevel::debug;
  std::string source;
  std::string message;
  std::optional<std::string> context_json;

  friend bool operator==(const AppLogEntry&, const AppLogEntry&) = default;
};

// Supplies createdAt for a log entry read without one: the current UTC time.
Timestamp default_created_at();

}  // namespace tovrin_domain
