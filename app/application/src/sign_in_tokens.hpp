#pragma once
// Sign-in's token service behind plain functions. Its headers and the provider adapters' both
// declare meeting-response types of the same names, so only sign_in_tokens.cpp includes them.

#include <functional>
#include <memory>
#include <string>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/mail_store.hpp"

namespace tovrin_app {

class Preferences;
class TokenService;

namespace application_support {

// Each call blocks on the keychain and the network: core threads only.
struct SignInTokens {
  std::function<std::string(const AccountID&)> gmail;
  std::function<std::string(const AccountID&)> graph;
  std::function<std::string(const AccountID&)> graphMailboxRules;
  // The account, its OAuth client id and tenant.
  std::function<std::string(const AccountID&, const std::string&, const std::string&)> exchangeOnline;
};

std::shared_ptr<SignInTokens> signInTokens(std::shared_ptr<TokenService> service);
// Over the settings file's sign-in values; `signInRefused` hears of an account whose own sign-in
// was refused (on the renewing thread).
std::shared_ptr<TokenService> defaultTokenService(std::shared_ptr<MailStore> store, const Preferences& preferences,
                                                  std::function<void(const AccountID&)> signInRefused = {});

}  // namespace application_support
}  // namespace tovrin_app
