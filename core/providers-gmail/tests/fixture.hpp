#pragma once
// One HTTPS fixture server per test program, standing in for the Gmail service.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/provider_error_matchers.hpp"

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

using tovrin_test::fails_with;

class GmailServerTest : public ::testing::Test {
protected:
  void SetUp() override { server().reset(); }
};

}  // namespace gmail_test
