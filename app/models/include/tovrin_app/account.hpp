#pragma once
// The account record, its provider and sign-in kinds, the duplicate rule and the per-account
// connection debug sink. Plain values; never touch storage.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

enum class ProviderType { microsoftGraph, gmail, imapSmtp, exchangeEws };
template <>
struct RawValues<ProviderType> {
  static constexpr std::array<std::string_view, 4> names{"microsoftGraph", "gmail", "imapSmtp", "exchangeEws"};
};
// A short label of the account kind for the settings.
std::string_view settingsTypeLabel(ProviderType type);

enum class AuthType { oauthPkce, usernamePassword, appPassword, none };
template <>
struct RawValues<AuthType> {
  static constexpr std::array<std::string_view, 4> names{"oauthPkce", "usernamePassword", "appPassword", "none"};
};

struct Account {
  AccountID id{Uuid{}};
  std::string displayName;
  std::optional<std::string> senderDisplayName;
  std::string emailAddress;
  ProviderType providerType = ProviderType::imapSmtp;
  AuthType authType = AuthType::none;
  std::optional<std::string> defaultColorHex;
  bool debugVerboseConnection = false;
  std::optional<std::string> delegatedMailboxOwnerEmail;
  std::int64_t sortOrder = 0;
  Instant createdAt{};
  Instant updatedAt{};

  friend bool operator==(const Account&, const Account&) = default;
};
std::size_t hashValue(const Account& a) noexcept;

// One account per id: a later `updatedAt` wins, then a smaller `sortOrder`, then the first
// seen; the result sorted by `sortOrder`, then `createdAt`.
std::vector<Account> deduplicatedByAccountId(const std::vector<Account>& accounts);

// The sink providers report connection steps through; disabled unless the account asks for
// verbose connection logging. Calls are synchronous here: the forwarder runs on the caller's
// thread and must be safe to call from any thread.
class AccountConnectionDebug {
 public:
  using Details = std::map<std::string, std::string>;
  // (message, context JSON text or none)
  using Forward = std::function<void(const std::string&, const std::optional<std::string>&)>;
  using Emit = std::function<void(const std::string&, const std::string&, const Details&)>;

  AccountConnectionDebug() = default;
  AccountConnectionDebug(bool enabled, AccountID accountId, ProviderType providerType, Forward forward);

  bool isEnabled() const noexcept { return static_cast<bool>(emit_); }
  void log(const std::string& source, const std::string& message, const Details& details = {}) const;

 private:
  Emit emit_;
};

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(Account)
