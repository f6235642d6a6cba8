/*
 * Keeps the mail cleanup strictness and four custom limits in the preference store and turns them
 * into one set of thresholds. Fixed presets supply the numbers for three of the levels, while
 * custom reads each number from its own key. A missing or unrecognised strictness falls back to
 * conservative, and choosing custom also fills in absent numbers.
 */
#include "tovrin_app_platform/mail_cleanup.hpp"

#include "pref_values.hpp"

namespace tovrin_app::MailCleanupUserSettings {
namespace {

const QString kStrictness = QStringLiteral("mailCleanup.strictness");

// A stored number's key, default and bounds. The fallbacks below equal the conservative preset
// (80, 24, 120, 80), so custom starts out behaving like it; keep the two in step.
struct IntKey {
  const char* key;
  int fallback;
  int min;
  int max;
};

constexpr IntKey kMinNewest{"mailCleanup.custom.minNewestChars", 80, 20, 500};
constexpr IntKey kMinOlderToken{"mailCleanup.custom.minOlderTokenChars", 24, 8, 200};
constexpr IntKey kOlderBody{"mailCleanup.custom.olderBodyPrefix", 120, 40, 2000};
constexpr IntKey kOlderSnippet{"mailCleanup.custom.olderSnippetPrefix", 80, 20, 500};

// The bounds apply on reading too, since the store may hold a number that did not go through
// writeKey. For minNewestChars, a stored 5000 is read as 500 and a missing entry as 80.
int readKey(const IntKey& k) {
  const auto v = prefs::readInteger(QLatin1String(k.key));
  if (!v) return k.fallback;
  return static_cast<int>(prefs::clampTo(*v, k.min, k.max));
}

void writeKey(const IntKey& k, int v) {
  prefs::suite().setValue(QLatin1String(k.key), static_cast<int>(prefs::clampTo(v, k.min, k.max)));
}

// Custom yields nullopt because its numbers live in the store, so callers must handle that level
// themselves.
std::optional<MailCleanupThresholds> presetThresholds(Strictness s) {
  switch (s) {
    case Strictness::conservative:
      return MailCleanupThresholds{80, 24, 120, 80};
    case Strictness::balanced:
      return MailCleanupThresholds{50, 16, 100, 64};
    case Strictness::aggressive:
      return MailCleanupThresholds{32, 10, 72, 48};
    case Strictness::custom:
      break;
  }
  return std::nullopt;
}

// Writes just the absent keys, so numbers tuned earlier survive a switch to another level and
// back.
void seedCustomDefaultsIfEmpty() {
  for (const IntKey* k : {&kMinNewest, &kMinOlderToken, &kOlderBody, &kOlderSnippet}) {
    if (!prefs::suite().contains(QLatin1String(k->key))) prefs::suite().setValue(QLatin1String(k->key), k->fallback);
  }
}

}  // namespace

const std::vector<Strictness>& allStrictness() {
  static const std::vector<Strictness> all{Strictness::conservative, Strictness::balanced, Strictness::aggressive,
                                           Strictness::custom};
  return all;
}

// setStrictness stores these strings, so changing one makes existing settings with the old text
// read as conservative.
QString rawValue(Strictness s) {
  switch (s) {
    case Strictness::conservative:
      return QStringLiteral("conservative");
    case Strictness::balanced:
      return QStringLiteral("balanced");
    case Strictness::aggressive:
      return QStringLiteral("aggressive");
    case Strictness::custom:
      return QStringLiteral("custom");
  }
  return {};
}

// Inverts rawValue by trying each listed level with an exact, case-sensitive comparison. A level
// left out of allStrictness could be stored but would not be recognised again.
std::optional<Strictness> strictnessFromRaw(const QString& raw) {
  for (Strictness s : allStrictness()) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

QString menuLabel(Strictness s) {
  switch (s) {
    case Strictness::conservative:
      return QStringLiteral("Conservative (safest)");
    case Strictness::balanced:
      return QStringLiteral("Balanced");
    case Strictness::aggressive:
      return QStringLiteral("Aggressive");
    case Strictness::custom:
      return QStringLiteral("Custom");
  }
  return {};
}

QString help(Strictness s) {
  switch (s) {
    case Strictness::conservative:
      return QString::fromUtf8(
          "Requires a longer newest message and longer matching snippets\u2014fewer false positives.");
    case Strictness::balanced:
      return QStringLiteral("Middle ground between safety and finding more redundant threads.");
    case Strictness::aggressive:
      return QStringLiteral("May delete more older messages; higher risk of incorrect matches if bodies differ.");
    case Strictness::custom:
      return QStringLiteral("Use the numeric controls below to tune matching yourself.");
  }
  return {};
}

Strictness strictness() {
  // The first fallback covers an absent string, the second a string that names no level.
  return strictnessFromRaw(prefs::readString(kStrictness).value_or(QStringLiteral("conservative")))
      .value_or(Strictness::conservative);
}

void setStrictness(Strictness s) {
  prefs::suite().setValue(kStrictness, rawValue(s));
  if (s == Strictness::custom) seedCustomDefaultsIfEmpty();
}

int customMinNewestChars() { return readKey(kMinNewest); }
int customMinOlderTokenChars() { return readKey(kMinOlderToken); }
int customOlderBodyPrefix() { return readKey(kOlderBody); }
int customOlderSnippetPrefix() { return readKey(kOlderSnippet); }
void setCustomMinNewestChars(int v) { writeKey(kMinNewest, v); }
void setCustomMinOlderTokenChars(int v) { writeKey(kMinOlderToken, v); }
void setCustomOlderBodyPrefix(int v) { writeKey(kOlderBody, v); }
void setCustomOlderSnippetPrefix(int v) { writeKey(kOlderSnippet, v); }

MailCleanupThresholds currentThresholds() {
  const Strictness s = strictness();
  if (s == Strictness::custom)
    return {customMinNewestChars(), customMinOlderTokenChars(), customOlderBodyPrefix(), customOlderSnippetPrefix()};
  // The value_or argument is evaluated even when a preset was found, so the conservative preset
  // must exist: dereferencing an empty optional is undefined behaviour.
  return presetThresholds(s).value_or(*presetThresholds(Strictness::conservative));
}

}  // namespace tovrin_app::MailCleanupUserSettings
