/*
 * Wraps the token service in plain functions, so the rest of the application can ask for access
 * tokens without including sign-in's headers.
 */
#include "sign_in_tokens.hpp"

#include "tovrin_app_signin/settings.hpp"
#include "tovrin_app_signin/tokens.hpp"

namespace tovrin_app::application_support {

std::shared_ptr<SignInTokens> signInTokens(std::shared_ptr<TokenService> service) {
  // No service gives a null pointer, not a set of empty functions, so callers must check the
  // pointer.
  if (!service) return nullptr;
  auto tokens = std::make_shared<SignInTokens>();
  // Each function holds a shared pointer to the service, which therefore lives as long as any copy
  // of these functions.
  tokens->gmail = [service](const AccountID& id) { return service->ensureGmailAccessToken(id); };
  tokens->graph = [service](const AccountID& id) { return service->ensureGraphAccessToken(id); };
  tokens->graphMailboxRules = [service](const AccountID& id) { return service->ensureGraphMailboxRulesAccessToken(id); };
  tokens->exchangeOnline = [service](const AccountID& id, const std::string& clientId, const std::string& tenant) {
    return service->ensureExchangeOnlineAccessToken(id, clientId, tenant);
  };
  return tokens;
}

std::shared_ptr<TokenService> defaultTokenService(std::shared_ptr<MailStore> store, const Preferences& preferences,
                                                  std::function<void(const AccountID&)> signInRefused) {
  TokenService::Options options;
  options.signInRefused = std::move(signInRefused);
  return std::make_shared<TokenService>(std::move(store), SignInSettings::load(preferences), std::move(options));
}

}  // namespace tovrin_app::application_support
