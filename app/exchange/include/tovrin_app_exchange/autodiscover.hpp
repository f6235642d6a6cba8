#pragma once
// Finds an Exchange mailbox's EWS endpoint from its address: the JSON autodiscover service
// first, then POX and SOAP (GetUserSettings, through ExchangeSOAPAutodiscover) attempts
// interleaved host by host. Blocking: runs on
// the core pool, never the GUI thread; requests run one after another on the shared network
// thread, each with its own time-out, and the whole discovery can be cancelled.
//
// Credentials are sent only where they are needed: every request goes out without them, and
// Basic (or a bearer token) is added only after the server answers 401 with a challenge for it,
// only over https, and only to hosts of the mailbox's own domain (or the host the user named).
// A redirect to another origin is followed only when the user approves it.

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tovrin_app_accounts/seams.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"
#include "tovrin_app_exchange/soap_autodiscover.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

class ExchangeAutodiscoverService final : public ExchangeAutodiscover {
 public:
  explicit ExchangeAutodiscoverService(AutodiscoverOptions options = {});

  // The seam of account management: the endpoints JSON of a discovery with Basic credentials.
  std::string discoverEndpointsJson(const std::string& email, const std::string& username, const std::string& password,
                                    const std::optional<std::string>& overrideDomain) override;

  // Throws ProviderError (parseFailed, serverRejected, authFailed) or the last recorded error.
  ExchangePersistedEndpoints discover(const std::string& email, const std::optional<std::string>& bearerToken,
                                      const std::optional<std::string>& basicUsername,
                                      const std::optional<std::string>& basicPassword,
                                      const std::optional<std::string>& overrideDomain);

  // Pure readers of the answers.
  static ExchangePersistedEndpoints parseJSON(const QByteArray& body, const std::string& email);
  static ExchangePersistedEndpoints parsePOX(const QByteArray& body, const std::string& email);
  static std::string buildPOXRequest(const std::string& email);

 private:
  AutodiscoverOptions options_;
};

}  // namespace tovrin_app
