/*
 * Passes per-account secrets through to the mail store, works out when access tokens expire, and
 * converts the saved provider settings to and from JSON. A new token's expiry is computed first,
 * kept as text in seconds since 2001, and parsed again when the stored token is about to be
 * reused. Where that text is missing or unreadable, the expiry inside the token itself is used.
 * Expiry and claim readers answer with an empty optional on bad input, while the settings readers
 * reject it by throwing. Apart from the store calls, nothing here holds state.
 */
#include "tovrin_app_signin/credentials.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

using nlohmann::json;
using namespace signin_json;

std::optional<std::string> AccountCredentialStore::load(const AccountID& accountId, const std::string& key) const {
  return store_->loadAccountSecret(accountId, key);
}

// Writes one secret per call, so a token set takes several calls and the caller's order decides
// what remains if a later one fails.
void AccountCredentialStore::save(const AccountID& accountId, const std::string& key,
                                  const std::string& secret) const {
  store_->saveAccountSecret(accountId, key, secret);
}

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceUnixSeconds = 978307200;

// Whole seconds and the rest apart: in nanoseconds the difference overflows near the instant's limits.
double secondsSinceReference(Instant at) {
  // Floor, not truncation, keeps the rest non-negative before 1970 too.
  const auto whole = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch());
  const auto rest = (at.time_since_epoch() - whole).count();
  return static_cast<double>(whole.count() - kReferenceUnixSeconds) + static_cast<double>(rest) / 1e9;
}

// A date past what an instant holds is held at its limit.
Instant instantFromReferenceSeconds(double seconds) {
  // Clamped first because casting a double beyond the int64 range is undefined. Callers must have
  // ruled out NaN, which clamp does not catch.
  seconds = std::clamp(seconds, -1e12, 1e12);
  // Floor keeps the nanoseconds non-negative for dates before 2001: -0.25 becomes whole -1 and
  // 750000000 ns.
  const double whole = std::floor(seconds);
  const auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
  return instantFromUnixSeconds(static_cast<std::int64_t>(whole) + kReferenceUnixSeconds, nanos);
}

}  // namespace

namespace ExpiryText {

std::string format(Instant at) {
  char buffer[64];
  const double value = secondsSinceReference(at);
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // and it ignores the locale, so parse recovers the exact value.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // Whole values keep a fraction: 3600 is written as "3600.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::optional<Instant> parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "12.5x" stops early and is refused. from_chars also accepts
  // "inf" and "nan", hence the finite check.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  // Far outside any token lifetime: refuse rather than overflow the instant.
  if (std::fabs(value) > 1e11) return std::nullopt;
  return instantFromReferenceSeconds(value);
}

}  // namespace ExpiryText

namespace {

// Reads the claims object from the second dot-separated piece of a token. Opaque tokens, bad
// base64 and non-object JSON all give nullopt, so callers can try any token.
std::optional<json> jwtPayload(std::string_view token) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= token.size()) {
    auto dot = token.find('.', start);
    if (dot == std::string_view::npos) dot = token.size();
    // Empty pieces are dropped, so "a..b" counts as two pieces.
    if (dot > start) pieces.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  std::string b64(pieces[1]);
  // JWTs use the URL-safe alphabet without padding. Both are turned back into standard base64
  // before decoding; a 43-character piece gains one "=".
  for (auto& c : b64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (b64.size() % 4 != 0) b64 += '=';
  auto bytes = base64Decode(b64);
  if (!bytes) return std::nullopt;
  // With exceptions switched off, malformed JSON comes back as a discarded value, tested next.
  auto parsed = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

namespace TokenClaims {

std::optional<Instant> expirationDate(std::string_view token) {
  auto payload = jwtPayload(token);
  if (!payload) return std::nullopt;
  auto it = payload->find("exp");
  if (it == payload->end() || !it->is_number()) return std::nullopt;
  const double seconds = it->get<double>();
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return std::nullopt;
  // "exp" counts from 1970, so the offset is taken off here and added back by the helper.
  return instantFromReferenceSeconds(seconds - static_cast<double>(kReferenceUnixSeconds));
}

std::optional<std::string> hostedDomain(std::optional<std::string_view> idToken) {
  if (!idToken || idToken->empty()) return std::nullopt;
  auto payload = jwtPayload(*idToken);
  if (!payload) return std::nullopt;
  auto it = payload->find("hd");
  if (it == payload->end() || !it->is_string()) return std::nullopt;
  std::string trimmed(text::trimmed(it->get<std::string>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace TokenClaims

// The server's lifetime wins over the token's own expiry; the assumed lifetime is the last resort,
// so a new token always gets an expiry.
Instant expiryForNewToken(const std::string& accessToken, std::optional<std::int64_t> expiresIn, Instant now) {
  if (expiresIn) return now + std::chrono::seconds(*expiresIn);
  if (auto own = TokenClaims::expirationDate(accessToken)) return *own;
  return now + kAssumedTokenLifetime;
}

// A readable stored expiry decides alone, even if the token's own is later. With a two-minute
// margin at 12:00:00, an expiry of 12:02:00 is already too close and 12:02:01 still passes. A
// token with no known expiry counts as invalid, which leads to a renewal.
bool storedTokenIsValid(const std::string& token, const std::optional<std::string>& expiryText, Instant now) {
  if (token.empty()) return false;
  const auto limit = now + kTokenValidityMargin;
  if (expiryText) {
    if (auto stored = ExpiryText::parse(*expiryText)) return *stored > limit;
  }
  if (auto own = TokenClaims::expirationDate(token)) return *own > limit;
  return false;
}

std::optional<std::string> loadConfigFor(MailStore& store, const AccountID& accountId, const std::string& key,
                                         ProviderType type) {
  auto config = store.loadAccountConfig(accountId, key);
  // A config saved for another provider counts as absent, so its JSON never reaches the wrong
  // reader.
  if (!config || config->providerType != type) return std::nullopt;
  return config->configJSON;
}

std::string GraphMSALPersistedConfig::toJson() const {
  json j = {{"clientId", clientId}, {"accountIdentifier", accountIdentifier}};
  // An unset optional is left out, not written as null.
  if (tenant) j["tenant"] = *tenant;
  return j.dump();
}

GraphMSALPersistedConfig GraphMSALPersistedConfig::fromJson(std::string_view text) {
  const auto j = parseObject(text);
  // Values are matched to members by position, so this order must follow the struct's declaration.
  return {requiredString(j, "clientId"), optionalString(j, "tenant"), requiredString(j, "accountIdentifier")};
}

std::string GraphOAuthPersistedConfig::toJson() const {
  json j = {{"oauthClientId", oauthClientId}};
  if (azureTenant) j["azureTenant"] = *azureTenant;
  return j.dump();
}

GraphOAuthPersistedConfig GraphOAuthPersistedConfig::fromJson(std::string_view text) {
  const auto j = parseObject(text);
  return {requiredString(j, "oauthClientId"), optionalString(j, "azureTenant")};
}

namespace {

// These words are the stored format and must match those GmailOAuthPersistedConfig::fromJson
// accepts.
const char* audienceText(GoogleMailAccountAudience a) {
  switch (a) {
    case GoogleMailAccountAudience::workspace: return "workspace";
    case GoogleMailAccountAudience::consumer: return "consumer";
    case GoogleMailAccountAudience::unknown: break;
  }
  return "unknown";
}

}  // namespace

std::string GmailOAuthPersistedConfig::toJson() const {
  json j = {{"clientId", clientId}, {"googleMailAudience", audienceText(googleMailAudience)}};
  if (googleHostedDomain) j["googleHostedDomain"] = *googleHostedDomain;
  return j.dump();
}

GmailOAuthPersistedConfig GmailOAuthPersistedConfig::fromJson(std::string_view text) {
  const auto j = parseObject(text);
  GmailOAuthPersistedConfig c;
  c.clientId = requiredString(j, "clientId");
  c.googleHostedDomain = optionalString(j, "googleHostedDomain");
  // An unfamiliar word throws instead of falling back to unknown.
  const auto audience = requiredString(j, "googleMailAudience");
  if (audience == "workspace") c.googleMailAudience = GoogleMailAccountAudience::workspace;
  else if (audience == "consumer") c.googleMailAudience = GoogleMailAccountAudience::consumer;
  else if (audience == "unknown") c.googleMailAudience = GoogleMailAccountAudience::unknown;
  else throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "googleMailAudience", "unknown audience");
  return c;
}

// A non-blank hosted domain means workspace; everything else is consumer, so a sign-in never
// yields unknown.
std::pair<std::optional<std::string>, GoogleMailAccountAudience> GmailOAuthPersistedConfig::audienceAtSignIn(
    const std::optional<std::string>& hostedDomain, const std::string&) {
  if (hostedDomain) {
    std::string trimmed(text::trimmed(*hostedDomain));
    if (!trimmed.empty()) return {trimmed, GoogleMailAccountAudience::workspace};
  }
  return {std::nullopt, GoogleMailAccountAudience::consumer};
}

// Settles an unknown audience without changing the stored one: the hosted domain first, then the
// address.
GoogleMailAccountAudience GmailOAuthPersistedConfig::resolvedAudience(const std::string& primaryEmail,
                                                                      const std::string& consumerDomain) const {
  if (googleMailAudience != GoogleMailAccountAudience::unknown) return googleMailAudience;
  if (googleHostedDomain && !text::trimmed(*googleHostedDomain).empty()) return GoogleMailAccountAudience::workspace;
  const auto email = text::lowercased(text::trimmed(primaryEmail));
  const auto suffix = "@" + text::lowercased(consumerDomain);
  // The size test must come first, or the subtraction would wrap and compare would throw.
  if (email.size() >= suffix.size() && email.compare(email.size() - suffix.size(), suffix.size(), suffix) == 0)
    return GoogleMailAccountAudience::consumer;
  return GoogleMailAccountAudience::unknown;
}

// Both brace pairs matter: a single pair would build the array ["enabled", true] instead of an
// object.
std::string TeamsIntegrationConfig::toJson() const { return json{{"enabled", enabled}}.dump(); }

TeamsIntegrationConfig TeamsIntegrationConfig::fromJson(std::string_view text) {
  return {requiredBool(parseObject(text), "enabled")};
}

std::string ZoomIntegrationConfig::toJson() const {
  json j = {{"enabled", enabled}};
  if (zoomEmail) j["zoomEmail"] = *zoomEmail;
  return j.dump();
}

ZoomIntegrationConfig ZoomIntegrationConfig::fromJson(std::string_view text) {
  const auto j = parseObject(text);
  return {requiredBool(j, "enabled"), optionalString(j, "zoomEmail")};
}

}  // namespace tovrin_app
