/*
 * Decides whether an account's stored sign-in data is complete enough to sync mail, and gives the
 * sentence to show if it is not. The entry point at the end picks a check by provider type; each
 * check reads the account's JSON record, its secret, or both, from the store, and nullopt means no
 * problem was found. A record that cannot be used counts as missing, but a keyring error during a
 * secret read is passed up and gets its own sentence, so a locked keyring is not reported as a
 * lost password.
 */
#include "tovrin_app_sync/sync_credentials.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_platform/keychain.hpp"

namespace tovrin_app {

namespace {

using nlohmann::json;
namespace s = credential_sentences;

// The stored record as JSON when it is there (and, when asked, stored with that provider type).
std::optional<json> usableRecord(MailStore& store, const AccountID& id, const char* key,
                                 std::optional<ProviderType> providerType) {
  try {
    auto config = store.loadAccountConfig(id, key);
    if (!config) return std::nullopt;
    if (providerType && config->providerType != *providerType) return std::nullopt;
    auto value = json::parse(config->configJSON);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// The key is tested first because reading an absent key from a const JSON object is undefined.
// Callers pass objects only, which usableRecord makes sure of.
bool hasString(const json& o, const char* key) { return o.contains(key) && o[key].is_string(); }
// Absent and null are both accepted; only a value of another type, such as a number, makes the
// record unreadable.
bool optionalString(const json& o, const char* key) {
  return !o.contains(key) || o[key].is_null() || o[key].is_string();
}
// A missing key, a value that is not a string, and one of spaces alone all count as blank.
bool blank(const json& o, const char* key) {
  return !hasString(o, key) || text::trimmed(o[key].get_ref<const std::string&>()).empty();
}

// Throws KeychainError when the keyring is locked or not available: that is not a missing secret.
std::optional<std::string> storedSecret(MailStore& store, const AccountID& id, const char* key) {
  try {
    return store.loadAccountSecret(id, key);
  } catch (const KeychainError&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

// An empty stored secret is treated like none.
bool secretMissing(MailStore& store, const AccountID& id, const char* key) {
  const auto secret = storedSecret(store, id, key);
  return !secret || secret->empty();
}

// A complete graph_msal record settles it with no secret looked up. If it is absent, of the wrong
// shape or blank in a required field, graph_oauth decides: an unreadable record means not signed
// in, while a blank client id or a missing refresh secret means incomplete.
std::optional<std::string> microsoftIssue(const Account& account, MailStore& store) {
  if (auto msal = usableRecord(store, account.id, "graph_msal", ProviderType::microsoftGraph)) {
    const bool decodes = hasString(*msal, "clientId") && hasString(*msal, "accountIdentifier") &&
                         optionalString(*msal, "tenant");
    if (decodes && !blank(*msal, "clientId") && !blank(*msal, "accountIdentifier")) return std::nullopt;
  }
  auto oauth = usableRecord(store, account.id, "graph_oauth", ProviderType::microsoftGraph);
  if (!oauth || !hasString(*oauth, "oauthClientId") || !optionalString(*oauth, "azureTenant"))
    return s::microsoftNotSignedIn;
  if (blank(*oauth, "oauthClientId")) return s::microsoftIncomplete;
  if (secretMissing(store, account.id, "graph_refresh")) return s::microsoftIncomplete;
  return std::nullopt;
}

std::optional<std::string> googleIssue(const Account& account, MailStore& store) {
  auto oauth = usableRecord(store, account.id, "gmail_oauth", ProviderType::gmail);
  // The audience is required and must be one of these three words; a record without it is reported
  // as not signed in, even if its client id and secret are there.
  const auto audienceReads = [](const json& o) {
    if (!o.contains("googleMailAudience") || !o["googleMailAudience"].is_string()) return false;
    const auto& a = o["googleMailAudience"].get_ref<const std::string&>();
    return a == "unknown" || a == "workspace" || a == "consumer";
  };
  if (!oauth || !hasString(*oauth, "clientId") || !optionalString(*oauth, "googleHostedDomain") ||
      !audienceReads(*oauth))
    return s::googleNotSignedIn;
  if (blank(*oauth, "clientId")) return s::googleIncomplete;
  if (secretMissing(store, account.id, "gmail_refresh")) return s::googleIncomplete;
  return std::nullopt;
}

// Checks shape, not content: an empty emailAddress passes. For mailSyncFilterType, 3, null or no
// entry at all passes, while "3" or 2.5 makes the whole record unreadable.
bool exchangeRecordReads(const json& o) {
  if (!hasString(o, "emailAddress") || !o.contains("endpoints") || !o["endpoints"].is_object()) return false;
  const auto& e = o["endpoints"];
  if (!hasString(e, "email") || !e.contains("protocols") || !e["protocols"].is_object()) return false;
  for (const char* key : {"oauthClientId", "azureTenant", "basicUsername", "autodiscoverDomainOverride"})
    if (!optionalString(o, key)) return false;
  if (o.contains("mailSyncFilterType") && !o["mailSyncFilterType"].is_null() &&
      !o["mailSyncFilterType"].is_number_integer())
    return false;
  return true;
}

std::optional<std::string> exchangeIssue(const Account& account, MailStore& store) {
  auto ews = usableRecord(store, account.id, "ews", std::nullopt);
  if (!ews || !exchangeRecordReads(*ews)) return s::exchangeSettingsMissing;
  // A client id means sign-in by OAuth, so the password is not looked at. With the id absent, null
  // or blank, the basic password is required.
  if (!blank(*ews, "oauthClientId")) return std::nullopt;
  if (secretMissing(store, account.id, "ews_basic_password")) return s::exchangePasswordMissing;
  // The server refused this password: it waits for the person instead of being sent again.
  if (const auto secret = storedSecret(store, account.id, "ews_basic_password"); secret && !secret->empty())
    if (auto refused = LoginRefusals::refusal(account.id, "ews_basic_password", *secret))
      return ProviderError::loginRefused(*refused).userFacingDescription();
  return std::nullopt;
}

// Throws KeychainError when the keyring is locked or not available.
std::optional<std::string> storedCredentialIssue(const Account& account, MailStore& store) {
  switch (account.providerType) {
    case ProviderType::microsoftGraph:
      return microsoftIssue(account, store);
    case ProviderType::gmail:
      return googleIssue(account, store);
    case ProviderType::imapSmtp: {
      const auto secret = storedSecret(store, account.id, "imap");
      if (!secret || secret->empty()) return std::string(s::imapPasswordMissing);
      // The server refused this password: it waits for the person instead of being sent again.
      if (auto refused = LoginRefusals::refusal(account.id, "imap", *secret))
        return ProviderError::loginRefused(*refused).userFacingDescription();
      return std::nullopt;
    }
    case ProviderType::exchangeEws:
      return exchangeIssue(account, store);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mailSyncCredentialIssue(const Account& account, MailStore& store) {
  try {
    // Caught here, once for all providers, so the checks can let KeychainError through without
    // handling it themselves.
    return storedCredentialIssue(account, store);
  } catch (const KeychainError& e) {
    return std::string(KeychainStore::sentenceFor(e));
  }
}

}  // namespace tovrin_app
