/*
 * Joins the host's secrets callback to the context that providers work with, by wrapping its
 * methods in function objects. Each wrapper holds a share of the callback, so it lives as long as
 * any copy of the context needs it. EWS requests also travel through the host, and its error texts
 * are sorted into provider errors on the way back.
 */
#include "tovrin_ffi/provider_context.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/outcome.hpp"

namespace tovrin_ffi::provider_context {

namespace pc = tovrin_providers_common;
using tovrin_domain::ProviderError;

pc::ProviderContext build_provider_context(tovrin_domain::AccountId account_id,
                                           std::shared_ptr<pc::AccountSecretsCallback> callback) {
  pc::ProviderContext context;
  context.secret_loader = [cb = callback](const std::string& key) { return cb->load_secret(std::string(key)); };
  context.config_loader = [cb = callback](const std::string& key) { return cb->load_config(std::string(key)); };
  context.account_id = account_id;
  // Asked once, while the context is built. A log switched on later shows up only in contexts
  // built after that.
  if (callback->connection_log_enabled())
    context.connection_log = [cb = callback](std::string_view channel, std::string_view line) {
      cb->connection_log(std::string(channel), std::string(line));
    };
  // The last use of the callback, so its pointer is moved. Code placed after this line must not
  // use it, as it is then empty.
  context.ews_poster = [cb = std::move(callback)](const std::string& endpoint, const std::string& soap_action,
                                                  const std::string& envelope_xml, const std::string& authorization) {
    return apple_ews_http_post(*cb, endpoint, soap_action, envelope_xml, authorization);
  };
  // No ActiveSync poster and no bearer poster: see the header.
  return context;
}

std::string apple_ews_http_post(pc::AccountSecretsCallback& callback, const std::string& endpoint,
                                const std::string& soap_action, const std::string& envelope_xml,
                                const std::string& authorization) {
  try {
    return callback.ews_http_post(endpoint, soap_action, envelope_xml, authorization);
  } catch (const pc::EwsHttpBridgeError& e) {
    // The host's own words for a connection that could not be made, compared whole (a server's
    // words come with a status in front; a fault of exactly these words only waits longer).
    if (std::string_view(e.what()) == pc::kUnreachableText) throw pc::Unreachable(ProviderError::network_timeout());
    // Lowercased so that the host's capitals do not matter. The timeout is tested before TLS: "TLS
    // handshake timed out" holds both marks and becomes a network timeout.
    const std::string lowered = tovrin_domain::ascii_lower(e.what());
    if (lowered.find("timed out") != std::string::npos) throw ProviderError::network_timeout();
    if (lowered.find("secure connection to the server failed") != std::string::npos ||
        lowered.find("tls") != std::string::npos)
      throw ProviderError::tls_failed();
    // Whatever matched nothing above is passed on in its original spelling, not the lowercased
    // copy.
    throw ProviderError::server_rejected(e.what());
  }
}

}  // namespace tovrin_ffi::provider_context
