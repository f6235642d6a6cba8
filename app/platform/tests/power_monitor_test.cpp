// The power monitor against fake UPower and power-profiles services on a private session bus
// (see with_session_bus.sh). The fakes live on their own bus connection in this process.
#include "tovrin_app_platform/power_monitor.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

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

using tovrin_app::MailSyncPowerProfile;
using tovrin_app::PowerSourceMonitor;

class PowerMonitorTest : public QObject {
  Q_OBJECT

 private:
  QDBusConnection fakeBus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
  FakeUPower upower_;
  FakeProfiles profiles_;

  void publish(const char* path, const char* interface, const QString& property, const QVariant& value) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(path), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(interface) << QVariantMap{{property, value}} << QStringList();
    QVERIFY(fakeBus_.send(signal));
  }
  void setOnBattery(bool on) {
    upower_.onBattery_ = on;
    publish(PowerSourceMonitor::upowerPath, "org.freedesktop.UPower", QStringLiteral("OnBattery"), on);
  }
  void setProfile(const QString& p) {
    profiles_.profile_ = p;
    publish(PowerSourceMonitor::profilesPath, "net.hadess.PowerProfiles", QStringLiteral("ActiveProfile"), p);
  }
  void registerUPower() {
    QVERIFY(fakeBus_.registerObject(QLatin1String(PowerSourceMonitor::upowerPath), &upower_,
                                    QDBusConnection::ExportAllProperties));
    QVERIFY(fakeBus_.registerService(QLatin1String(PowerSourceMonitor::upowerService)));
  }
  void registerProfiles() {
    QVERIFY(fakeBus_.registerObject(QLatin1String(PowerSourceMonitor::profilesPath), &profiles_,
                                    QDBusConnection::ExportAllProperties));
    QVERIFY(fakeBus_.registerService(QLatin1String(PowerSourceMonitor::profilesService)));
  }
  void unregisterAll() {
    fakeBus_.unregisterService(QLatin1String(PowerSourceMonitor::upowerService));
    fakeBus_.unregisterService(QLatin1String(PowerSourceMonitor::profilesService));
    fakeBus_.unregisterObject(QLatin1String(PowerSourceMonitor::upowerPath));
    fakeBus_.unregisterObject(QLatin1String(PowerSourceMonitor::profilesPath));
    upower_.onBattery_ = false;
    profiles_.profile_ = QStringLiteral("balanced");
  }

 private slots:
  void initTestCase() { QVERIFY(fakeBus_.isConnected()); }
  void cleanup() { unregisterAll(); }

  void derivesTheProfile() {
    QCOMPARE(tovrin_app::derivedProfile(true, false), MailSyncPowerProfile::pluggedIn);
    QCOMPARE(tovrin_app::derivedProfile(false, false), MailSyncPowerProfile::onBattery);
    QCOMPARE(tovrin_app::derivedProfile(true, true), MailSyncPowerProfile::onBattery);
    QCOMPARE(tovrin_app::rawValue(MailSyncPowerProfile::onBattery), QStringLiteral("onBattery"));
  }

  void noServicesMeansMains() {
    PowerSourceMonitor monitor(QDBusConnection::sessionBus());
    int calls = 0;
    monitor.setOnProfileChange([&](MailSyncPowerProfile) { ++calls; });
    QSignalSpy spy(&monitor, &PowerSourceMonitor::profileChanged);
    monitor.start();
    QTest::qWait(300);
    QCOMPARE(monitor.profile(), MailSyncPowerProfile::pluggedIn);
    QVERIFY(monitor.isOnExternalPower());
    QCOMPARE(calls, 0);  // unchanged since creation: no call
  }

  void followsBatteryAndPowerSaver() {
    registerUPower();
    registerProfiles();
    PowerSourceMonitor monitor(QDBusConnection::sessionBus());
    QList<MailSyncPowerProfile> seen;
    monitor.setOnProfileChange([&](MailSyncPowerProfile p) { seen << p; });
    monitor.start();
    QTest::qWait(200);
    QVERIFY(seen.isEmpty());

    setProfile(QStringLiteral("power-saver"));  // power saving while on mains
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen.last(), MailSyncPowerProfile::onBattery);
    setProfile(QStringLiteral("balanced"));
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), MailSyncPowerProfile::pluggedIn);

    setOnBattery(true);
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen.last(), MailSyncPowerProfile::onBattery);
    setProfile(QStringLiteral("power-saver"));  // still on battery: no change, no call
    QTest::qWait(200);
    QCOMPARE(seen.size(), 3);
  }

  void readsTheStateOfServicesAlreadyRunning() {
    upower_.onBattery_ = true;
    registerUPower();
    PowerSourceMonitor monitor(QDBusConnection::sessionBus());
    QSignalSpy spy(&monitor, &PowerSourceMonitor::profileChanged);
    monitor.start();
    QTRY_COMPARE(monitor.profile(), MailSyncPowerProfile::onBattery);
    QVERIFY(!monitor.isOnExternalPower());

    // The service going away leaves no power information: mains.
    fakeBus_.unregisterService(QLatin1String(PowerSourceMonitor::upowerService));
    QTRY_COMPARE(monitor.profile(), MailSyncPowerProfile::pluggedIn);
  }

  void stopEndsNotifications() {
    registerUPower();
    PowerSourceMonitor monitor(QDBusConnection::sessionBus());
    int calls = 0;
    monitor.setOnProfileChange([&](MailSyncPowerProfile) { ++calls; });
    monitor.start();
    QTest::qWait(200);
    monitor.stop();
    setOnBattery(true);
    QTest::qWait(300);
    QCOMPARE(monitor.profile(), MailSyncPowerProfile::pluggedIn);
    monitor.refreshProfile();  // a direct refresh still updates the profile, without a call
    QTRY_COMPARE(monitor.profile(), MailSyncPowerProfile::onBattery);
    QCOMPARE(calls, 0);
  }
};

}  // namespace

QTEST_GUILESS_MAIN(PowerMonitorTest)
#include "power_monitor_test.moc"
