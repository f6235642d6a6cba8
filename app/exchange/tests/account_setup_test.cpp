/*
 * Checks what adding an Exchange account with known endpoints leaves in the store: the account,
 * its configuration and its tokens. Each test uses a fresh store fixture and reads the results
 * back through the store and the secrets, so the stored form is tested and not only the returned
 * account.
 */
#include "tovrin_app_exchange/account_setup.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tovrin_app/provider_error.hpp"

using namespace tovrin_app;
namespace Setup = ExchangeKnownEndpointSetup;

namespace {

ExchangePersistedEndpoints endpoints(const std::string& url) {
  ExchangePersistedEndpoints e;
  e.email = "ann@contoso.test";
  e.ewsUrl = url;
  e.autodiscoverSource = ExchangeAutodiscoverSource::json;
  return e;
}

}  // namespace

// The client id is stored trimmed, while a tenant that is not blank keeps its spaces.
TEST(KnownEndpointSetup, MicrosoftSignInStoresConfigurationAndTokens) {
  adapters_test::StoreFixture f;
  const auto a = Setup::addEwsAccountMicrosoftOAuth(*f.store, "Ann", "ann@contoso.test",
                                                    endpoints("https://outlook.test/EWS/Exchange.asmx"), "  client  ",
                                                    " tenant ", "refresh", std::nullopt, adapters_test::at(5));
  EXPECT_EQ(a.authType, AuthType::oauthPkce);
  ASSERT_EQ(f.store->listAccounts().size(), 1u);
  EXPECT_EQ(f.store->listAccounts().front(), a);
  const auto config = decodeEwsConfig(f.store->loadAccountConfig(a.id, "ews")->configJSON);
  EXPECT_EQ(config.oauthClientId, "client");
  EXPECT_EQ(config.azureTenant, " tenant ");
  EXPECT_EQ(config.endpoints.autodiscoverSource, ExchangeAutodiscoverSource::json);
  EXPECT_EQ(f.secrets->load(a.id, "ews_refresh"), "refresh");
  // No access token was passed, so none may be stored; the second account passes one and finds it.
  EXPECT_EQ(f.secrets->load(a.id, "ews_access"), std::nullopt);

  // A tenant of spaces only is stored as none.
  const auto common = Setup::addEwsAccountMicrosoftOAuth(*f.store, "Ann", "ann@contoso.test",
                                                         endpoints("https://outlook.test/EWS/Exchange.asmx"), "c", "  ",
                                                         "r", "access", adapters_test::at(6));
  EXPECT_EQ(decodeEwsConfig(f.store->loadAccountConfig(common.id, "ews")->configJSON).azureTenant, std::nullopt);
  EXPECT_EQ(f.secrets->load(common.id, "ews_access"), "access");
}

// Covers a blank client id and an http address, the latter with and without Microsoft sign-in.
// Each must throw before anything is written.
TEST(KnownEndpointSetup, RefusedInputStoresNothing) {
  adapters_test::StoreFixture f;
  const std::vector<std::function<void()>> refused = {
      [&] {
        Setup::addEwsAccountMicrosoftOAuth(*f.store, "Ann", "a@b", endpoints("https://h/EWS/Exchange.asmx"), "  ", "t",
                                           "r", std::nullopt, adapters_test::at(1));
      },
      [&] {
        Setup::addEwsAccountMicrosoftOAuth(*f.store, "Ann", "a@b", endpoints("http://h/EWS/Exchange.asmx"), "c", "t",
                                           "r", std::nullopt, adapters_test::at(1));
      },
      [&] {
        Setup::addEwsAccount(*f.store, "Ann", "a@b", endpoints("http://h/EWS/Exchange.asmx"), adapters_test::at(1));
      },
  };
  // The account list is checked once after all three calls, so an account left by any of them
  // fails the test.
  for (const auto& call : refused) EXPECT_THROW(call(), ProviderError);
  EXPECT_TRUE(f.store->listAccounts().empty());
  const auto plain =
      Setup::addEwsAccount(*f.store, "Ann", "a@b", endpoints("https://h/EWS/Exchange.asmx"), adapters_test::at(2));
  // A plain account added over https stores no secret and no client id, which shows that the
  // refusals above come from the input and not from the setup.
  EXPECT_EQ(f.secrets->size(), 0u);
  EXPECT_EQ(decodeEwsConfig(f.store->loadAccountConfig(plain.id, "ews")->configJSON).oauthClientId, std::nullopt);
}
