/*
 * Converts the Exchange account configurations to and from JSON and derives usable service URLs
 * from the addresses they hold. Decoding is strict: a missing required key, a wrong type or an
 * unknown source name throws a parse failure, while an absent or null optional key becomes an
 * empty optional. The URL half classifies an address as EWS or ActiveSync by its text, then fills
 * in the standard path where needed. Resolution tries the stored addresses in a fixed order and
 * returns the first that passes.
 */
#include "tovrin_app_exchange/persisted_config.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

using Json = nlohmann::json;

QUrl parse(std::string_view text) {
  // Strict mode makes malformed text an invalid QUrl instead of letting Qt repair it, and the
  // callers rely on isValid to reject it.
  return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
}

[[noreturn]] void unreadable(const std::string& what) {
  throw ProviderError::parseFailed("Exchange configuration unreadable: " + what);
}

std::string requiredText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) unreadable(std::string("missing or wrong ") + key);
  return it->get<std::string>();
}

std::optional<std::string> optionalText(const Json& j, const char* key) {
  auto it = j.find(key);
  // An explicit null reads the same as a missing key; a value of another type is an error, not an
  // absence.
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) unreadable(std::string("wrong type of ") + key);
  return it->get<std::string>();
}

std::optional<long long> optionalInteger(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  // A number written as 3.0 is a float to the JSON library and is refused here.
  if (!it->is_number_integer()) unreadable(std::string("wrong type of ") + key);
  return it->get<long long>();
}

void put(Json& j, const char* key, const std::optional<std::string>& value) {
  // An empty optional writes no key at all, which optionalText reads back as empty. An empty
  // string is written and stays distinct from it.
  if (value) j[key] = *value;
}

Json endpointsJson(const ExchangePersistedEndpoints& e) {
  // protocols is written even when the map is empty, because endpointsFrom refuses an object
  // without it.
  Json j{{"email", e.email}, {"protocols", Json::object()}};
  put(j, "ewsUrl", e.ewsUrl);
  put(j, "legacyExchangeDN", e.legacyExchangeDN);
  put(j, "mapiHttpUrl", e.mapiHttpUrl);
  put(j, "addressBookHttpUrl", e.addressBookHttpUrl);
  for (const auto& [k, v] : e.protocols) j["protocols"][k] = v;
  if (e.autodiscoverSource) j["autodiscoverSource"] = std::string(sourceName(*e.autodiscoverSource));
  return j;
}

ExchangePersistedEndpoints endpointsFrom(const Json& j) {
  if (!j.is_object()) unreadable("endpoints is not an object");
  ExchangePersistedEndpoints e;
  e.email = requiredText(j, "email");
  e.ewsUrl = optionalText(j, "ewsUrl");
  e.legacyExchangeDN = optionalText(j, "legacyExchangeDN");
  e.mapiHttpUrl = optionalText(j, "mapiHttpUrl");
  e.addressBookHttpUrl = optionalText(j, "addressBookHttpUrl");
  auto p = j.find("protocols");
  // Unlike the optional fields, protocols must be present and be an object, though it may be
  // empty.
  if (p == j.end() || !p->is_object()) unreadable("missing protocols");
  for (auto it = p->begin(); it != p->end(); ++it) {
    if (!it.value().is_string()) unreadable("wrong protocol value");
    e.protocols[it.key()] = it.value().get<std::string>();
  }
  if (auto source = optionalText(j, "autodiscoverSource")) {
    // These names must match those sourceName writes; a new source has to be added in both places
    // or stored configurations stop decoding.
    if (*source == "json")
      e.autodiscoverSource = ExchangeAutodiscoverSource::json;
    else if (*source == "pox")
      e.autodiscoverSource = ExchangeAutodiscoverSource::pox;
    else if (*source == "soap")
      e.autodiscoverSource = ExchangeAutodiscoverSource::soap;
    else
      unreadable("unknown autodiscoverSource");
  }
  return e;
}

Json parseJson(std::string_view text) {
  // With exceptions turned off, the parser returns a discarded value on bad syntax, so syntax
  // errors and a top-level array or number end in the same parse failure.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) unreadable("not a JSON object");
  return j;
}

// Scheme http/https, a host, and the "/EWS/Exchange.asmx" path unless exchange.asmx is named.
std::optional<QUrl> withAsmxPath(std::string_view trimmedText) {
  // The caller must have trimmed the text already, since strict parsing does not tolerate stray
  // blanks.
  QUrl url = parse(trimmedText);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  if (!url.path().toLower().contains(QLatin1String("exchange.asmx"))) url.setPath(QStringLiteral("/EWS/Exchange.asmx"));
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<QUrl> activeSyncNormalized(std::string_view text) {
  QUrl url = parse(text::trimmed(text));
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if ((scheme != "http" && scheme != "https") || url.host().isEmpty()) return std::nullopt;
  // A null string removes the query entirely, where an empty one would leave a bare "?" behind.
  url.setQuery(QString());
  url.setFragment(QString());
  // Only a missing or root path is filled in; a longer path from the server is kept.
  if (url.path().isEmpty() || url.path() == "/") url.setPath(QStringLiteral("/Microsoft-Server-ActiveSync"));
  return url;
}

std::optional<QUrl> activeSyncFromHostOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const QUrl source = parse(*text);
  if (!source.isValid() || source.scheme().isEmpty() || source.host().isEmpty()) return std::nullopt;
  QUrl url;
  url.setScheme(source.scheme());
  url.setHost(source.host());
  // port() gives -1 when the source names no port, and setPort(-1) leaves it unset, so an explicit
  // port carries over and a default one stays implicit.
  url.setPort(source.port());
  url.setPath(QStringLiteral("/Microsoft-Server-ActiveSync"));
  return url;
}

}  // namespace

std::string_view sourceName(ExchangeAutodiscoverSource source) {
  switch (source) {
    case ExchangeAutodiscoverSource::json:
      return "json";
    case ExchangeAutodiscoverSource::pox:
      return "pox";
    case ExchangeAutodiscoverSource::soap:
      return "soap";
  }
  // Reached only for a value outside the enumeration, since the switch handles each named source.
  return "json";
}

ExchangePersistedEndpoints ExchangePersistedEndpoints::fromConfiguration(const ExchangeDiscoveredConfiguration& c) {
  ExchangePersistedEndpoints e;
  e.email = c.email;
  e.ewsUrl = c.ewsEndpoint.toString(QUrl::FullyEncoded).toStdString();
  e.legacyExchangeDN = c.legacyExchangeDN;
  // Marks the result as coming from the SOAP lookup; a caller with another source replaces the
  // mark through taggingAutodiscoverSource.
  e.autodiscoverSource = ExchangeAutodiscoverSource::soap;
  return e;
}

ExchangePersistedEndpoints ExchangePersistedEndpoints::taggingAutodiscoverSource(
    ExchangeAutodiscoverSource source) const {
  // Works on a copy, so the object it is called on stays unchanged.
  auto copy = *this;
  copy.autodiscoverSource = source;
  return copy;
}

std::optional<QUrl> ExchangePersistedEndpoints::resolvedEwsMailEndpointURL() const {
  std::set<std::string> seen;
  auto consider = [&](const std::string& raw) -> std::optional<QUrl> {
    const std::string candidate(text::trimmed(raw));
    // The set remembers trimmed text, so an address that appears both as ewsUrl and among the
    // protocols is examined once.
    if (candidate.empty() || !seen.insert(candidate).second) return std::nullopt;
    if (!ExchangeEndpointValidation::isLikelyEwsServiceURL(candidate)) return std::nullopt;
    return ExchangeEwsEndpoint::exchangeAsmxURL(candidate);
  };
  // ewsUrl has priority; the protocol values are tried only when it is absent or does not qualify.
  if (ewsUrl)
    if (auto url = consider(*ewsUrl)) return url;
  std::vector<std::string> values;
  for (const auto& [key, value] : protocols) values.push_back(value);
  std::sort(values.begin(), values.end());
  for (const auto& value : values)
    if (auto url = consider(value)) return url;
  return std::nullopt;
}

std::string encodeEndpoints(const ExchangePersistedEndpoints& endpoints) { return endpointsJson(endpoints).dump(); }

ExchangePersistedEndpoints decodeEndpoints(std::string_view json) { return endpointsFrom(parseJson(json)); }

std::string encodeEwsConfig(const ExchangeEwsPersistedConfig& c) {
  Json j{{"emailAddress", c.emailAddress}, {"endpoints", endpointsJson(c.endpoints)}};
  put(j, "oauthClientId", c.oauthClientId);
  put(j, "azureTenant", c.azureTenant);
  put(j, "basicUsername", c.basicUsername);
  put(j, "autodiscoverDomainOverride", c.autodiscoverDomainOverride);
  if (c.mailSyncFilterType) j["mailSyncFilterType"] = *c.mailSyncFilterType;
  return j.dump();
}

ExchangeEwsPersistedConfig decodeEwsConfig(std::string_view json) {
  const Json j = parseJson(json);
  ExchangeEwsPersistedConfig c;
  c.emailAddress = requiredText(j, "emailAddress");
  auto e = j.find("endpoints");
  if (e == j.end()) unreadable("missing endpoints");
  // endpointsFrom checks the type itself, so only the presence of the key is tested above.
  c.endpoints = endpointsFrom(*e);
  c.oauthClientId = optionalText(j, "oauthClientId");
  c.azureTenant = optionalText(j, "azureTenant");
  c.basicUsername = optionalText(j, "basicUsername");
  c.autodiscoverDomainOverride = optionalText(j, "autodiscoverDomainOverride");
  c.mailSyncFilterType = optionalInteger(j, "mailSyncFilterType");
  return c;
}

std::string encodeActiveSyncConfig(const ExchangeActiveSyncPersistedConfig& c) {
  Json j{{"serverURL", c.serverURL}, {"username", c.username}};
  put(j, "policyKey", c.policyKey);
  put(j, "deviceId", c.deviceId);
  if (c.mailSyncFilterType) j["mailSyncFilterType"] = *c.mailSyncFilterType;
  // An empty list is written as [] and read back as an empty list, which stays distinct from no
  // list at all.
  if (c.mailSyncFolderServerIds) j["mailSyncFolderServerIds"] = *c.mailSyncFolderServerIds;
  return j.dump();
}

ExchangeActiveSyncPersistedConfig decodeActiveSyncConfig(std::string_view json) {
  const Json j = parseJson(json);
  ExchangeActiveSyncPersistedConfig c;
  c.serverURL = requiredText(j, "serverURL");
  c.username = requiredText(j, "username");
  c.policyKey = optionalText(j, "policyKey");
  c.deviceId = optionalText(j, "deviceId");
  c.mailSyncFilterType = optionalInteger(j, "mailSyncFilterType");
  if (auto ids = j.find("mailSyncFolderServerIds"); ids != j.end() && !ids->is_null()) {
    // One element that is not a string fails the whole decode; no partial list is returned.
    if (!ids->is_array()) unreadable("wrong type of mailSyncFolderServerIds");
    std::vector<std::string> values;
    for (const auto& id : *ids) {
      if (!id.is_string()) unreadable("wrong folder server id");
      values.push_back(id.get<std::string>());
    }
    c.mailSyncFolderServerIds = std::move(values);
  }
  return c;
}

namespace ExchangeEndpointValidation {

bool isActiveSyncServiceURL(std::string_view text) {
  const std::string l = text::asciiLowercased(text::trimmed(text));
  if (l.empty()) return false;
  // The full service name decides at once. The shorter "activesync" counts only if the text does
  // not also name exchange.asmx.
  if (text::contains(l, "microsoft-server-activesync")) return true;
  return text::contains(l, "activesync") && !text::contains(l, "exchange.asmx");
}

bool isLikelyEwsServiceURL(std::string_view text) {
  const auto trimmed = text::trimmed(text);
  if (trimmed.empty()) return false;
  const QUrl url = parse(trimmed);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (isActiveSyncServiceURL(trimmed)) return false;
  const std::string l = text::asciiLowercased(trimmed);
  if (text::contains(l, "exchange.asmx") || text::contains(l, "/ews/")) return true;
  return !text::contains(l, "autodiscover");
}

}  // namespace ExchangeEndpointValidation

namespace ExchangeEwsEndpoint {

std::optional<QUrl> exchangeAsmxURL(std::string_view text) {
  const auto trimmed = text::trimmed(text);
  if (trimmed.empty() || !ExchangeEndpointValidation::isLikelyEwsServiceURL(trimmed)) return std::nullopt;
  return withAsmxPath(trimmed);
}

}  // namespace ExchangeEwsEndpoint

// Skips the isLikelyEwsServiceURL filter that exchangeAsmxURL applies, so it suits a URL the
// server itself gave as its EWS address.
std::optional<QUrl> normalizeEwsEndpoint(std::string_view text) {
  const auto trimmed = text::trimmed(text);
  if (trimmed.empty()) return std::nullopt;
  return withAsmxPath(trimmed);
}

namespace ExchangeActiveSyncURL {

std::optional<QUrl> resolved(const ExchangePersistedEndpoints& e) {
  std::vector<std::string> collected;
  for (const auto& [key, value] : e.protocols)
    if (text::containsIgnoringCase(value, "activesync")) collected.push_back(value);
  if (!collected.empty()) {
    auto pick = std::find_if(collected.begin(), collected.end(), [](const std::string& v) {
      return text::containsIgnoringCase(v, "microsoft-server-activesync");
    });
    // Prefers a value with the full service name, else takes the first that mentions ActiveSync.
    // If the pick does not normalize, the search falls through to the hosts below.
    if (auto url = activeSyncNormalized(pick != collected.end() ? *pick : collected.front())) return url;
  }
  // With no ActiveSync address stored, the service is assumed on the MAPI host, and on the EWS
  // host only if that one gives nothing.
  if (auto url = activeSyncFromHostOf(e.mapiHttpUrl)) return url;
  return activeSyncFromHostOf(e.ewsUrl);
}

}  // namespace ExchangeActiveSyncURL

}  // namespace tovrin_app
