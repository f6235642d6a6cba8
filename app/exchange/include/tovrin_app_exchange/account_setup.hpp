#pragma once
// Exchange accounts whose endpoints are already known: stored as they are, or with the tokens
// of a Microsoft sign-in. (On-premises accounts with a password are set up by account
// management, with autodiscovery.) Blocking store and keychain work: run on the core pool.
// A failed write removes what was written before it, so no half-made account stays behind.

#include <optional>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"

namespace tovrin_app::ExchangeKnownEndpointSetup {

// Throws ProviderError::serverRejected when the endpoints name an http EWS URL.
Account addEwsAccount(MailStore& store, const std::string& displayName, const std::string& emailAddress,
                      const ExchangePersistedEndpoints& endpoints, Instant now);

// Throws ProviderError::serverRejected for a blank client id or an http EWS URL; nothing is
// stored then. The tenant "common" (or a blank one) is not stored.
Account addEwsAccountMicrosoftOAuth(MailStore& store, const std::string& displayName, const std::string& emailAddress,
                                    const ExchangePersistedEndpoints& endpoints, const std::string& oauthClientId,
                                    const std::string& azureTenant, const std::string& refreshToken,
                                    const std::optional<std::string>& accessTokenCache, Instant now);

}  // namespace tovrin_app::ExchangeKnownEndpointSetup
