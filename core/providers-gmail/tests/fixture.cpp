/*
 * Connects the test program to its fixture server and builds the contexts the tests sign in with.
 * Registration happens during static initialization; the setup callback then points the Gmail,
 * Calendar and People addresses at the server. The path helpers repeat the prefixes of those
 * addresses, so the two must be changed together.
 */
#include "fixture.hpp"

#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_test/fixture_environment.hpp"

namespace gmail_test {

namespace net = tovrin_providers_common::net;

namespace {

// Null until the test environment sets it, so server() must not be called from static
// initializers.
tovrin_test::HttpFixtureServer* g_server = nullptr;

// The variable exists for the side effect of its initializer, which registers the server before
// main runs.
[[maybe_unused]] auto* const kEnv = tovrin_test::addFixtureServer(g_server, [](tovrin_test::HttpFixtureServer& s) {
  net::set_ca_file(s.ca_file());
  net::set_service_base_url(net::Service::Gmail, s.base_url() + "/gmail/v1");
  net::set_service_base_url(net::Service::GoogleCalendar, s.base_url() + "/calendar/v3");
  net::set_service_base_url(net::Service::GooglePeople, s.base_url() + "/v1");
  // Throttled requests repeat at once.
  tovrin_providers_common::set_default_sleeper([](std::chrono::duration<double>) {});
});

}  // namespace

tovrin_test::HttpFixtureServer& server() { return *g_server; }

std::string at(const std::string& path) { return "/gmail/v1/users/me" + path; }
std::string cal(const std::string& path) { return "/calendar/v3" + path; }
std::string people(const std::string& path) { return "/v1" + path; }

tovrin_providers_common::ProviderContext context_with(std::map<std::string, std::string> secrets) {
  tovrin_providers_common::ProviderContext ctx;
  // The map is captured by value, so the loader outlives the argument. An unknown key gives no
  // value, while a key stored with "" gives an empty string.
  ctx.secret_loader = [secrets](const std::string& key) -> std::optional<std::string> {
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  };
  ctx.config_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // Each context gets a new account id.
  ctx.account_id = tovrin_domain::AccountId::create();
  return ctx;
}

tovrin_providers_common::ProviderContext signed_in() { return context_with({{"gmail_access", "tok"}}); }

tovrin_providers_common::ProviderContext with_config(tovrin_providers_common::ProviderContext ctx,
                                                     std::map<std::string, std::string> config) {
  // Replaces the configuration loader and nothing else; account id and secrets carry over from the
  // given context.
  ctx.config_loader = [config](const std::string& key) -> std::optional<std::string> {
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    return it->second;
  };
  return ctx;
}

}  // namespace gmail_test
