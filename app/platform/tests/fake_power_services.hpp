#pragma once
// Fake UPower and power-profiles services for tests on a private session bus (see
// with_session_bus.sh). They live on their own bus connection in the test process, so the code
// under test reads them as it reads the real ones.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "tovrin_app_platform/power_monitor.hpp"

namespace power_test {

class FakeUPower : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
  Q_PROPERTY(bool OnBattery READ onBattery)
 public:
  bool onBattery() const { return onBattery_; }
  bool onBattery_ = false;
};

class FakeProfiles : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
  Q_PROPERTY(QString ActiveProfile READ activeProfile)
 public:
  QString activeProfile() const { return profile_; }
  QString profile_ = QStringLiteral("balanced");
};

// Both services with their change signals. Register what a test needs; unregisterAll() puts
// everything back as it was.
class FakePowerServices {
 public:
  using Monitor = tovrin_app::PowerSourceMonitor;

  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-power"));
  FakeUPower upower;
  FakeProfiles profiles;

  bool registerUPower() {
    return bus.registerObject(QLatin1String(Monitor::upowerPath), &upower, QDBusConnection::ExportAllProperties) &&
           bus.registerService(QLatin1String(Monitor::upowerService));
  }
  bool registerProfiles() {
    return bus.registerObject(QLatin1String(Monitor::profilesPath), &profiles, QDBusConnection::ExportAllProperties) &&
           bus.registerService(QLatin1String(Monitor::profilesService));
  }
  void unregisterAll() {
    bus.unregisterService(QLatin1String(Monitor::upowerService));
    bus.unregisterService(QLatin1String(Monitor::profilesService));
    bus.unregisterObject(QLatin1String(Monitor::upowerPath));
    bus.unregisterObject(QLatin1String(Monitor::profilesPath));
    upower.onBattery_ = false;
    profiles.profile_ = QStringLiteral("balanced");
  }
  bool setOnBattery(bool on) {
    upower.onBattery_ = on;
    return publish(Monitor::upowerPath, "org.freedesktop.UPower", QStringLiteral("OnBattery"), on);
  }
  bool setProfile(const QString& profile) {
    profiles.profile_ = profile;
    return publish(Monitor::profilesPath, "net.hadess.PowerProfiles", QStringLiteral("ActiveProfile"), profile);
  }

 private:
  bool publish(const char* path, const char* interface, const QString& property, const QVariant& value) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(path), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(interface) << QVariantMap{{property, value}} << QStringList();
    return bus.send(signal);
  }
};

}  // namespace power_test
