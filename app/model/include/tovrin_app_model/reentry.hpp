#pragma once
// Re-entry after the machine wakes or the network comes back: both triggers go through one gate
// that runs the re-entry steps (providers rebuilt, streaming restarted, polling ensured, a refresh
// sync) one after another, one sequence at a time. GUI thread only.
//
// Gate states: idle -> running (request(): the steps run in turn) -> idle. A request while running
// marks one more run, started when the running one ends; any number of such requests give one.

#include <QFuture>
#include <QNetworkInformation>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin_app {

// Whether the machine is online, and each change. The application uses the system's network
// information; tests inject their own.
class NetworkReachability : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool isConnected() const = 0;

 signals:
  void connectedChanged(bool connected);
};

// QNetworkInformation: offline only when it reports no network at all ("disconnected"); local,
// site and online reachability, and no backend, count as connected.
class SystemNetworkReachability final : public NetworkReachability {
  Q_OBJECT
 public:
  explicit SystemNetworkReachability(QObject* parent = nullptr);
  bool isConnected() const override;
  static bool isConnected(QNetworkInformation::Reachability reachability);

 private:
  QNetworkInformation* info_ = nullptr;
};

class ReentryGate : public QObject {
  Q_OBJECT
 public:
  using Step = std::function<QFuture<void>()>;
  using QObject::QObject;

  // Steps run in the order added; a step's future is waited for before the next. A step reports
  // its own errors: a failed step does not stop the sequence.
  void addStep(Step step) { steps_.push_back(std::move(step)); }
  void request();
  bool isRunning() const { return running_; }
  int completedRuns() const { return completed_; }

 signals:
  void sequenceStarted();
  void sequenceFinished();

 private:
  void runStep(std::size_t index);

  std::vector<Step> steps_;
  bool running_ = false;
  bool again_ = false;
  int completed_ = 0;
};

}  // namespace tovrin_app
