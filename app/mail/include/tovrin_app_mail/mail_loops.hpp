#pragma once
// The two background loops of mail and the queue kick. Polling runs one background-tick cycle
// after another, waiting the interval each cycle returns; the queue loop hands due mail
// operations to the sync driver once per interval (read once, 5 s without an orchestrator).
// The cycles, the queue pass and the drain are the sync driver's; this object owns only
// their timing and their start and stop rules. GUI thread only.
//
// Polling: notStarted -> running -> ended (no orchestrator: reported once, stays ended until
//          restartMailPolling()); restartMailPolling() cancels and starts anew, once the cycle
//          running then (if any) has finished: never two cycles at once.
// Queue:   notStarted -> running for the life of the object.

#include <QFuture>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovrin_app {

class MailLoops : public QObject {
  Q_OBJECT

 public:
  static constexpr std::uint64_t kDefaultQueueIntervalSecs = 5;
  static constexpr const char* kPollingFeature = "Background mail sync";

  struct Services {
    // Creates the orchestrator when missing; true when one exists afterwards.
    std::function<QFuture<bool>()> ensureOrchestrator;
    // One background tick; answers the seconds to wait before the next (never fails).
    std::function<QFuture<std::uint64_t>()> backgroundTickCycle;
    std::function<QFuture<void>()> processMailOpQueueOnce;
    std::function<QFuture<void>()> drainMailOpQueue;
    // The orchestrator's queue interval, read off this thread; nothing, none or a failure: the default.
    std::function<QFuture<std::optional<std::uint64_t>>()> queueIntervalSecs;
    std::function<void(const QString& feature)> reportUnavailable;
    // Calls `then` on this object's thread after the wait; nothing: a timer.
    std::function<void(std::chrono::seconds, std::function<void()> then)> wait;
  };

  explicit MailLoops(Services services, QObject* parent = nullptr);

  void startMailPollingIfNeeded();
  // Cancels the running loop (it ends at its next check) and starts a new one; a cycle still
  // running is waited for first.
  void restartMailPolling();
  void startQueueProcessorIfNeeded();
  // One drain at once (after a delete or a move).
  void scheduleDrainMailOpQueue();

  enum class PollingState { notStarted, running, ended };
  PollingState pollingState() const { return pollingState_; }
  bool queueRunning() const { return queueStarted_; }
  // Background-tick cycles started and not yet finished (never more than one).
  int pollingCyclesRunning() const { return cyclesRunning_; }

 signals:
  // The loop's cycle finished and it now waits this long for the next.
  void pollingWaitStarted(std::uint64_t secs);

 private:
  void pollCycle(quint64 generation);
  void queuePass(std::uint64_t intervalSecs);
  void after(std::uint64_t secs, std::function<void()> then);

  Services services_;
  PollingState pollingState_ = PollingState::notStarted;
  quint64 pollGeneration_ = 0;
  int cyclesRunning_ = 0;
  bool restartAfterCycle_ = false;
  bool queueStarted_ = false;
};

}  // namespace tovrin_app
