#pragma once
// The user's appearance choices, read once from the shared settings when created and written
// back on every change. One store lives for the whole process; used from the GUI thread.

#include <QColor>
#include <QObject>
#include <QString>
#include <optional>

namespace tovrin_app {

enum class AppThemePreference { system, light, dark };
enum class ColorSchemeChoice { light, dark };

QString rawValue(AppThemePreference t);
std::optional<AppThemePreference> appThemePreferenceFromRaw(const QString& raw);
// Nothing means: follow the desktop's light or dark mode.
std::optional<ColorSchemeChoice> colorScheme(AppThemePreference t);

// The one colour codec of user colours (gradient, account colours). Reads six characters, with or
// without one leading "#", white space trimmed, as a signed base-16 number (an optional sign,
// then hex digits); red, green and blue are its low 24 bits. Nothing when invalid.
std::optional<QColor> colorFromHex(const QString& text);
// "#" and upper-case hexadecimal red, green, blue (components times 255, rounded half away from
// zero, not clamped); nothing for a colour without an RGB form.
std::optional<QString> storedHexString(const QColor& color);

// Window opacity as every window applies it: clamped to 0.25...1; opaque from 0.999 on.
double clampedWindowOpacity(double alpha);
bool windowIsOpaque(double alpha);

class AppearanceSettingsStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString theme READ themeRaw WRITE setThemeRaw NOTIFY themeChanged)
  Q_PROPERTY(bool gradientEnabled READ gradientEnabled WRITE setGradientEnabled NOTIFY gradientEnabledChanged)
  Q_PROPERTY(QColor gradientStart READ gradientStart WRITE setGradientStart NOTIFY gradientStartChanged)
  Q_PROPERTY(QColor gradientEnd READ gradientEnd WRITE setGradientEnd NOTIFY gradientEndChanged)
  Q_PROPERTY(double gradientOpacity READ gradientOpacity WRITE setGradientOpacity NOTIFY gradientOpacityChanged)
  Q_PROPERTY(double windowOpacity READ windowOpacity WRITE setWindowOpacity NOTIFY windowOpacityChanged)

 public:
  static constexpr const char* defaultGradientStartHex = "#4A7BC8";
  static constexpr const char* defaultGradientEndHex = "#6B4FB8";

  explicit AppearanceSettingsStore(QObject* parent = nullptr);

  AppThemePreference theme() const { return theme_; }
  void setTheme(AppThemePreference t);
  QString themeRaw() const { return rawValue(theme_); }
  void setThemeRaw(const QString& raw);  // unknown text selects the system theme
  bool gradientEnabled() const { return gradientEnabled_; }
  void setGradientEnabled(bool on);
  QColor gradientStart() const { return gradientStart_; }
  void setGradientStart(const QColor& c);
  QColor gradientEnd() const { return gradientEnd_; }
  void setGradientEnd(const QColor& c);
  double gradientOpacity() const { return gradientOpacity_; }
  void setGradientOpacity(double v);
  double windowOpacity() const { return windowOpacity_; }
  void setWindowOpacity(double v);

 signals:
  void themeChanged();
  void gradientEnabledChanged();
  void gradientStartChanged();
  void gradientEndChanged();
  void gradientOpacityChanged();
  void windowOpacityChanged();

 private:
  AppThemePreference theme_ = AppThemePreference::system;
  bool gradientEnabled_ = false;
  QColor gradientStart_;
  QColor gradientEnd_;
  double gradientOpacity_ = 0.45;
  double windowOpacity_ = 1.0;
};

}  // namespace tovrin_app
