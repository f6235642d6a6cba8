/*
 * Supplies two clocks for delayed calls: one runs on real time with Qt timers, the other moves
 * only when advance() is called. Both hand out a handle that cancels a call still waiting, and
 * both tie a call to a context object.
 */
#include "tovrin_app_sync/sync_clock.hpp"

#include <QTimer>

#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

Instant QtSyncClock::now() const { return AppClock::now(); }

// The timer is a child of the context, so it is destroyed with it and the call never comes.
SyncClock::Handle QtSyncClock::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) {
  const Handle handle = next_++;
  auto* timer = new QTimer(context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::CoarseTimer);
  QObject::connect(timer, &QTimer::timeout, context, [this, handle, timer, fn = std::move(fn)] {
    // The handle is forgotten before fn runs, so cancelling it from within fn does nothing. The
    // timer is in the middle of its own signal, hence deleteLater.
    timers_.erase(handle);
    timer->deleteLater();
    fn();
  });
  timers_[handle] = timer;
  timer->start(delay);
  return handle;
}

// A handle that has fired or is unknown is ignored.
void QtSyncClock::cancel(Handle handle) {
  auto it = timers_.find(handle);
  if (it == timers_.end()) return;
  if (it->second) it->second->deleteLater();
  timers_.erase(it);
}

ManualSyncClock::ManualSyncClock(Instant start) : now_(start) {}

SyncClock::Handle ManualSyncClock::schedule(std::chrono::milliseconds delay, QObject* context,
                                            std::function<void()> fn) {
  const Handle handle = next_++;
  pending_[handle] = Call{now_ + std::chrono::duration_cast<Instant::duration>(delay), context, std::move(fn)};
  return handle;
}

void ManualSyncClock::cancel(Handle handle) { pending_.erase(handle); }

std::optional<Instant> ManualSyncClock::nextDue() const {
  std::optional<Instant> due;
  for (const auto& [handle, call] : pending_)
    if (!due || call.due < *due) due = call.due;
  return due;
}

// Runs due calls in order of time, with now() set to each one's due time. From 0 with calls at 10
// and 30, advancing by 20 runs the first at 10 and ends at 20.
void ManualSyncClock::advance(std::chrono::milliseconds by) {
  const Instant end = now_ + std::chrono::duration_cast<Instant::duration>(by);
  for (;;) {
    auto earliest = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->second.due <= end && (earliest == pending_.end() || it->second.due < earliest->second.due))
        earliest = it;
    if (earliest == pending_.end()) break;
    // Taken out before it runs, because fn may schedule or cancel. The search then starts afresh,
    // so a new call due by the end still runs in this advance.
    Call call = std::move(earliest->second);
    pending_.erase(earliest);
    if (call.due > now_) now_ = call.due;
    if (call.context) call.fn();
  }
  now_ = end;
}

}  // namespace tovrin_app
