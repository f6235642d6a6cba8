/*
 * Follows the desktop's light or dark preference through the settings portal on D-Bus. The
 * constructor subscribes to change signals, then asks for the current value without blocking. Both
 * answers are decoded by fromPortalValue and stored by apply, which emits changed only when the
 * stored preference differs.
 */
#include "tovrin_app_platform/desktop_color_scheme.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tovrin_app {

namespace {
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
}  // namespace

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  bus_.connect(QLatin1String(portalService), QLatin1String(portalPath), QLatin1String(settingsInterface),
               QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(QLatin1String(portalService), QLatin1String(portalPath),
                                                     QLatin1String(settingsInterface), QStringLiteral("Read"));
  read << kAppearance << kColorScheme;
  // The watcher is a child of this object, so it goes too if the object is destroyed while
  // waiting. An error or no answer within 5000 ms leaves preference_ as it was.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *w;
    // A change signalled before the answer is newer than it.
    if (!reply.isError() && !changeSeen_) apply(fromPortalValue(reply.value().variant()));
  });
}

std::optional<ColorSchemeChoice> DesktopColorScheme::fromPortalValue(const QVariant& value) {
  QVariant v = value;
  // The value can arrive in nested variants: one holding another that holds 1 is peeled twice and
  // gives dark, while 0 gives nullopt.
  while (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return ColorSchemeChoice::dark;
  if (scheme == 2) return ColorSchemeChoice::light;
  return std::nullopt;
}

void DesktopColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kAppearance || key != kColorScheme) return;
  // Set even when the value decodes to nullopt, so a late Read answer cannot undo it.
  changeSeen_ = true;
  apply(fromPortalValue(value.variant()));
}

void DesktopColorScheme::apply(std::optional<ColorSchemeChoice> preference) {
  if (preference == preference_) return;
  preference_ = preference;
  emit changed();
}

}  // namespace tovrin_app
