#include "tovrin_app_accounts/exchange_setup.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_accounts/imap_provisioner.hpp"

namespace tovrin_app::ExchangeAccountSetup {

namespace {

using Json = nlohmann::json;

std::string trimmedText(std::string_view s) { return std::string(text::trimmed(s)); }

}  // namespace

}  // namespace tovrin_app::ExchangeAccountSetup

namespace tovrin_app::ExchangeServerHost {

std::string normalized(std::string_view typed) {
  std::string_view host = text::trimmed(typed);
  const std::string lower = text::asciiLowercased(host.substr(0, 8));
  if (lower.starts_with("https://"))
    host.remove_prefix(8);
  else if (lower.starts_with("http://"))
    host.remove_prefix(7);
  // Nothing of a path, so no "/" is left at either end.
  if (const auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
  return std::string(host);
}

}  // namespace tovrin_app::ExchangeServerHost

namespace tovrin_app::ExchangeAccountSetup {

ValidatedInputs validatedLocalEwsInputs(const std::string& emailAddress, const std::string& username,
                                        const std::string& password,
                                        const std::optional<std::string>& autodiscoverDomainOverride,
                                        const std::optional<std::string>& manualExchangeServerHost) {
  ValidatedInputs v;
  v.email = trimmedText(emailAddress);
  if (v.email.empty() || v.email.find('@') == std::string::npos)
    throw ProviderError::serverRejected("Exchange: enter a valid email address.");
  v.password = trimmedText(password);
  if (v.password.empty()) throw ProviderError::serverRejected("Exchange: password is required.");
  v.manualHost = trimmedText(manualExchangeServerHost.value_or(std::string()));
  std::optional<std::string> manual;
  if (!v.manualHost.empty()) {
    manual = ExchangeServerHost::normalized(v.manualHost);
    if (manual->empty()) throw ProviderError::serverRejected("Exchange: enter a valid server hostname.");
  }
  const std::string user = trimmedText(username);
  v.effectiveUsername = user.empty() ? v.email : user;
  const std::string override = trimmedText(autodiscoverDomainOverride.value_or(std::string()));
  if (manual)
    v.hostOverride = manual;
  else if (!override.empty())
    v.hostOverride = override;
  return v;
}

std::optional<std::string> persistedDomainLabel(const std::optional<std::string>& autodiscoverDomainOverride,
                                                const std::optional<std::string>& manualExchangeServerHost) {
  const std::string manual = trimmedText(manualExchangeServerHost.value_or(std::string()));
  if (!manual.empty()) return ExchangeServerHost::normalized(manual);
  const std::string override = trimmedText(autodiscoverDomainOverride.value_or(std::string()));
  if (!override.empty()) return override;
  return std::nullopt;
}

std::string stagedConfigJson(const ValidatedInputs& inputs, const std::optional<std::string>& domainLabel) {
  Json j{{"emailAddress", inputs.email},
         {"endpoints", Json{{"email", inputs.email}, {"protocols", Json::object()}}},
         {"basicUsername", inputs.effectiveUsername}};
  if (domainLabel) j["autodiscoverDomainOverride"] = *domainLabel;
  return j.dump();
}

std::optional<bool> isStagedConfig(const std::string& json) {
  const Json j = Json::parse(json, nullptr, false);
  if (!j.is_object() || !j.contains("emailAddress") || !j["emailAddress"].is_string()) return std::nullopt;
  const auto endpoints = j.find("endpoints");
  if (endpoints == j.end() || !endpoints->is_object()) return std::nullopt;
  const auto url = endpoints->find("ewsUrl");
  return url == endpoints->end() || url->is_null();
}

Account stageLocalEwsAccount(MailStore& store, const std::string& displayName, const std::string& emailAddress,
                             const std::string& username, const std::string& password,
                             const std::optional<std::string>& autodiscoverDomainOverride,
                             const std::optional<std::string>& manualExchangeServerHost, Instant now) {
  const ValidatedInputs inputs =
      validatedLocalEwsInputs(emailAddress, username, password, autodiscoverDomainOverride, manualExchangeServerHost);
  Account account;
  account.id = AccountID(Uuid::random());
  account.displayName = displayName;
  account.emailAddress = inputs.email;
  account.providerType = ProviderType::exchangeEws;
  account.authType = AuthType::usernamePassword;
  account.createdAt = now;
  account.updatedAt = now;
  ImapAccountProvisioner::writeNewAccount(store, account.id, [&] {
    store.upsertAccount(account);
    store.upsertAccountConfig(
        account.id, "ews", ProviderType::exchangeEws,
        stagedConfigJson(inputs, persistedDomainLabel(autodiscoverDomainOverride, manualExchangeServerHost)));
    store.saveAccountSecret(account.id, "ews_basic_password", inputs.password);
  });
  return account;
}

}  // namespace tovrin_app::ExchangeAccountSetup
