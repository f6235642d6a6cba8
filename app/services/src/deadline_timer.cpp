/*
 * Runs actions at their deadlines with one single-shot timer, armed for the earliest entry. queue_
 * orders entries by deadline and then id, byId_ finds an entry's deadline from its id, and the two
 * change together. When the timer fires, recheck runs what is due and arms again for the rest.
 */
#include "tovrin_app_services/deadline_timer.hpp"

#include <algorithm>

#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

DeadlineTimer::DeadlineTimer(std::function<Instant()> now, QObject* parent) : QObject(parent), now_(std::move(now)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &DeadlineTimer::recheck);
}

Instant DeadlineTimer::now() const {
  return now_ ? now_() : AppClock::now();
}

DeadlineTimer::Id DeadlineTimer::schedule(Instant deadline, std::function<void()> action) {
  const Id id = nextId_++;
  queue_.emplace(std::pair{deadline, id}, std::move(action));
  byId_.emplace(id, deadline);
  // During recheck the arming is left to its end, once for all changes.
  if (!running_) arm();
  return id;
}

void DeadlineTimer::cancel(Id id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  queue_.erase({it->second, id});
  byId_.erase(it);
  if (!running_) arm();
}

void DeadlineTimer::clear() {
  queue_.clear();
  byId_.clear();
  if (!running_) arm();
}

void DeadlineTimer::recheck() {
  if (running_) return;  // an action that rechecks is already inside this loop
  running_ = true;
  // Each action may schedule or cancel; the queue is read afresh after every one.
  while (!queue_.empty() && queue_.begin()->first.first <= now()) {
    // Out of both maps before the call, so the action may itself cancel or clear.
    auto node = queue_.extract(queue_.begin());
    byId_.erase(node.key().second);
    node.mapped()();
  }
  running_ = false;
  arm();
}

std::optional<Instant> DeadlineTimer::nextDeadline() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

std::optional<std::chrono::milliseconds> DeadlineTimer::armedWait() const {
  if (!timer_.isActive()) return std::nullopt;
  return std::chrono::milliseconds(timer_.interval());
}

void DeadlineTimer::arm() {
  if (queue_.empty()) {
    timer_.stop();
    return;
  }
  // Rounded up: with 0.4 ms left it waits 1 ms, as 0 would wake before the deadline. A past
  // deadline is clamped to 0; one beyond kLongestWait wakes early, finds nothing due and arms
  // again.
  const auto until = std::chrono::ceil<std::chrono::milliseconds>(queue_.begin()->first.first - now());
  const auto wait = std::clamp(until, std::chrono::milliseconds(0),
                               std::chrono::milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait)));
  timer_.start(wait);
}

}  // namespace tovrin_app
