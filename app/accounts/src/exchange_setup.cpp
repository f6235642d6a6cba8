#include "tovrin_app_accounts/exchange_setup.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_accounts/imap_provisioner.hpp"

namespace tovrin_app::ExchangeAccountSetup {

namespace {

using Json = nlohmann::json;

std::string trimmedText(std::string_view s) { return std::string(text::trimmed(s)); }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string normalizedServerHost(std::string_view typed) {
  std::string host;
  for (char c : typed)
    if (!std::isspace(static_cast<unsigned char>(c))) host.push_back(c);
  for (std::string_view scheme : {"https://", "http://"}) {
    if (startsWithNoCase(host, scheme)) {
      host.erase(0, scheme.size());
      break;
    }
  }
  if (auto slash = host.find_first_of("/?#"); slash != std::string::npos) host.erase(slash);
  return host;
}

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
    manual = normalizedServerHost(v.manualHost);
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
  if (!manual.empty()) return normalizedServerHost(manual);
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
