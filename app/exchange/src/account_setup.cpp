#include "tovrin_app_exchange/account_setup.hpp"

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_accounts/imap_provisioner.hpp"
#include "tovrin_app_exchange/soap_client.hpp"

namespace tovrin_app::ExchangeKnownEndpointSetup {

namespace {

void refusePlainHttp(const ExchangePersistedEndpoints& endpoints) {
  const auto url = endpoints.resolvedEwsMailEndpointURL();
  if (url && url->scheme().toLower() != QLatin1String("https"))
    throw ProviderError::serverRejected(kEwsHttpRefusedText);
}

Account newAccount(const std::string& displayName, const std::string& emailAddress, Instant now) {
  Account account;
  account.id = AccountID(Uuid::random());
  account.displayName = displayName;
  account.emailAddress = emailAddress;
  account.providerType = ProviderType::exchangeEws;
  account.authType = AuthType::oauthPkce;
  account.createdAt = now;
  account.updatedAt = now;
  return account;
}

template <typename Writes>
Account store(MailStore& store, Account account, Writes writes) {
  ImapAccountProvisioner::writeNewAccount(store, account.id, [&] {
    store.upsertAccount(account);
    writes();
  });
  return account;
}

}  // namespace

Account addEwsAccount(MailStore& mailStore, const std::string& displayName, const std::string& emailAddress,
                      const ExchangePersistedEndpoints& endpoints, Instant now) {
  refusePlainHttp(endpoints);
  Account account = newAccount(displayName, emailAddress, now);
  ExchangeEwsPersistedConfig config;
  config.emailAddress = emailAddress;
  config.endpoints = endpoints;
  return store(mailStore, account, [&] {
    mailStore.upsertAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws,
                                  encodeEwsConfig(config));
  });
}

Account addEwsAccountMicrosoftOAuth(MailStore& mailStore, const std::string& displayName,
                                    const std::string& emailAddress, const ExchangePersistedEndpoints& endpoints,
                                    const std::string& oauthClientId, const std::string& azureTenant,
                                    const std::string& refreshToken, const std::optional<std::string>& accessTokenCache,
                                    Instant now) {
  const std::string clientId(text::trimmed(oauthClientId));
  if (clientId.empty()) throw ProviderError::serverRejected("Exchange: Azure application (client) ID is required.");
  refusePlainHttp(endpoints);
  const std::string tenant = text::trimmed(azureTenant).empty() ? std::string("common") : azureTenant;
  Account account = newAccount(displayName, emailAddress, now);
  ExchangeEwsPersistedConfig config;
  config.emailAddress = emailAddress;
  config.endpoints = endpoints;
  config.oauthClientId = clientId;
  if (tenant != "common") config.azureTenant = tenant;
  return store(mailStore, account, [&] {
    mailStore.upsertAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws,
                                  encodeEwsConfig(config));
    mailStore.saveAccountSecret(account.id, ExchangeEwsStorage::refreshTokenSecretKey, refreshToken);
    if (accessTokenCache)
      mailStore.saveAccountSecret(account.id, ExchangeEwsStorage::accessTokenSecretKey, *accessTokenCache);
  });
}

}  // namespace tovrin_app::ExchangeKnownEndpointSetup
