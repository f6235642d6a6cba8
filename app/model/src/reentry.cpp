// The re-entry gate and the system's network reachability.
#include "tovrin_app_model/reentry.hpp"

#include <QNetworkInformation>
#include <QPointer>

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

SystemNetworkReachability::SystemNetworkReachability(QObject* parent) : NetworkReachability(parent) {
  if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
    info_ = QNetworkInformation::instance();
  if (!info_) return;
  connect(info_, &QNetworkInformation::reachabilityChanged, this,
          [this](QNetworkInformation::Reachability) { emit connectedChanged(isConnected()); });
}

bool SystemNetworkReachability::isConnected() const {
  if (!info_) return true;
  return isConnected(info_->reachability());
}

bool SystemNetworkReachability::isConnected(QNetworkInformation::Reachability reachability) {
  // Offline is no network at all. A network whose internet check fails (an intranet, a captive
  // portal) may still reach the mail server, and a server out of reach reports its own failure;
  // an unknown state counts as online too, so a missing backend never holds sync back.
  return reachability != QNetworkInformation::Reachability::Disconnected;
}

void ReentryGate::request() {
  if (running_) {
    again_ = true;
    return;
  }
  running_ = true;
  again_ = false;
  emit sequenceStarted();
  runStep(0);
}

void ReentryGate::runStep(std::size_t index) {
  if (index >= steps_.size()) {
    running_ = false;
    ++completed_;
    emit sequenceFinished();
    if (again_) request();
    return;
  }
  QFuture<void> step;
  try {
    step = steps_[index]();
  } catch (...) {
  }
  if (!step.isValid() || step.isCanceled()) {
    QMetaObject::invokeMethod(this, [this, index] { runStep(index + 1); }, Qt::QueuedConnection);
    return;
  }
  futures::then(this, step, [self = QPointer<ReentryGate>(this), index](QFuture<void> done) {
    try {
      done.waitForFinished();  // finished: only rethrows, and a step's failure is its own
    } catch (...) {
    }
    if (self) self->runStep(index + 1);
  });
}

}  // namespace tovrin_app
