#pragma once
// One HTTPS fixture server per test program, standing in for the Gmail service.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace gmail_test {

using Kind = tovrin_domain::ProviderError::Kind;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

tovrin_test::HttpFixtureServer& server();
// "/gmail/v1/users/me" + path: the path the fixture sees for a Gmail resource.
std::string at(const std::string& path);
// "/calendar/v3" + path and "/v1" + path: what the fixture sees for Calendar and People resources.
std::string cal(const std::string& path);
std::string people(const std::string& path);

tovrin_providers_common::ProviderContext context_with(std::map<std::string, std::string> secrets);
tovrin_providers_common::ProviderContext signed_in();  // "gmail_access" = "tok"
// The context with a configuration loader answering from `config`.
tovrin_providers_common::ProviderContext with_config(tovrin_providers_common::ProviderContext ctx,
                                                     std::map<std::string, std::string> config);

// Runs f and expects a ProviderError of the given case and message.
template <class F>
::testing::AssertionResult fails_with(F&& f, Kind kind, const std::string& message = {}) {
  try {
    f();
  } catch (const tovrin_domain::ProviderError& e) {
    if (e.kind() != kind) {
      return ::testing::AssertionFailure() << "wrong case " << static_cast<int>(e.kind()) << " (" << e.what() << ")";
    }
    if (e.message() != message) return ::testing::AssertionFailure() << "message was: " << e.message();
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no error";
}

class GmailServerTest : public ::testing::Test {
protected:
  void SetUp() override { server().reset(); }
};

}  // namespace gmail_test
