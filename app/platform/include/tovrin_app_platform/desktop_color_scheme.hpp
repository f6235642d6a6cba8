#pragma once
// The desktop's light or dark preference as its settings portal reports it (the appearance
// key "color-scheme": 1 prefers dark, 2 prefers light, 0 no preference), read without blocking
// and followed while it changes. No portal, no answer or no preference: none, and "Match
// system" keeps the platform's own palette. GUI thread only.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <optional>

#include "tovrin_app_platform/appearance.hpp"

namespace tovrin_app {

class DesktopColorScheme : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
  static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

  // Production reads the session bus; tests pass a private bus with a fake portal.
  explicit DesktopColorScheme(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  std::optional<ColorSchemeChoice> preference() const { return preference_; }
  // The portal's value, which may arrive wrapped in variants.
  static std::optional<ColorSchemeChoice> fromPortalValue(const QVariant& value);

 signals:
  void changed();

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void apply(std::optional<ColorSchemeChoice> preference);
  QDBusConnection bus_;
  std::optional<ColorSchemeChoice> preference_;
  bool changeSeen_ = false;
};

}  // namespace tovrin_app
