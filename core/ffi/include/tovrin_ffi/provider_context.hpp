#pragma once
// The provider context every provider of the core interface is built from: the account's
// secrets and configuration come from the application's callback, Exchange SOAP requests
// go through the application's HTTP stack. ActiveSync has no transport, and bearer-token
// REST requests go out through the core's own HTTP client, never through the callback.

#include <memory>
#include <string>

#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_common/callbacks.hpp"
#include "tovrin_providers_common/context.hpp"

namespace tovrin_ffi::provider_context {

// Never fails. Asks the callback only whether the account wants its connection logged (the
// log function is installed only then); each installed function holds its own reference to the
// callback.
tovrin_providers_common::ProviderContext build_provider_context(
    tovrin_domain::AccountId account_id, std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> callback);

// One Exchange SOAP request through the application. Its declared failure becomes a
// ProviderError: an unreachable server for exactly the text of one (no connection made),
// NetworkTimeout for a text naming "timed out", TlsFailed for one naming
// "secure connection to the server failed" or "tls" (ASCII case ignored), otherwise
// ServerRejected with the application's text.
std::string apple_ews_http_post(tovrin_providers_common::AccountSecretsCallback& callback, const std::string& endpoint,
                                const std::string& soap_action, const std::string& envelope_xml,
                                const std::string& authorization);

}  // namespace tovrin_ffi::provider_context
