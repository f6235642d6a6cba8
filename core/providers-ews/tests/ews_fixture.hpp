#pragma once
// Shared pieces of the EWS provider tests: the TLS fixture server, accounts, reply envelopes
// and a well-formedness check of every request body.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/provider_error_matchers.hpp"

namespace ews_test {

using Kind = tovrin_domain::ProviderError::Kind;

// The process's one fixture server (started by a gtest Environment).
tovrin_test::HttpFixtureServer& server();

using tovrin_test::fails_with;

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

// Scripted EWS replies by operation (the SOAPAction's last part). Unscripted operations get
// a 500 with a SOAP fault naming them. Every request body is checked to be well-formed XML.
class Script {
public:
  using Handler = std::function<tovrin_test::Reply(const tovrin_test::RecordedRequest&)>;
  Script();
  ~Script();
  // A 200 reply: the envelope around `body`.
  void reply(const std::string& operation, const std::string& body);
  void reply(const std::string& operation, tovrin_test::Reply reply);
  // Answers every further request of the operation.
  void handle(const std::string& operation, Handler handler);

  std::vector<std::string> operations() const;
  std::vector<tovrin_test::RecordedRequest> requests(const std::string& operation) const;
  // The parsed body element of the n-th request of the operation; its nodes stay valid for
  // the script's lifetime.
  ParsedRequest parsed(const std::string& operation, std::size_t n = 0) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// A response message of the given operation with ResponseClass Success and the content.
std::string success(const std::string& operation, const std::string& content);
std::string failure(const std::string& operation, const std::string& code, const std::string& text);

std::string operation_of(const tovrin_test::RecordedRequest& request);

}  // namespace ews_test
