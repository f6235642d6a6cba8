/*
 * Loads, holds and stores the appearance settings: the theme, the gradient and the window's
 * opacity. The store's constructor reads every value once, with a default in place of a missing
 * one. Each setter then changes the member, emits its signal and writes the setting, in that
 * order. The free functions turn themes and colours into stored text and back, and limit the
 * window's opacity to its range.
 */
#include "tovrin_app_platform/appearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pref_values.hpp"

namespace tovrin_app {
namespace {

const QString kTheme = QStringLiteral("appearance.theme");
const QString kGradientEnabled = QStringLiteral("appearance.gradientEnabled");
const QString kGradientStart = QStringLiteral("appearance.gradientStartHex");
const QString kGradientEnd = QStringLiteral("appearance.gradientEndHex");
const QString kGradientOpacity = QStringLiteral("appearance.gradientOpacity");
const QString kWindowOpacity = QStringLiteral("appearance.windowOpacity");

double clampGradientOpacity(double v) { return v <= 0 ? 0.0 : (v > 1 ? 1.0 : v); }

// Text that is stored but does not parse is treated like a missing value: both end in the fallback
// colour.
QColor loadColor(const QString& key, const char* fallbackHex) {
  const QString fallback = QString::fromLatin1(fallbackHex);
  const QString stored = prefs::readString(key).value_or(fallback);
  if (auto c = colorFromHex(stored)) return *c;
  if (auto c = colorFromHex(fallback)) return *c;
  return QColor(0x2a, 0x82, 0xda);  // an accent blue; the fallbacks above always parse
}

}  // namespace

QString rawValue(AppThemePreference t) {
  switch (t) {
    case AppThemePreference::light:
      return QStringLiteral("light");
    case AppThemePreference::dark:
      return QStringLiteral("dark");
    case AppThemePreference::system:
      break;
  }
  return QStringLiteral("system");
}

// The match is exact, so "Dark" gives nothing; the store then falls back to system.
std::optional<AppThemePreference> appThemePreferenceFromRaw(const QString& raw) {
  if (raw == QLatin1String("system")) return AppThemePreference::system;
  if (raw == QLatin1String("light")) return AppThemePreference::light;
  if (raw == QLatin1String("dark")) return AppThemePreference::dark;
  return std::nullopt;
}

std::optional<ColorSchemeChoice> colorScheme(AppThemePreference t) {
  switch (t) {
    case AppThemePreference::light:
      return ColorSchemeChoice::light;
    case AppThemePreference::dark:
      return ColorSchemeChoice::dark;
    case AppThemePreference::system:
      break;
  }
  return std::nullopt;
}

std::optional<QColor> colorFromHex(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  if (t.startsWith(QLatin1Char('#'))) t.remove(0, 1);
  // Six characters; anything beyond ASCII fails the reading below, so code units count as well.
  if (t.size() != 6) return std::nullopt;
  // A signed base-16 number: an optional sign, then at least one hex digit and nothing else.
  qsizetype at = 0;
  const bool negative = t[0] == QLatin1Char('-');
  if (negative || t[0] == QLatin1Char('+')) at = 1;
  if (at == t.size()) return std::nullopt;
  // Six characters hold at most 24 bits, so the value cannot overflow. For 2A82DA it ends as
  // 0x2A82DA, which splits below into red 42, green 130 and blue 218.
  std::int64_t value = 0;
  for (; at < t.size(); ++at) {
    const char16_t c = t[at].unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  // The components are the low 24 bits in two's complement: -00001 is white.
  const auto bits = static_cast<std::uint64_t>(negative ? -value : value);
  return QColor::fromRgb(int((bits >> 16) & 0xff), int((bits >> 8) & 0xff), int(bits & 0xff));
}

std::optional<QString> storedHexString(const QColor& color) {
  // An invalid colour has no text; the colour setters below then leave the stored colour as it
  // was.
  if (!color.isValid()) return std::nullopt;
  // Extended RGB keeps components beyond 0..1; they are written as they are, not clamped.
  const QColor rgb = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
  // Rounds to the nearest whole step: 0.5 gives 127.5, which is rounded to 128 and written as 80.
  const auto channel = [](float f) { return static_cast<long long>(std::llround(double(f) * 255.0)); };
  return QString::asprintf("#%02llX%02llX%02llX", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
}

// 0.1 becomes 0.25 and 1.5 becomes 1; the lower limit keeps the window from fading out of sight.
double clampedWindowOpacity(double alpha) { return alpha <= 0.25 ? 0.25 : (alpha > 1 ? 1.0 : alpha); }

// The small margin lets a value such as 0.9995 count as opaque, though it is not exactly 1.
bool windowIsOpaque(double alpha) { return clampedWindowOpacity(alpha) >= 0.999; }

AppearanceSettingsStore::AppearanceSettingsStore(QObject* parent) : QObject(parent) {
  // The members are set directly, not through the setters, so loading emits no signal and stores
  // nothing.
  theme_ = appThemePreferenceFromRaw(prefs::readString(kTheme).value_or(QStringLiteral("system")))
               .value_or(AppThemePreference::system);
  gradientEnabled_ = prefs::readBool(kGradientEnabled).value_or(false);
  gradientStart_ = loadColor(kGradientStart, defaultGradientStartHex);
  gradientEnd_ = loadColor(kGradientEnd, defaultGradientEndHex);
  gradientOpacity_ = clampGradientOpacity(prefs::readNumber(kGradientOpacity).value_or(0.45));
  windowOpacity_ = clampedWindowOpacity(prefs::readNumber(kWindowOpacity).value_or(1.0));
}

void AppearanceSettingsStore::setTheme(AppThemePreference t) {
  theme_ = t;
  // Directly connected listeners run before the value is stored, so they must read the theme from
  // this object and not from the settings. The signal goes out even when the theme is unchanged.
  emit themeChanged();
  prefs::suite().setValue(kTheme, rawValue(t));
}

void AppearanceSettingsStore::setThemeRaw(const QString& raw) {
  // Unknown text selects system and is also stored as system, replacing the earlier choice.
  setTheme(appThemePreferenceFromRaw(raw).value_or(AppThemePreference::system));
}

void AppearanceSettingsStore::setGradientEnabled(bool on) {
  gradientEnabled_ = on;
  emit gradientEnabledChanged();
  prefs::suite().setValue(kGradientEnabled, on);
}

void AppearanceSettingsStore::setGradientStart(const QColor& c) {
  gradientStart_ = c;
  emit gradientStartChanged();
  if (auto hex = storedHexString(c)) prefs::suite().setValue(kGradientStart, *hex);
}

void AppearanceSettingsStore::setGradientEnd(const QColor& c) {
  gradientEnd_ = c;
  emit gradientEndChanged();
  if (auto hex = storedHexString(c)) prefs::suite().setValue(kGradientEnd, *hex);
}

void AppearanceSettingsStore::setGradientOpacity(double v) {
  // The member keeps v as given and only the stored number is limited: after 1.5 this object holds
  // 1.5, while the next one built loads 1.0.
  gradientOpacity_ = v;
  emit gradientOpacityChanged();
  prefs::suite().setValue(kGradientOpacity, clampGradientOpacity(v));
}

void AppearanceSettingsStore::setWindowOpacity(double v) {
  windowOpacity_ = v;
  emit windowOpacityChanged();
  prefs::suite().setValue(kWindowOpacity, clampedWindowOpacity(v));
}

}  // namespace tovrin_app
