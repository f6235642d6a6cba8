#pragma once
// The enumerations of the security settings, stored by their raw texts. Matching a raw text is
// exact and case-sensitive; an unknown text gives no value (readers then use the fallback).

#include <QString>
#include <optional>
#include <vector>

namespace tovrin_app {

enum class SecurityScopeMode { global, perAccount };
enum class RemoteContentMode { strict, balanced, permissive };
enum class UrlReputationTransmissionMode { googleHashPrefixes, googleFullUrls, customEndpointPostFullUrls };
enum class PhishingScanScope { openedMessagesOnly, backgroundRecentMailbox };
enum class PhishingSpellingSensitivity { low, medium, high };
enum class SecurityPersona { paranoid, everyday, newsletterHeavy };

QString rawValue(SecurityScopeMode v);
QString rawValue(RemoteContentMode v);
QString rawValue(UrlReputationTransmissionMode v);
QString rawValue(PhishingScanScope v);
QString rawValue(PhishingSpellingSensitivity v);
QString rawValue(SecurityPersona v);

std::optional<SecurityScopeMode> securityScopeModeFromRaw(const QString& raw);
std::optional<RemoteContentMode> remoteContentModeFromRaw(const QString& raw);
std::optional<UrlReputationTransmissionMode> transmissionModeFromRaw(const QString& raw);
std::optional<PhishingScanScope> phishingScanScopeFromRaw(const QString& raw);
std::optional<PhishingSpellingSensitivity> spellingSensitivityFromRaw(const QString& raw);
std::optional<SecurityPersona> securityPersonaFromRaw(const QString& raw);

QString menuLabel(RemoteContentMode v);
QString menuLabel(UrlReputationTransmissionMode v);
QString menuLabel(PhishingScanScope v);
QString menuLabel(PhishingSpellingSensitivity v);

// The misspelled-word ratio at which the spelling signal fires.
double spellingThreshold(PhishingSpellingSensitivity v);

}  // namespace tovrin_app
