// The contact and directory adapters under the real core's sessions, against the HTTPS fixture
// server standing in for Microsoft Graph and Google People: what each operation asks the service
// and what comes back, for the provider's own account whatever account id is passed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_test/fixture_environment.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace tovrin_app;
using tovrin_test::Reply;

namespace {

// Null until the fixture environment provides the server. SetUp and the tests use it unchecked, so
// nothing may touch it during static initialization.
tovrin_test::HttpFixtureServer* server = nullptr;

// Initialized before main, which registers the fixture in time for the test run. The callback
// needs the server's own address and certificate file, and the final 1 in each setenv overwrites a
// value inherited from the shell.
const auto* const environment = tovrin_test::addFixtureServer(server, [](tovrin_test::HttpFixtureServer& s) {
  ::setenv("TOVRIN_CA_FILE", s.ca_file().c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_GRAPH", (s.base_url() + "/v1.0").c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_GOOGLE_PEOPLE", (s.base_url() + "/people/v1").c_str(), 1);
});

Account accountOf(int n, ProviderType type) {
  Account a;
  // n must be a single digit: 3 gives 00000003-0000-4000-8000-000000000003, while 12 would make
  // the first group nine characters long and the last one thirteen. The parse result is
  // dereferenced unchecked.
  a.id = AccountID(*Uuid::parse("0000000" + std::to_string(n) + "-0000-4000-8000-00000000000" + std::to_string(n)));
  a.providerType = type;
  a.displayName = "Account " + std::to_string(n);
  a.emailAddress = "me" + std::to_string(n) + "@example.test";
  return a;
}

// Signed in with "token-<n>" for both services; no store.
std::shared_ptr<CoreAccountSecretsBridge> signedIn(const Account& a) {
  // The token contains the id the bridge passes in, so a check of the Authorization header also
  // proves which account the request was signed for.
  auto token = [](const AccountID& id) { return "token-" + id.uuidString(); };
  // With no store, a setting that is not preloaded reads as absent, which is why the email address
  // is given here.
  return std::make_shared<CoreAccountSecretsBridge>(a.id, nullptr, token, token, std::map<std::string, std::string>{},
                                                    std::map<std::string, std::string>{{"email", a.emailAddress}});
}

// Keeps the order of the contacts, so the comparisons check order as well as content.
std::vector<std::string> names(const std::vector<Contact>& contacts) {
  std::vector<std::string> out;
  for (const auto& c : contacts) out.push_back(c.displayName);
  return out;
}

std::size_t requestsTo(const std::string& path) {
  std::size_t n = 0;
  // The comparison adds 0 or 1 and looks at the path alone, whatever the query. The request log
  // may hold earlier calls, so tests compare a count from before with one from after.
  for (const auto& r : server->requests()) n += r.path == path;
  return n;
}

class ContactProvidersTest : public ::testing::Test {
 protected:
  // Runs before each test and registers the standard replies again, so a reply that one test
  // overrides does not carry over to the next.
  void SetUp() override {
    // The second contact has no given name, surname or phone, so a sync that returns both shows
    // that these fields may be missing.
    server->on("GET", "/v1.0/me/contacts",
               Reply::json(R"({"value":[)"
                           R"({"id":"c1","displayName":"Ann Lee","givenName":"Ann","surname":"Lee",)"
                           R"("emailAddresses":[{"address":"ann@example.test"}],"mobilePhone":"+1 555"},)"
                           R"({"id":"c2","displayName":"Bob Stone",)"
                           R"("emailAddresses":[{"address":"bob@example.test"}]}]})"));
    server->on("GET", "/v1.0/me/people",
               Reply::json(R"({"value":[{"id":"p1","displayName":"Cleo Wu","scoredEmailAddresses":)"
                           R"([{"address":"cleo@corp.example.test"}]}]})"));
    server->on("GET", "/people/v1/people/me/connections",
               Reply::json(R"({"connections":[{"resourceName":"people/g1","names":[{"displayName":"Dora Moss",)"
                           R"("givenName":"Dora","familyName":"Moss"}],)"
                           R"("emailAddresses":[{"value":"dora@example.test"}]}]})"));
    server->on("GET", "/people/v1/people:searchDirectoryPeople",
               Reply::json(R"({"people":[{"resourceName":"people/d1","names":[{"displayName":"Eli Park"}],)"
                           R"("emailAddresses":[{"value":"eli@corp.example.test"}]}]})"));
  }
};

}  // namespace

TEST_F(ContactProvidersTest, MicrosoftContactsSyncAndSearchTheAccountsOwnContacts) {
  const Account graph = accountOf(1, ProviderType::microsoftGraph);
  const Account other = accountOf(2, ProviderType::gmail);
  // The provider is bound to the graph account here; the ids passed to its methods below are
  // deliberately of both kinds.
  CoreContactProvider provider(graph, signedIn(graph));

  // Another account's id changes nothing: the session was made for this account.
  const auto synced = provider.syncContacts(other.id, std::nullopt);
  EXPECT_EQ(names(synced.contacts), (std::vector<std::string>{"Ann Lee", "Bob Stone"}));
  // ASSERT stops the test on a wrong size, before the lines below index the list.
  ASSERT_EQ(synced.contacts.size(), 2u);
  // The contacts belong to the account of the session although other.id was passed in.
  EXPECT_EQ(synced.contacts[0].accountId, graph.id);
  EXPECT_EQ(synced.contacts[0].providerContactId, "c1");
  EXPECT_EQ(synced.contacts[0].emails, std::vector<std::string>{"ann@example.test"});
  EXPECT_FALSE(synced.nextSyncToken);  // the service lists everything each time
  // The latest request has to be read before the next provider call adds its own to the log.
  const auto request = server->requests().back();
  EXPECT_EQ(request.path, "/v1.0/me/contacts");
  EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer token-" + graph.id.uuidString()));

  // A token of an earlier sync is accepted; the listing is whole again.
  EXPECT_EQ(provider.syncContacts(graph.id, SyncToken{"earlier"}).contacts.size(), 2u);

  // The fixture's reply is fixed and lists both contacts whatever the query, so the single hit
  // shows that the results are narrowed after they arrive.
  EXPECT_EQ(names(provider.searchContacts(other.id, "stone")), std::vector<std::string>{"Bob Stone"});
  // Taken after the search for "stone", so that only a request caused by the blank search could
  // change the count.
  const std::size_t before = requestsTo("/v1.0/me/contacts");
  EXPECT_TRUE(provider.searchContacts(graph.id, "").empty());
  EXPECT_EQ(requestsTo("/v1.0/me/contacts"), before);  // a blank search asks nothing
}

TEST_F(ContactProvidersTest, GoogleContactsSyncFromPeopleAndSearchLocallyOnly) {
  const Account gmail = accountOf(3, ProviderType::gmail);
  CoreContactProvider provider(gmail, signedIn(gmail));
  const auto synced = provider.syncContacts(gmail.id, std::nullopt);
  ASSERT_EQ(names(synced.contacts), std::vector<std::string>{"Dora Moss"});
  EXPECT_EQ(synced.contacts[0].accountId, gmail.id);
  EXPECT_EQ(synced.contacts[0].givenName, std::optional<std::string>("Dora"));
  EXPECT_FALSE(synced.nextSyncToken);
  EXPECT_EQ(server->requests().back().path, "/people/v1/people/me/connections");
  // Google has no search of the account's own contacts: the stored ones are searched instead.
  const std::size_t before = server->request_count();
  // The term matches the contact synced above, so the empty result shows that the provider does
  // not search what it has just returned. The total request count then rules out a call on any
  // path.
  EXPECT_TRUE(provider.searchContacts(gmail.id, "dora").empty());
  EXPECT_EQ(server->request_count(), before);
}

TEST_F(ContactProvidersTest, DirectorySearchAsksEachOrganisationsDirectory) {
  // Each row pairs a service with the path it must ask and the one name that only this path's
  // reply contains, so a hit from the wrong endpoint fails.
  struct Case {
    ProviderType type;
    const char* path;
    const char* found;
  } cases[] = {
      {ProviderType::microsoftGraph, "/v1.0/me/people", "Cleo Wu"},
      {ProviderType::gmail, "/people/v1/people:searchDirectoryPeople", "Eli Park"},
  };
  // The cases use accounts 4 and 5, so each has its own id and thus its own bearer token.
  int n = 4;
  for (const auto& c : cases) {
    const Account a = accountOf(n++, c.type);
    CoreDirectoryProvider provider(a, signedIn(a));
    const auto hits = provider.searchDirectory("corp");
    EXPECT_EQ(names(hits), std::vector<std::string>{c.found}) << c.path;
    const auto request = server->requests().back();
    EXPECT_EQ(request.path, c.path);
    // The fixture would return the same hit for any term, so the query itself is checked to prove
    // that the term was sent.
    EXPECT_NE(request.query.find("corp"), std::string::npos) << request.query;
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer token-" + a.id.uuidString()));
    // Too short to search: answered without asking.
    const std::size_t before = server->request_count();
    EXPECT_TRUE(provider.searchDirectory("").empty());
    EXPECT_EQ(server->request_count(), before) << c.path;
  }
}

TEST_F(ContactProvidersTest, AServiceRefusalIsThrownAndNothingIsHalfReturned) {
  const Account graph = accountOf(6, ProviderType::microsoftGraph);
  // Registered after SetUp, so it takes the place of the normal contact list for this test. The
  // 403 must surface as an exception, not as an empty list.
  server->on("GET", "/v1.0/me/contacts", Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403));
  CoreContactProvider provider(graph, signedIn(graph));
  EXPECT_THROW(provider.syncContacts(graph.id, std::nullopt), std::exception);
  // Takes the place of the 403 with a successful reply whose only contact has no id. The sync must
  // throw here too, neither skipping the entry nor returning a contact without an id.
  server->on("GET", "/v1.0/me/contacts", Reply::json(R"({"value":[{"displayName":"No id"}]})"));
  EXPECT_THROW(provider.syncContacts(graph.id, std::nullopt), std::exception);
}
