#pragma once
// Who an EWS request speaks as, where it goes, and the one road every request takes.
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/soap.hpp"

namespace tovrin_providers_ews::ews::auth {

using tovrin_providers_common::ProviderContext;
using tovrin_providers_common::soap::EwsAuthentication;
using tovrin_providers_common::soap::EwsBasic;
using tovrin_providers_common::soap::EwsBearer;

// The password secrets of an EWS account, in the order they are tried. Secrets of other
// services are never used for EWS.
inline constexpr std::string_view kPasswordSecretKeys[] = {"ews_password", "ews_basic_password"};
inline constexpr std::string_view kAccessTokenSecretKey = "ews_access";

// The "ews" value as every EWS module reads it when it is not an Exchange settings document.
struct EwsConfig {
  std::optional<std::string> ews_url;
  std::optional<std::string> username;
};
struct EwsOAuthHint {
  std::optional<std::string> oauth_client_id;
};
// Throw tovrin_wire::JsonError.
EwsConfig read_ews_config(std::string_view json);
EwsOAuthHint read_oauth_hint(std::string_view json);

// Bearer when the account signs in with OAuth, else Basic. Read afresh for every request;
// ProviderError (AuthFailed for missing secrets or user name).
EwsAuthentication resolve_ews_auth(const ProviderContext& context);

// The endpoint from the "ews" value: the Exchange settings forms, else EwsConfig's ewsUrl.
// ProviderError::ParseFailed on failure.
std::string resolve_endpoint(const ProviderContext& context);

}  // namespace tovrin_providers_ews::ews::auth

namespace tovrin_providers_ews::ews {

// What every EWS operations object holds: endpoint, account context and SOAP client.
class EwsTransport {
public:
  // Reads the endpoint from the context; ProviderError on failure.
  explicit EwsTransport(tovrin_providers_common::ProviderContext context);

  const std::string& endpoint() const { return endpoint_; }
  const tovrin_providers_common::ProviderContext& context() const { return context_; }
  auth::EwsAuthentication auth() const { return auth::resolve_ews_auth(context_); }

  // Posts one operation (bare name, e.g. "FindItem") with its already escaped body element;
  // the checked reply text, or ProviderError. Credentials are resolved first: when that fails
  // nothing is sent and no request slot is taken.
  std::string soap_send(std::string_view operation, std::string_view body) const;

private:
  std::string endpoint_;
  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::soap::EwsSoapClient client_;
};

}  // namespace tovrin_providers_ews::ews
