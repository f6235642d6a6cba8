// Mail sync's power profile and the activation refresh, with the real power monitor reading fake
// UPower and power-profiles services on a private session bus, sync played by recording
// services and an injected clock.
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

#include "fake_power_services.hpp"
#include "tovrin_app_mail/mail_sync_power.hpp"
#include "tovrin_app_platform/future_support.hpp"

using namespace tovrin_app;

namespace {

// Stands in for the application's became-active and about-to-quit notifications.
class AppEvents : public QObject {
  Q_OBJECT
 signals:
  void becameActive();
  void willTerminate();
};

struct Recorder {
  QList<MailSyncPowerProfile> reconfigured;
  int restarts = 0, pollingStarts = 0, refreshes = 0, badges = 0;
  QStringList logs;
  bool bootstrapped = true;
  bool refreshFails = false;
  Instant clock = instantFromUnixSeconds(1'800'000'000);
  AppEvents events;
  MailSyncPower* power = nullptr;

  MailSyncPower::Services services(QDBusConnection bus) {
    MailSyncPower::Services s;
    s.makeMonitor = [bus] { return std::make_unique<PowerSourceMonitor>(bus); };
    s.reconfigure = [this](MailSyncPowerProfile p) {
      reconfigured << p;
      return futures::readyVoid();
    };
    s.restartPolling = [this] { ++restarts; };
    s.startPollingIfNeeded = [this] { ++pollingStarts; };
    // The orchestrator's minimum for the profile in force.
    s.foregroundRefreshMinimumSecs = [this] {
      return futures::readyFuture<double>(power->mailSyncPowerProfile() == MailSyncPowerProfile::onBattery ? 180 : 90);
    };
    s.userRefresh = [this] {
      ++refreshes;
      if (refreshFails) return futures::failedFuture<void>(std::runtime_error("server unreachable"));
      return futures::readyVoid();
    };
    s.refreshBadge = [this] { ++badges; };
    s.isBootstrapped = [this] { return bootstrapped; };
    s.log = [this](AppLogLevel level, const QString& source, const QString& message) {
      if (level == AppLogLevel::info) logs << source + ": " + message;
    };
    s.now = [this] { return clock; };
    s.observeBecameActive = [this](QObject* context, std::function<void()> then) {
      return QObject::connect(&events, &AppEvents::becameActive, context, std::move(then));
    };
    s.observeWillTerminate = [this](QObject* context, std::function<void()> then) {
      return QObject::connect(&events, &AppEvents::willTerminate, context, std::move(then));
    };
    return s;
  }
};

bool finished(QFuture<void> f) {
  return QTest::qWaitFor([&] { return f.isFinished(); }, app_test::kWaitBound);
}

QString applied(const char* profile) {
  return QStringLiteral("sync.profile: Applied mail sync power profile ") + QLatin1String(profile) +
         QStringLiteral(" (orchestrator).");
}

}  // namespace

class MailSyncPowerTest : public QObject {
  Q_OBJECT

  power_test::FakePowerServices fakes_;
  std::unique_ptr<Recorder> rec_;
  std::unique_ptr<MailSyncPower> power_;

  // Started as start-up does it: monitor, polling, then the profile applied once.
  void startPower() {
    rec_->power = power_.get();
    power_->startMailSyncPowerProfileIfNeeded();
    QVERIFY(finished(power_->applyMailSyncPowerProfile()));
  }
  void make() {
    rec_ = std::make_unique<Recorder>();
    power_ = std::make_unique<MailSyncPower>(rec_->services(QDBusConnection::sessionBus()));
    rec_->power = power_.get();
  }

 private slots:
  void initTestCase() { QVERIFY(fakes_.bus.isConnected()); }
  void init() { make(); }
  void cleanup() {
    power_.reset();
    rec_.reset();
    fakes_.unregisterAll();
  }

  // Each change of power reconfigures the orchestrator with the new profile, restarts polling
  // and logs it; a report that leaves the profile as it is does nothing (seen by the next change
  // adding exactly one entry).
  void followsPowerChanges() {
    QVERIFY(fakes_.registerUPower());
    QVERIFY(fakes_.registerProfiles());
    startPower();
    QCOMPARE(rec_->reconfigured, (QList<MailSyncPowerProfile>{MailSyncPowerProfile::pluggedIn}));
    QCOMPARE(rec_->restarts, 1);
    QCOMPARE(rec_->logs, QStringList{applied("pluggedIn")});

    struct Step {
      const char* what;  // "battery" or "profile"
      QVariant value;
      std::optional<MailSyncPowerProfile> change;
    };
    const std::vector<Step> steps{
        {"battery", true, MailSyncPowerProfile::onBattery},                    // unplugged
        {"battery", false, MailSyncPowerProfile::pluggedIn},                   // plugged in again
        {"profile", QStringLiteral("power-saver"), MailSyncPowerProfile::onBattery},  // power saving on mains
        {"battery", true, std::nullopt},                                       // still on battery
        {"profile", QStringLiteral("balanced"), std::nullopt},                 // saving off, but on battery
        {"battery", false, MailSyncPowerProfile::pluggedIn},                   // back on mains
        {"profile", QStringLiteral("performance"), std::nullopt},
        {"profile", QStringLiteral("power-saver"), MailSyncPowerProfile::onBattery},
    };
    QSignalSpy changed(power_.get(), &MailSyncPower::mailSyncPowerProfileChanged);
    QList<MailSyncPowerProfile> expected = rec_->reconfigured;
    QStringList expectedLogs = rec_->logs;
    for (const auto& step : steps) {
      if (QLatin1String(step.what) == QLatin1String("battery"))
        QVERIFY(fakes_.setOnBattery(step.value.toBool()));
      else
        QVERIFY(fakes_.setProfile(step.value.toString()));
      if (!step.change) continue;
      expected << *step.change;
      expectedLogs << applied(*step.change == MailSyncPowerProfile::onBattery ? "onBattery" : "pluggedIn");
      QTRY_COMPARE_WITH_TIMEOUT(rec_->reconfigured.size(), expected.size(), app_test::kWaitBound);
      QCOMPARE(rec_->reconfigured, expected);
      QCOMPARE(rec_->logs, expectedLogs);
      QCOMPARE(rec_->restarts, int(expected.size()));
      QCOMPARE(power_->mailSyncPowerProfile(), *step.change);
      QCOMPARE(changed.size(), int(expected.size()) - 1);
    }
  }

  // A machine already on battery when the application starts gets that profile, and a second
  // start makes no second monitor nor second observers.
  void startsFromTheStateFoundAndOnlyOnce() {
    fakes_.upower.onBattery_ = true;
    QVERIFY(fakes_.registerUPower());
    startPower();
    QTRY_COMPARE_WITH_TIMEOUT(power_->mailSyncPowerProfile(), MailSyncPowerProfile::onBattery, app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(rec_->reconfigured.size(), 2, app_test::kWaitBound);
    QCOMPARE(rec_->reconfigured.last(), MailSyncPowerProfile::onBattery);
    QCOMPARE(power_->mailSyncPowerProfileText(), QStringLiteral("onBattery"));

    auto* monitor = power_->monitor();
    power_->startMailSyncPowerProfileIfNeeded();
    QCOMPARE(power_->monitor(), monitor);
    emit rec_->events.becameActive();
    QTRY_COMPARE(rec_->badges, 1);
    QCOMPARE(rec_->refreshes, 1);  // one observer: one refresh
  }

  // Activations: the first always refreshes; a later one only once the profile's minimum has
  // passed since the last refresh started; each ends with the badge.
  void activationRefreshesAtMostOncePerMinimum_data() {
    QTest::addColumn<bool>("onBattery");
    QTest::addColumn<int>("secondAfterSecs");
    QTest::addColumn<int>("refreshes");
    QTest::newRow("plugged in, 89 s") << false << 89 << 1;
    QTest::newRow("plugged in, 90 s") << false << 90 << 2;
    QTest::newRow("on battery, 179 s") << true << 179 << 1;
    QTest::newRow("on battery, 180 s") << true << 180 << 2;
    QTest::newRow("plugged in, at once") << false << 0 << 1;
  }
  void activationRefreshesAtMostOncePerMinimum() {
    QFETCH(bool, onBattery);
    QFETCH(int, secondAfterSecs);
    QFETCH(int, refreshes);
    fakes_.upower.onBattery_ = onBattery;
    QVERIFY(fakes_.registerUPower());
    startPower();
    QTRY_COMPARE_WITH_TIMEOUT(power_->mailSyncPowerProfile(),
                              onBattery ? MailSyncPowerProfile::onBattery : MailSyncPowerProfile::pluggedIn, app_test::kWaitBound);
    const Instant first = rec_->clock;
    QVERIFY(finished(power_->handleAppBecameActiveForMailSync()));
    QCOMPARE(rec_->refreshes, 1);
    QCOMPARE(power_->lastForegroundMailSyncDate(), std::optional<Instant>(first));
    rec_->clock += std::chrono::seconds(secondAfterSecs);
    QVERIFY(finished(power_->handleAppBecameActiveForMailSync()));
    QCOMPARE(rec_->refreshes, refreshes);
    QCOMPARE(rec_->badges, 2);
    QCOMPARE(rec_->pollingStarts, 2);
    // Only an activation refresh moves the date.
    QCOMPARE(power_->lastForegroundMailSyncDate(), std::optional<Instant>(refreshes == 2 ? rec_->clock : first));
  }

  // Before start-up has finished an activation does nothing at all; a refresh that fails still
  // counts as the last one.
  void activationWaitsForStartUpAndCountsFailedRefreshes() {
    startPower();
    rec_->bootstrapped = false;
    emit rec_->events.becameActive();
    QVERIFY(finished(power_->handleAppBecameActiveForMailSync()));
    QCOMPARE(rec_->refreshes, 0);
    QCOMPARE(rec_->badges, 0);
    QCOMPARE(rec_->pollingStarts, 0);
    QVERIFY(!power_->lastForegroundMailSyncDate());

    rec_->bootstrapped = true;
    rec_->refreshFails = true;
    emit rec_->events.becameActive();
    QTRY_COMPARE(rec_->badges, 1);
    QCOMPARE(rec_->refreshes, 1);
    QVERIFY(power_->lastForegroundMailSyncDate());
    rec_->clock += std::chrono::seconds(30);
    QVERIFY(finished(power_->handleAppBecameActiveForMailSync()));
    QCOMPARE(rec_->refreshes, 1);
    QCOMPARE(rec_->badges, 2);
  }

  // Quitting stops the monitor and removes both observers: later power changes and activations
  // reach nothing.
  void quittingStopsMonitoring() {
    QVERIFY(fakes_.registerUPower());
    startPower();
    QVERIFY(power_->isMonitoring());
    emit rec_->events.willTerminate();
    QVERIFY(!power_->isMonitoring());
    emit rec_->events.becameActive();
    QCOMPARE(rec_->refreshes, 0);
    // A change after the stop, then a fresh start that reads it: only the fresh start's report.
    QVERIFY(fakes_.setOnBattery(true));
    power_->startMailSyncPowerProfileIfNeeded();
    QTRY_COMPARE_WITH_TIMEOUT(power_->mailSyncPowerProfile(), MailSyncPowerProfile::onBattery, app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(rec_->reconfigured.size(), 2, app_test::kWaitBound);
    emit rec_->events.becameActive();
    QTRY_COMPARE(rec_->badges, 1);
  }
};

QTEST_GUILESS_MAIN(MailSyncPowerTest)
#include "mail_sync_power_test.moc"
