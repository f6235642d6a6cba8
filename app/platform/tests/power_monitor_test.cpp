// The power monitor against fake UPower and power-profiles services on a private session bus
// (see with_session_bus.sh). The fakes live on their own bus connection in this process.
#include "tovrin_app_platform/power_monitor.hpp"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include "fake_power_services.hpp"

namespace {

using tovrin_app::MailSyncPowerProfile;
using tovrin_app::PowerSourceMonitor;

// Each test builds its own monitor on the session bus while the fakes answer from another
// connection. Signals arrive through the event loop, so a check that expects a change polls with
// QTRY_COMPARE, and a check that expects none waits a fixed time first.
class PowerMonitorTest : public QObject {
  Q_OBJECT

 private:
  power_test::FakePowerServices fakes_;

  // QVERIFY returns only from the function it stands in. A failure in one of these helpers marks
  // the test as failed, but the calling test runs on.
  void setOnBattery(bool on) { QVERIFY(fakes_.setOnBattery(on)); }
  void setProfile(const QString& p) { QVERIFY(fakes_.setProfile(p)); }
  void registerUPower() { QVERIFY(fakes_.registerUPower()); }
  void registerProfiles() { QVERIFY(fakes_.registerProfiles()); }
  void unregisterAll() { fakes_.unregisterAll(); }

 private slots:
  void initTestCase() { QVERIFY(fakes_.bus.isConnected()); }
  // Qt Test runs this after each test function, so the next one starts with no fake service
  // registered.
  void cleanup() { unregisterAll(); }

  // Being plugged in takes both external power and no power saving: (true, false) gives pluggedIn,
  // while (true, true) gives onBattery.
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
    // Time for any late answer to arrive; without it the checks below would pass before the
    // monitor could have reacted.
    QTest::qWait(300);
    QCOMPARE(monitor.profile(), MailSyncPowerProfile::pluggedIn);
    QVERIFY(monitor.isOnExternalPower());
    QCOMPARE(calls, 0);  // unchanged since creation: no call
  }

  // The list holds one entry per call, so its size shows that a change is reported once and its
  // last entry shows which profile was reported.
  void followsBatteryAndPowerSaver() {
    registerUPower();
    registerProfiles();
    PowerSourceMonitor monitor(QDBusConnection::sessionBus());
    QList<MailSyncPowerProfile> seen;
    monitor.setOnProfileChange([&](MailSyncPowerProfile p) { seen << p; });
    monitor.start();
    // Starting on mains with no power saving gives the profile the monitor was created with, so
    // nothing is reported.
    QTest::qWait(200);
    QVERIFY(seen.isEmpty());

    setProfile(QStringLiteral("power-saver"));  // power saving while on mains
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen.last(), MailSyncPowerProfile::onBattery);
    setProfile(QStringLiteral("balanced"));
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), MailSyncPowerProfile::pluggedIn);

    // The profile service is back at "balanced" here, so the battery alone causes this third call.
    setOnBattery(true);
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen.last(), MailSyncPowerProfile::onBattery);
    setProfile(QStringLiteral("power-saver"));  // still on battery: no change, no call
    QTest::qWait(200);
    QCOMPARE(seen.size(), 3);
  }

  void readsTheStateOfServicesAlreadyRunning() {
    // Set before registration, so no change is announced later: the monitor has to ask for the
    // current value when it starts.
    fakes_.upower.onBattery_ = true;
    registerUPower();
    PowerSourceMonitor monitor(QDBusConnection::sessionBus());
    QSignalSpy spy(&monitor, &PowerSourceMonitor::profileChanged);
    monitor.start();
    QTRY_COMPARE(monitor.profile(), MailSyncPowerProfile::onBattery);
    QVERIFY(!monitor.isOnExternalPower());

    // The service going away leaves no power information: mains.
    fakes_.bus.unregisterService(QLatin1String(PowerSourceMonitor::upowerService));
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
    // The service changes after stop(), and the profile must still read pluggedIn after the wait.
    setOnBattery(true);
    QTest::qWait(300);
    QCOMPARE(monitor.profile(), MailSyncPowerProfile::pluggedIn);
    // The new state is read only on request here; calls stays 0 even though the profile changes.
    monitor.refreshProfile();  // a direct refresh still updates the profile, without a call
    QTRY_COMPARE(monitor.profile(), MailSyncPowerProfile::onBattery);
    QCOMPARE(calls, 0);
  }
};

}  // namespace

// A core application without a display is enough, as the tests need only an event loop for D-Bus
// and timers.
QTEST_GUILESS_MAIN(PowerMonitorTest)
#include "power_monitor_test.moc"
