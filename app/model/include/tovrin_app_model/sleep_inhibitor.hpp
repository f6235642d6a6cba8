#pragma once
// Holds a logind "delay" lock on sleep while start-up runs, so a suspend waits (up to logind's own
// limit) until the first sync and the notification set-up are under way. The lock is asked for
// without waiting; one granted after release() is given back at once. Without logind nothing is
// held. GUI thread only.
//
// States: released -> asked (acquire(): Inhibit sent) -> held (the answer's descriptor kept) ->
// released (release(): the descriptor closed, or dropped when it arrives).

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <optional>

namespace tovrin_app {

class SleepInhibitor : public QObject {
  Q_OBJECT
 public:
  // Nothing: the system bus.
  explicit SleepInhibitor(std::optional<QDBusConnection> bus = std::nullopt, QObject* parent = nullptr);
  ~SleepInhibitor() override;

  void acquire(const QString& why);
  void release();
  bool isHeld() const { return fd_.isValid(); }

 signals:
  void heldChanged();

 private:
  std::optional<QDBusConnection> bus_;
  quint64 generation_ = 0;
  bool wanted_ = false;
  QDBusUnixFileDescriptor fd_;
};

}  // namespace tovrin_app
