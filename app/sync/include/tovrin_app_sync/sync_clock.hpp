#pragma once
// The clock of the sync coordination: the current time and delayed calls on the GUI thread
// (deferred folder roles, pauses between accounts, removal of ended activity rows). Tests use
// the manual clock and move time themselves.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

class SyncClock {
 public:
  using Handle = quint64;
  virtual ~SyncClock() = default;
  virtual Instant now() const = 0;
  // Calls `fn` on `context`'s thread after `delay`, unless cancelled or `context` is gone.
  virtual Handle schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;
  virtual void cancel(Handle handle) = 0;
};

// Wall time and Qt timers.
class QtSyncClock final : public SyncClock {
 public:
  Instant now() const override;
  Handle schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;
  void cancel(Handle handle) override;

 private:
  Handle next_ = 1;
  std::map<Handle, QPointer<QObject>> timers_;
};

// Time moves only when the test says so; due calls run in time order inside advance().
class ManualSyncClock final : public SyncClock {
 public:
  explicit ManualSyncClock(Instant start);
  Instant now() const override { return now_; }
  Handle schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;
  void cancel(Handle handle) override;
  void advance(std::chrono::milliseconds by);
  std::size_t pendingCount() const { return pending_.size(); }
  // The earliest pending call's time, if any.
  std::optional<Instant> nextDue() const;

 private:
  struct Call {
    Instant due;
    QPointer<QObject> context;
    std::function<void()> fn;
  };
  Instant now_;
  Handle next_ = 1;
  std::map<Handle, Call> pending_;
};

}  // namespace tovrin_app
