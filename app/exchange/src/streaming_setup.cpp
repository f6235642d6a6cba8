/*
 * Builds the streaming transport for an account from its stored configuration, or returns null
 * when the account cannot stream. The checks run from the account type through the stored row and
 * its decoding to the endpoint, and then choose a bearer or a basic credential source. The
 * transport gets functions rather than fixed credentials, so each authentication asks for the
 * current token or password.
 */
#include "tovrin_app_exchange/streaming_setup.hpp"

#include "tovrin_app_adapters/login_refusals.hpp"

#include "tovrin_app/text.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"

namespace tovrin_app {

std::shared_ptr<EwsStreamingTransport> makeEwsStreamingTransport(MailStore& store,
                                                                 std::shared_ptr<AccountSecretStore> secrets,
                                                                 const Account& account,
                                                                 ExchangeOnlineBearer bearerToken,
                                                                 EwsStreamingTransport::ConnectionLog connectionLog) {
  if (account.providerType != ProviderType::exchangeEws) return nullptr;
  const auto row = store.loadAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey);
  // The row's own type must match too, since its JSON is decoded as an EWS configuration.
  if (!row || row->providerType != ProviderType::exchangeEws) return nullptr;
  ExchangeEwsPersistedConfig config;
  try {
    config = decodeEwsConfig(row->configJSON);
  } catch (const std::exception&) {
    return nullptr;
  }
  const auto endpoint = config.endpoints.resolvedEwsMailEndpointURL();
  // Both credential kinds travel with the requests, so an endpoint with another scheme than https
  // gets no transport.
  if (!endpoint || endpoint->scheme().toLower() != QLatin1String("https")) return nullptr;

  EwsStreamingTransport::CredentialSource credentials;
  if (config.oauthClientId) {
    if (!bearerToken) return nullptr;
    // No tenant stored means the common one.
    credentials.bearerToken = [bearerToken = std::move(bearerToken), client = *config.oauthClientId,
                               tenant = config.azureTenant.value_or("common")] { return bearerToken(client, tenant); };
  } else {
    if (!secrets) return nullptr;
    const std::string configured(text::trimmed(config.basicUsername.value_or("")));
    // The user name is settled here: a blank configured one, such as "  ", falls back to the
    // account's address.
    const std::string user = configured.empty() ? std::string(text::trimmed(account.emailAddress)) : configured;
    credentials.basic = [secrets, id = account.id, user]() -> std::optional<std::pair<std::string, std::string>> {
      // Loaded on each call, so a newly saved password is used without building a new transport.
      // An empty result makes the transport report failed authentication.
      auto password = secrets->load(id, ExchangeEwsStorage::basicPasswordSecretKey);
      if (!password || password->empty()) return std::nullopt;
      // A password the server refused is not sent again until the person saves it again.
      if (LoginRefusals::refusal(id, ExchangeEwsStorage::basicPasswordSecretKey, *password)) return std::nullopt;
      return std::pair(user, *password);
    };
  }
  return std::make_shared<EwsStreamingTransport>(account.id, *endpoint, std::move(credentials),
                                                 std::move(connectionLog));
}

}  // namespace tovrin_app
