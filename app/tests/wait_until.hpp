#pragma once
// Runs the event loop until a condition holds: a guard against a hang, not a timing check.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <functional>

namespace app_test {

inline bool waitUntil(const std::function<bool()>& done, int bound = 90000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > bound) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

template <class T>
bool await(QFuture<T> future, int bound = 90000) {
  return waitUntil([&] { return future.isFinished(); }, bound);
}

}  // namespace app_test
