#pragma once
// Mail sync follows the machine's power: the power monitor's profile goes to the sync
// orchestrator (poll intervals, folder refresh, foreground minimum, deferred delay) and every
// change restarts polling; the application becoming active refreshes mail, no more often than
// the orchestrator's foreground minimum. The sync, the loops and the badge are the services'.
// GUI thread only.
//
// States: notStarted -> monitoring (monitor and the two application observers set) ->
// stopped (at quit: monitor stopped, observers removed; a later start makes new ones).

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_platform/app_log.hpp"
#include "tovrin_app_platform/power_monitor.hpp"

namespace tovrin_app {

class MailSyncPower : public QObject {
  Q_OBJECT
  // "pluggedIn" or "onBattery".
  Q_PROPERTY(QString mailSyncPowerProfile READ mailSyncPowerProfileText NOTIFY mailSyncPowerProfileChanged)

 public:
  static constexpr const char* kLogSource = "sync.profile";
  // Without an orchestrator's answer.
  static constexpr double kFallbackForegroundMinimumSecs = 180;

  struct Services {
    // Nothing: a monitor on the system bus.
    std::function<std::unique_ptr<PowerSourceMonitor>()> makeMonitor;
    // The orchestrator configured again with this profile.
    std::function<QFuture<void>(MailSyncPowerProfile)> reconfigure;
    // Cancel the polling loop and start a new one.
    std::function<void()> restartPolling;
    std::function<void()> startPollingIfNeeded;
    // The orchestrator's foreground minimum for the profile in force (ensures the orchestrator).
    std::function<QFuture<double>()> foregroundRefreshMinimumSecs;
    std::function<QFuture<void>()> userRefresh;
    std::function<void()> refreshBadge;
    std::function<bool()> isBootstrapped;
    std::function<void(AppLogLevel, const QString& source, const QString& message)> log;
    // Nothing: the system clock.
    std::function<Instant()> now;
    // Call `then` (in `context`) each time the application becomes active, resp. is about to
    // quit; the answer is the registration, removed at stop. Nothing: no such callbacks.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> then)> observeBecameActive;
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> then)> observeWillTerminate;
  };

  explicit MailSyncPower(Services services, QObject* parent = nullptr);
  ~MailSyncPower() override;

  // Creates and starts the monitor once and wires the two application observers. The
  // orchestrator is not told here: applyMailSyncPowerProfile() follows.
  void startMailSyncPowerProfileIfNeeded();
  // The profile to the orchestrator, then polling restarted, then a log line.
  QFuture<void> applyMailSyncPowerProfile();
  // The activation refresh: nothing before start-up finished; else polling made sure of, a user
  // refresh when the foreground minimum has passed since the last one, and the badge.
  QFuture<void> handleAppBecameActiveForMailSync();
  void stopMailSyncPowerProfileMonitoring();

  MailSyncPowerProfile mailSyncPowerProfile() const { return profile_; }
  QString mailSyncPowerProfileText() const { return rawValue(profile_); }
  std::optional<Instant> lastForegroundMailSyncDate() const { return lastForegroundSync_; }
  bool isMonitoring() const { return monitor_ != nullptr; }
  PowerSourceMonitor* monitor() const { return monitor_.get(); }

 signals:
  void mailSyncPowerProfileChanged();

 private:
  QFuture<void> handleMailSyncPowerProfileChanged(MailSyncPowerProfile profile);
  void wireForegroundMailSyncObservers();
  QFuture<bool> shouldPerformForegroundMailRefresh();
  Instant now() const;

  Services services_;
  MailSyncPowerProfile profile_ = MailSyncPowerProfile::pluggedIn;
  std::unique_ptr<PowerSourceMonitor> monitor_;
  std::optional<Instant> lastForegroundSync_;
  std::optional<QMetaObject::Connection> becameActive_;
  std::optional<QMetaObject::Connection> willTerminate_;
};

}  // namespace tovrin_app
