#pragma once
// One timer over a queue of absolute deadlines, for reminders that must fire on the wall clock.
// A Qt timer counts elapsed time, stops while the machine sleeps and cannot wait for weeks, so
// waits are cut into slices of at most kLongestWait and every slice re-reads the clock: a
// deadline is late by at most one slice even without a wake signal, and recheck() (on resume,
// clock or time-zone change) runs whatever fell due at once. GUI thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

class DeadlineTimer : public QObject {
  Q_OBJECT

 public:
  using Id = std::uint64_t;
  static constexpr std::chrono::minutes kLongestWait{15};

  // `now`: the clock; nothing: the system clock.
  explicit DeadlineTimer(std::function<Instant()> now = {}, QObject* parent = nullptr);

  Instant now() const;
  // Runs `action` once at `deadline` (at the next recheck when already past).
  Id schedule(Instant deadline, std::function<void()> action);
  void cancel(Id id);
  void clear();
  // Runs every deadline that has passed, in deadline order, then waits for the next.
  void recheck();

  std::optional<Instant> nextDeadline() const;
  std::size_t pending() const { return byId_.size(); }
  // How long the armed slice waits (for tests and diagnostics); none when nothing is queued.
  std::optional<std::chrono::milliseconds> armedWait() const;

 private:
  void arm();

  std::function<Instant()> now_;
  std::map<std::pair<Instant, Id>, std::function<void()>> queue_;
  std::map<Id, Instant> byId_;
  Id nextId_ = 1;
  bool running_ = false;
  QTimer timer_;
};

}  // namespace tovrin_app
