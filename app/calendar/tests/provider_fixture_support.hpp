#pragma once
// What the tests of the core's real provider sessions share: the HTTPS fixture server standing
// in for the services (trusted, each service's base URL under it), account secrets held in
// memory, and the secrets bridge of an account signed in with a bearer token.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "calendar_test_support.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace calendar_test {

class MemorySecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string& key) override {
    std::lock_guard lock(mutex);
    auto it = items.find(key);
    return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void save(const AccountID&, const std::string& key, const std::string& secret) override {
    std::lock_guard lock(mutex);
    items[key] = secret;
  }
  void remove(const AccountID&, const std::string& key) override {
    std::lock_guard lock(mutex);
    items.erase(key);
  }
  void removeAll(const AccountID&) override {}
  std::map<std::string, std::string> snapshot() {
    std::lock_guard lock(mutex);
    return items;
  }
  std::mutex mutex;
  std::map<std::string, std::string> items;
};

// The server, with each named base URL variable pointed at the given path under it.
inline std::unique_ptr<tovrin_test::HttpFixtureServer> startProviderFixture(
    const std::vector<std::pair<const char*, std::string>>& baseUrls) {
  auto server = std::make_unique<tovrin_test::HttpFixtureServer>();
  ::setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
  ::setenv("TOVRIN_CA_FILE", server->ca_file().c_str(), 1);
  for (const auto& [variable, path] : baseUrls) ::setenv(variable, (server->base_url() + path).c_str(), 1);
  return server;
}

// "token-<account id>" as the account's access token. Seeding: call it with the GUI-thread check off.
inline std::shared_ptr<CoreAccountSecretsBridge> tokenBridge(const Account& account,
                                                             const std::shared_ptr<CoreMailStore>& store) {
  auto token = [](const AccountID& id) { return "token-" + id.uuidString(); };
  return std::make_shared<CoreAccountSecretsBridge>(account.id, store, token, token,
                                                    std::map<std::string, std::string>{},
                                                    std::map<std::string, std::string>{{"email", account.emailAddress}});
}

}  // namespace calendar_test
