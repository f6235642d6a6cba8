/*
 * Checks the text shown to users for provider failures and that the exception carries it through
 * what(). Some kinds have a fixed sentence and others pass their message on, while a rejected
 * request whose message signals lost sync state gets the shared expired text instead.
 */
#include "tovrin_domain/provider_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin_domain {
namespace {

const std::string kExpired(kExpiredSyncText);

struct DescriptionCase {
  ProviderError error;
  std::string text;
};

TEST(ProviderError, UserFacingDescriptions) {
  // In this table only server_rejected turns into the expired text, on a plain substring match:
  // HTTP 410 needs its space, HTTP 4100 matches as well, and SyncStateNotFound must match in case.
  // The same words under parse_failed or unknown pass through unchanged.
  const DescriptionCase table[] = {
      {ProviderError::auth_failed(), "Sign in failed or expired. Reconnect this account in Settings."},
      // A refused login, not a missing secret: the server's own words follow when it gave some.
      {ProviderError::login_refused("Authentication failed."),
       R"(The server refused the user name or password. The server said: "Authentication failed.")"},
      {ProviderError::login_refused(""), "The server refused the user name or password."},
      {ProviderError::tls_failed(), "Secure connection to the server failed."},
      {ProviderError::network_timeout(), "The request timed out."},
      {ProviderError::server_rejected("HTTP 500: boom"), "HTTP 500: boom"},
      {ProviderError::server_rejected("reply {\"code\":\"SyncStateNotFound\"} tail"), kExpired},
      {ProviderError::server_rejected("code syncstatenotfound"), "code syncstatenotfound"},
      {ProviderError::server_rejected("failed with HTTP 410"), kExpired},
      {ProviderError::server_rejected("failed with HTTP 4100"), kExpired},
      {ProviderError::server_rejected("failed with HTTP410"), "failed with HTTP410"},
      {ProviderError::server_rejected(""), ""},
      {ProviderError::parse_failed("SyncStateNotFound"), "SyncStateNotFound"},
      {ProviderError::unknown("HTTP 410"), "HTTP 410"},
      {ProviderError::capability_mismatch(""), ""},
      {ProviderError::capability_mismatch("Server search not supported for this mail provider"),
       "Server search not supported for this mail provider"},
  };
  for (const auto& c : table) {
    EXPECT_EQ(c.error.user_facing_description(), c.text);
    EXPECT_EQ(std::string(c.error.what()), c.text);
  }
  // The table compares against the constant itself and would not notice an edit to it, so its
  // length is pinned here.
  EXPECT_EQ(kExpired.size(), 107u);
}

TEST(ProviderError, CarriesCaseAndMessageAndThrows) {
  const auto e = ProviderError::capability_mismatch("no search");
  EXPECT_EQ(e.kind(), ProviderError::Kind::CapabilityMismatch);
  EXPECT_EQ(e.message(), "no search");
  // Catching as std::exception must still reach the user-facing text, not the raw message that was
  // passed in.
  try {
    throw ProviderError::server_rejected("HTTP 410 Gone");
  } catch (const std::exception& caught) {
    EXPECT_EQ(std::string(caught.what()), kExpired);
  }
  const ProviderError copy = e;
  EXPECT_STREQ(copy.what(), "no search");
}

}  // namespace
}  // namespace tovrin_domain
