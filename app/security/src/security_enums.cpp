/*
 * Translates the security enums to and from the strings used in settings and presets, and supplies
 * menu labels and the spelling thresholds. One table per enum serves both directions, so rawValue
 * and its matching reader agree. Unknown text reads as nullopt, which leaves the fallback to the
 * caller. Menu labels are separate texts that cannot be read back here.
 */
#include "tovrin_app_security/security_enums.hpp"

#include <array>
#include <utility>

namespace tovrin_app {

namespace {

// The comparison is exact, including case, so "Strict" is not found in kMode. If a text stood in a
// table twice, the first row would win.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, const char*>, N>& table, const QString& raw) {
  for (const auto& [value, text] : table)
    if (raw == QLatin1String(text)) return value;
  return std::nullopt;
}

// A value without a row gives an empty QString, which fromRaw finds in none of these tables. A new
// enumerator therefore needs its row too.
template <class E, std::size_t N>
QString toRaw(const std::array<std::pair<E, const char*>, N>& table, E v) {
  for (const auto& [value, text] : table)
    if (value == v) return QString::fromLatin1(text);
  return {};
}

// Saved values hold these strings, so changing one makes earlier settings and presets unreadable.
// The row count is written out: a count that is too large still compiles and leaves a row whose
// text is null.
constexpr std::array<std::pair<SecurityScopeMode, const char*>, 2> kScope{
    {{SecurityScopeMode::global, "global"}, {SecurityScopeMode::perAccount, "perAccount"}}};
constexpr std::array<std::pair<RemoteContentMode, const char*>, 3> kMode{{{RemoteContentMode::strict, "strict"},
                                                                           {RemoteContentMode::balanced, "balanced"},
                                                                           {RemoteContentMode::permissive, "permissive"}}};
constexpr std::array<std::pair<UrlReputationTransmissionMode, const char*>, 3> kTransmission{
    {{UrlReputationTransmissionMode::googleHashPrefixes, "googleHashPrefixes"},
     {UrlReputationTransmissionMode::googleFullUrls, "googleFullUrls"},
     {UrlReputationTransmissionMode::customEndpointPostFullUrls, "customEndpointPostFullUrls"}}};
// Here, unlike in the other tables, the text is not the enumerator's name: openedMessagesOnly is
// written as "opened_only".
constexpr std::array<std::pair<PhishingScanScope, const char*>, 2> kScanScope{
    {{PhishingScanScope::openedMessagesOnly, "opened_only"},
     {PhishingScanScope::backgroundRecentMailbox, "background_recent"}}};
constexpr std::array<std::pair<PhishingSpellingSensitivity, const char*>, 3> kSensitivity{
    {{PhishingSpellingSensitivity::low, "low"},
     {PhishingSpellingSensitivity::medium, "medium"},
     {PhishingSpellingSensitivity::high, "high"}}};
constexpr std::array<std::pair<SecurityPersona, const char*>, 3> kPersona{
    {{SecurityPersona::paranoid, "paranoid"},
     {SecurityPersona::everyday, "everyday"},
     {SecurityPersona::newsletterHeavy, "newsletterHeavy"}}};

}  // namespace

// These overloads pick their table by the argument's type. A raw string carries no such type, so
// the readers below need a name each.
QString rawValue(SecurityScopeMode v) { return toRaw(kScope, v); }
QString rawValue(RemoteContentMode v) { return toRaw(kMode, v); }
QString rawValue(UrlReputationTransmissionMode v) { return toRaw(kTransmission, v); }
QString rawValue(PhishingScanScope v) { return toRaw(kScanScope, v); }
QString rawValue(PhishingSpellingSensitivity v) { return toRaw(kSensitivity, v); }
QString rawValue(SecurityPersona v) { return toRaw(kPersona, v); }

std::optional<SecurityScopeMode> securityScopeModeFromRaw(const QString& raw) { return fromRaw(kScope, raw); }
std::optional<RemoteContentMode> remoteContentModeFromRaw(const QString& raw) { return fromRaw(kMode, raw); }
std::optional<UrlReputationTransmissionMode> transmissionModeFromRaw(const QString& raw) {
  return fromRaw(kTransmission, raw);
}
std::optional<PhishingScanScope> phishingScanScopeFromRaw(const QString& raw) { return fromRaw(kScanScope, raw); }
std::optional<PhishingSpellingSensitivity> spellingSensitivityFromRaw(const QString& raw) {
  return fromRaw(kSensitivity, raw);
}
std::optional<SecurityPersona> securityPersonaFromRaw(const QString& raw) { return fromRaw(kPersona, raw); }

// Without a default case, a compiler can warn when a new enumerator has no label. The return after
// the switch covers numbers outside the enum.
QString menuLabel(RemoteContentMode v) {
  switch (v) {
    case RemoteContentMode::strict:
      return QStringLiteral("Strict (block remote http(s) until Load)");
    case RemoteContentMode::balanced:
      return QStringLiteral("Balanced (same domain as From + trusted list)");
    case RemoteContentMode::permissive:
      return QStringLiteral("Permissive (load remote resources)");
  }
  return {};
}

// Two of the three choices send whole URLs, and the label is what tells the user so.
QString menuLabel(UrlReputationTransmissionMode v) {
  switch (v) {
    case UrlReputationTransmissionMode::googleHashPrefixes:
      return QStringLiteral("Google Safe Browsing (hash prefixes only)");
    case UrlReputationTransmissionMode::googleFullUrls:
      return QStringLiteral("Google Safe Browsing (full URLs)");
    case UrlReputationTransmissionMode::customEndpointPostFullUrls:
      return QStringLiteral("Custom HTTPS endpoint (POST full URLs)");
  }
  return {};
}

QString menuLabel(PhishingScanScope v) {
  // Every stored message is judged, and the reader judges the one it opens.
  return v == PhishingScanScope::openedMessagesOnly ? QStringLiteral("Every stored message + each one as it opens")
                                                    : QStringLiteral("Opened + background (recent mail)");
}

QString menuLabel(PhishingSpellingSensitivity v) {
  switch (v) {
    case PhishingSpellingSensitivity::low:
      return QStringLiteral("Low (fewer spelling flags)");
    case PhishingSpellingSensitivity::medium:
      return QStringLiteral("Medium");
    case PhishingSpellingSensitivity::high:
      return QStringLiteral("High (more spelling flags)");
  }
  return {};
}

// The number falls as the sensitivity rises. A density of 0.25 lies above the limits for medium
// (0.22) and high (0.12) but below the one for low (0.34), in keeping with the menu, where Low
// promises fewer flags.
double spellingThreshold(PhishingSpellingSensitivity v) {
  switch (v) {
    case PhishingSpellingSensitivity::low:
      return 0.34;
    case PhishingSpellingSensitivity::medium:
      return 0.22;
    case PhishingSpellingSensitivity::high:
      return 0.12;
  }
  // A number outside the enum gets the medium threshold.
  return 0.22;
}

}  // namespace tovrin_app
