/*
 * Starts one local TLS server for the test program and points the Graph client at it. The
 * environment has to be set up before a test runs, because the tests and GraphTest use the shared
 * server pointer without a check. Contexts built here supply secrets from a map and no
 * configuration, and error_of() turns an expected ProviderError into a value.
 */
#pragma once
// One TLS fixture server per test program, standing in for the Graph service.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace graph_test {

// Null outside the span between SetUp and TearDown.
inline tovrin_test::HttpFixtureServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    server = new tovrin_test::HttpFixtureServer();
    tovrin_providers_common::net::set_ca_file(server->ca_file());
    tovrin_providers_common::net::set_service_base_url(tovrin_providers_common::net::Service::Graph,
                                                       server->base_url() + "/v1.0");
    // Waits return at once, so retry delays cost no test time.
    tovrin_providers_common::set_default_sleeper([](std::chrono::duration<double>) {});
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};

inline tovrin_providers_common::ProviderContext context_with(std::map<std::string, std::string> secrets) {
  tovrin_providers_common::ProviderContext ctx;
  ctx.secret_loader = [secrets](const std::string& key) -> std::optional<std::string> {
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  };
  ctx.config_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.account_id = tovrin_domain::AccountId::parse("6f1c2a1e-3b4d-4c5e-8f60-7a8b9c0d1e2f");
  return ctx;
}

inline tovrin_providers_common::ProviderContext graph_context() { return context_with({{"graph_access", "G1"}}); }

// Other exception types pass through. Without a throw the test is marked failed, and the
// placeholder lets the caller's checks go on.
template <class F>
tovrin_domain::ProviderError error_of(F&& f) {
  try {
    f();
  } catch (const tovrin_domain::ProviderError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return tovrin_domain::ProviderError::unknown("none");
}

class GraphTest : public ::testing::Test {
protected:
  void SetUp() override { server->reset(); }
};

}  // namespace graph_test
