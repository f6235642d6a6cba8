#pragma once
// A secret store that keeps nothing, for tests whose accounts need no passwords.

#include <optional>
#include <string>

#include "tovrin_app_adapters/account_secrets.hpp"

namespace tovrin_app {

class NoSecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string&) override { return std::nullopt; }
  void save(const AccountID&, const std::string&, const std::string&) override {}
  void remove(const AccountID&, const std::string&) override {}
  void removeAll(const AccountID&) override {}
};

}  // namespace tovrin_app
