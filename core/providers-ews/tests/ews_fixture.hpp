#pragma once
// Shared pieces of the EWS provider tests: the TLS fixture server, accounts, reply envelopes
// and a well-formedness check of every request body.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace ews_test {

using Kind = tovrin_domain::ProviderError::Kind;

// The process's one fixture server (started by a gtest Environment).
tovrin_test::HttpFixtureServer& server();

template <class F>
::testing::AssertionResult fails_with(F&& f, Kind kind, const std::string& message = {}) {
  try {
    f();
  } catch (const tovrin_domain::ProviderError& e) {
    if (e.kind() != kind) {
      return ::testing::AssertionFailure() << "wrong case " << static_cast<int>(e.kind()) << " (" << e.message() << ")";
    }
    if (e.message() != message) return ::testing::AssertionFailure() << "message was: " << e.message();
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no error";
}

// An account whose configuration and secrets are plain maps.
struct Account {
  std::map<std::string, std::string> config;
  std::map<std::string, std::string> secrets;
  tovrin_domain::AccountId id = tovrin_domain::AccountId::create();

  // An account on the fixture server with basic credentials.
  static Account on_fixture();
  tovrin_providers_common::ProviderContext context() const;
};

std::string endpoint_url();

// A reply envelope around the given body content.
std::string envelope(const std::string& body);

// The body element of a request envelope, parsed; fails the test when the envelope is not
// well-formed XML.
struct ParsedRequest {
  std::shared_ptr<pugi::xml_document> doc;
  pugi::xml_node body;  // the one child of soap:Body
};
ParsedRequest parse_request(const std::string& envelope_text);

// The body text of the request envelope (what sits between the Body tags, one leading line
// of four blanks removed).
std::string body_text(const std::string& envelope_text);

}  // namespace ews_test
