#include "tovrin_app_mail/mail_loops.hpp"

#include <QPointer>
#include <QTimer>
#include <limits>

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

MailLoops::MailLoops(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

void MailLoops::after(std::uint64_t secs, std::function<void()> then) {
  // Intervals beyond what a timer holds wait the longest it holds.
  const auto capped = std::min<std::uint64_t>(secs, std::numeric_limits<int>::max() / 1000);
  if (services_.wait) {
    services_.wait(std::chrono::seconds(capped), std::move(then));
    return;
  }
  QTimer::singleShot(std::chrono::seconds(capped), this, std::move(then));
}

void MailLoops::startMailPollingIfNeeded() {
  if (pollingState_ != PollingState::notStarted) return;
  pollingState_ = PollingState::running;
  const auto generation = ++pollGeneration_;
  futures::then(this, services_.ensureOrchestrator(), [this, generation](QFuture<bool> ready) {
    if (generation != pollGeneration_) return;
    bool ok = false;
    try {
      ok = ready.result();
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      pollingState_ = PollingState::ended;
      if (services_.reportUnavailable) services_.reportUnavailable(QString::fromUtf8(kPollingFeature));
      return;
    }
    pollCycle(generation);
  });
}

void MailLoops::restartMailPolling() {
  ++pollGeneration_;  // the old loop ends at its next check
  if (cyclesRunning_ > 0) {
    // Two cycles side by side would plan and sync the same folders twice: the new loop's first
    // cycle waits for the running one.
    pollingState_ = PollingState::running;
    restartAfterCycle_ = true;
    return;
  }
  pollingState_ = PollingState::notStarted;
  startMailPollingIfNeeded();
}

void MailLoops::pollCycle(quint64 generation) {
  if (generation != pollGeneration_) return;
  ++cyclesRunning_;
  futures::then(this, services_.backgroundTickCycle(), [this, generation](QFuture<std::uint64_t> done) {
    --cyclesRunning_;
    if (restartAfterCycle_) {
      restartAfterCycle_ = false;
      pollingState_ = PollingState::notStarted;
      startMailPollingIfNeeded();
      return;
    }
    if (generation != pollGeneration_) return;
    std::uint64_t wait = 120;  // the cycle answers its own fallback; this guards a broken one
    try {
      wait = done.result();
    } catch (...) {
    }
    // The wait starts when the cycle has finished.
    emit pollingWaitStarted(wait);
    after(wait, [this, generation] { pollCycle(generation); });
  });
}

void MailLoops::startQueueProcessorIfNeeded() {
  if (queueStarted_) return;
  queueStarted_ = true;
  if (!services_.queueIntervalSecs) return queuePass(kDefaultQueueIntervalSecs);
  futures::then(this, services_.queueIntervalSecs(), [this](QFuture<std::optional<std::uint64_t>> read) {
    std::optional<std::uint64_t> interval;
    if (!futures::failureOf(read) && read.resultCount() > 0) interval = read.result();
    queuePass(interval.value_or(kDefaultQueueIntervalSecs));
  });
}

void MailLoops::queuePass(std::uint64_t intervalSecs) {
  futures::then(this, services_.processMailOpQueueOnce(), [this, intervalSecs](QFuture<void>) {
    after(intervalSecs, [this, intervalSecs] { queuePass(intervalSecs); });
  });
}

void MailLoops::scheduleDrainMailOpQueue() {
  if (services_.drainMailOpQueue) services_.drainMailOpQueue();
}

}  // namespace tovrin_app
