#pragma once
// Runs the event loop until a condition holds: a guard against a hang, not a timing check.
// Every wait of the application's tests is bounded; a wait that must not fail (a helper that
// returns a future's result) ends the test program at once, naming the place it waited, instead
// of hanging until the test runner's time-out.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <functional>

#include "tovrin_app_platform/thread_handover.hpp"
#include "wait_bound.hpp"
#include <source_location>

namespace app_test {

inline bool waitUntil(const std::function<bool()>& done, int bound = kWaitBound) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > bound) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A finished future's result was handed over from the thread that finished it.
template <class T>
bool await(QFuture<T> future, int bound = kWaitBound) {
  const bool finished = waitUntil([&] { return future.isFinished(); }, bound);
  if (finished) tovrin_app::handover::received();
  return finished;
}

// Waits for `done` or ends the program with where it waited.
inline void waitOrAbort(const std::function<bool()>& done, int bound = kWaitBound,
                        const std::source_location& at = std::source_location::current()) {
  if (!waitUntil(done, bound))
    qFatal("%s:%u: the awaited condition did not hold within %d s", at.file_name(), unsigned(at.line()), bound / 1000);
}

// Turns the event loop until the future has finished (its continuations run on this thread),
// then once more; a future still running after the bound ends the program.
template <class T>
void settleOrAbort(const QFuture<T>& future, int bound = kWaitBound,
                   const std::source_location& at = std::source_location::current()) {
  waitOrAbort([&] { return future.isFinished(); }, bound, at);
  tovrin_app::handover::received();
  QCoreApplication::processEvents();
}

}  // namespace app_test
