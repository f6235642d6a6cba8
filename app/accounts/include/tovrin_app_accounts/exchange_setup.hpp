#pragma once
// On-premises Exchange accounts signed in with a user name and password: the input checks, the
// server host typed by the user, and the staged add (the account stored with its "ews"
// configuration and password but no endpoints yet; autodiscover fills them in later). Blocking
// store work: run on the core pool.

#include <optional>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"

namespace tovrin_app::ExchangeServerHost {

// What a person typed as a server, as a host: trimmed, a leading "https://" or "http://" (any
// letter case) dropped, and only what comes before the first "/" kept. Letter case and a ":port"
// stay as typed; empty when nothing is left.
std::string normalized(std::string_view typed);

}  // namespace tovrin_app::ExchangeServerHost

namespace tovrin_app::ExchangeAccountSetup {

struct ValidatedInputs {
  std::string email;
  std::string effectiveUsername;
  std::string password;
  std::optional<std::string> hostOverride;
  std::string manualHost;
};

// Throws ProviderError::serverRejected with the text to show.
ValidatedInputs validatedLocalEwsInputs(const std::string& emailAddress, const std::string& username,
                                        const std::string& password,
                                        const std::optional<std::string>& autodiscoverDomainOverride,
                                        const std::optional<std::string>& manualExchangeServerHost);
std::optional<std::string> persistedDomainLabel(const std::optional<std::string>& autodiscoverDomainOverride,
                                                const std::optional<std::string>& manualExchangeServerHost);
// The "ews" configuration of a staged account: endpoints with the address only.
std::string stagedConfigJson(const ValidatedInputs& inputs, const std::optional<std::string>& domainLabel);
// True when the stored "ews" configuration has no server address yet.
std::optional<bool> isStagedConfig(const std::string& json);

// Writes the account row, its "ews" configuration and its password; on a failed write the
// account's secrets, configurations and row are removed before the error is passed on.
Account stageLocalEwsAccount(MailStore& store, const std::string& displayName, const std::string& emailAddress,
                             const std::string& username, const std::string& password,
                             const std::optional<std::string>& autodiscoverDomainOverride,
                             const std::optional<std::string>& manualExchangeServerHost, Instant now);

}  // namespace tovrin_app::ExchangeAccountSetup
