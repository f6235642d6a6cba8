/*
 * Keeps mail polling in step with the power profile a monitor reports, and refreshes mail when the
 * app becomes active. Starting creates the monitor, adopts its first profile and connects the app
 * observers; later reports arrive through a queued call, repeats are dropped, and a new profile is
 * handed to the services before polling restarts. Activation takes its own path: a bootstrap
 * check, a minimum-interval gate, an optional user refresh and finally the badge. The services are
 * optional callbacks, tested before use.
 */
#include "tovrin_app_mail/mail_sync_power.hpp"

#include <QPointer>
#include <chrono>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

using namespace futures;

MailSyncPower::MailSyncPower(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

MailSyncPower::~MailSyncPower() { stopMailSyncPowerProfileMonitoring(); }

Instant MailSyncPower::now() const {
  if (services_.now) return services_.now();
  return AppClock::now();
}

void MailSyncPower::startMailSyncPowerProfileIfNeeded() {
  // monitor_ doubles as the started flag, so further calls do nothing until stopping has reset it.
  if (monitor_) return;
  monitor_ = services_.makeMonitor ? services_.makeMonitor() : std::make_unique<PowerSourceMonitor>();
  // The monitor calls back on this thread; each report is handled after the call returns and
  // compared with the profile in force then.
  QPointer<MailSyncPower> self(this);
  monitor_->setOnProfileChange([self](MailSyncPowerProfile profile) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, profile] {
          if (self) self->handleMailSyncPowerProfileChanged(profile);
        },
        Qt::QueuedConnection);
  });
  // The first profile is adopted and announced without a reconfigure or a polling restart. It is
  // stored before start() so that later reports are compared with it.
  const MailSyncPowerProfile initial = monitor_->profile();
  if (initial != profile_) {
    profile_ = initial;
    emit mailSyncPowerProfileChanged();
  }
  // Subscribes and asks both services; answers that differ reach the handler.
  monitor_->start();
  wireForegroundMailSyncObservers();
}

QFuture<void> MailSyncPower::handleMailSyncPowerProfileChanged(MailSyncPowerProfile profile) {
  if (profile == profile_) return readyVoid();
  profile_ = profile;
  emit mailSyncPowerProfileChanged();
  return applyMailSyncPowerProfile();
}

// The profile is copied up front, so the log names the one that was handed over even if profile_
// has changed by then. The continuation does not look at how the reconfigure ended before it
// restarts polling.
QFuture<void> MailSyncPower::applyMailSyncPowerProfile() {
  auto promise = startedPromise<void>();
  const MailSyncPowerProfile profile = profile_;
  QFuture<void> configured = services_.reconfigure ? services_.reconfigure(profile) : readyVoid();
  futures::then(this, configured, [this, promise, profile](QFuture<void>) {
    if (services_.restartPolling) services_.restartPolling();
    if (services_.log)
      services_.log(AppLogLevel::info, QString::fromUtf8(kLogSource),
                    QStringLiteral("Applied mail sync power profile ") + rawValue(profile) +
                        QStringLiteral(" (orchestrator)."));
    promise->finish();
  });
  return promise->future();
}

void MailSyncPower::wireForegroundMailSyncObservers() {
  // An engaged value marks the wiring as done, even when it holds an empty connection because no
  // observer service is supplied.
  if (becameActive_) return;
  QPointer<MailSyncPower> self(this);
  if (services_.observeBecameActive)
    becameActive_ = services_.observeBecameActive(this, [self] {
      if (self) self->handleAppBecameActiveForMailSync();
    });
  else
    becameActive_ = QMetaObject::Connection();
  if (willTerminate_) return;
  if (services_.observeWillTerminate)
    willTerminate_ = services_.observeWillTerminate(this, [self] {
      if (self) self->stopMailSyncPowerProfileMonitoring();
    });
  else
    willTerminate_ = QMetaObject::Connection();
}

QFuture<void> MailSyncPower::handleAppBecameActiveForMailSync() {
  if (!services_.isBootstrapped || !services_.isBootstrapped()) return readyVoid();
  if (services_.startPollingIfNeeded) services_.startPollingIfNeeded();
  auto promise = startedPromise<void>();
  futures::then(this, shouldPerformForegroundMailRefresh(), [this, promise](QFuture<bool> gate) {
    // Each way out of the gate ends here, so the badge is refreshed and the returned future
    // finishes whether or not a refresh ran.
    const auto badge = [this, promise] {
      if (services_.refreshBadge) services_.refreshBadge();
      promise->finish();
    };
    // A gate that ended without a result counts as a refusal.
    if (gate.resultCount() == 0 || !gate.result() || !services_.userRefresh) return badge();
    // Stamped before the refresh: one that fails still counts.
    lastForegroundSync_ = now();
    futures::then(this, services_.userRefresh(), [badge](QFuture<void>) { badge(); });
  });
  return promise->future();
}

QFuture<bool> MailSyncPower::shouldPerformForegroundMailRefresh() {
  // The minimum is asked first, so every activation makes sure of the orchestrator.
  QFuture<double> minimum = services_.foregroundRefreshMinimumSecs ? services_.foregroundRefreshMinimumSecs()
                                                                   : readyFuture(kFallbackForegroundMinimumSecs);
  auto promise = startedPromise<bool>();
  futures::then(this, minimum, [this, promise](QFuture<double> secs) {
    const double limit = secs.resultCount() > 0 ? secs.result() : kFallbackForegroundMinimumSecs;
    // With no earlier foreground sync the gate opens at once. Otherwise, with a limit of 60, 40
    // seconds elapsed refuses and exactly 60 passes.
    if (!lastForegroundSync_) return finishWith(promise, true);
    const double elapsed = std::chrono::duration<double>(now() - *lastForegroundSync_).count();
    finishWith(promise, elapsed >= limit);
  });
  return promise->future();
}

// Also runs from the destructor and on termination. Each member is tested first, so a repeated
// call finds nothing to do, and the resets let a later start build everything again.
void MailSyncPower::stopMailSyncPowerProfileMonitoring() {
  if (monitor_) {
    monitor_->stop();
    monitor_.reset();
  }
  if (becameActive_) {
    QObject::disconnect(*becameActive_);
    becameActive_.reset();
  }
  if (willTerminate_) {
    QObject::disconnect(*willTerminate_);
    willTerminate_.reset();
  }
}

}  // namespace tovrin_app
