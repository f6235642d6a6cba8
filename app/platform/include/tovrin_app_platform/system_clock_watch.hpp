#pragma once
// Tells when the system's wall clock is set (by hand, or a large correction): a timerfd on the
// real-time clock that the kernel cancels on every such change. Elapsed-time timers (a midnight
// QTimer) cannot see that. Does nothing where the kernel offers no such timer. GUI thread only.

#include <QObject>

class QSocketNotifier;

namespace tovrin_app {

class SystemClockWatch : public QObject {
  Q_OBJECT

 public:
  explicit SystemClockWatch(QObject* parent = nullptr);
  ~SystemClockWatch() override;

  bool isWatching() const { return fd_ >= 0; }

 signals:
  void changed();

 private:
  bool arm();
  void readable();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tovrin_app
